// KVX: a keyed store for desktop programs.
//
// A store is a pair of files with one base name: "<base>.KVX" holds the item
// bytes back to back and is only ever appended to; "<base>.KVI" lists every
// key with the offset and size of its bytes.  Opening a store (assigning
// FileName) reads the whole index into a sorted key list and holds the data
// file open with exclusive sharing; closing it (assigning another name or the
// empty text, or destroying the component) writes the index back.
//
// A key is 1 to 255 Windows-1252 characters with no zero character, unique
// in the store without regard to letter case.  An item is 0 to 65535 bytes.
// A store holds at most 16368 items.
//
// Misuse (an empty store, a position outside the list, a duplicate key, an
// edit of a read-only store) fires a warning event and changes nothing.
// Failures of the files or of memory raise EKVXFileError or EKVXIndexError.
//
//   TKVX Store;
//   Store.SetFileName("addresses");          // opens or creates addresses.KVX/.KVI
//   if (Store.FileName().empty()) ...        // could not be opened
//   Store.Add(Bytes, Size, "Smith, John");
//   if (Store.Find("smith, john")) { std::vector<char> B(Store.ItemSize()); Store.Get(B.data()); }
//   Store.Save();                            // index written now, not only at close
//   Store.SetFileName("");                   // closes
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "Classes.h"
#include "FileServices.h"

namespace kvx {

using TPercentage = uint8_t;

enum TProgressOrigin : uint8_t {
  poLoading = 0,   // reading the index when a store is opened
  poClosing = 1,   // writing the index when a store is closed
  poSaving = 2,    // writing the index by Save
  poReserved = 3,  // sent by no operation
  poListing = 4,   // GetKeyList
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TWarningEvent = std::function<void(TObject* Sender)>;
using TProgressEvent = std::function<void(TObject* Sender, TPercentage Percent, TProgressOrigin Kind)>;
using TConfirmEvent = std::function<void(TObject* Sender, bool& GoAhead)>;

class EKVXError : public Exception {
  using Exception::Exception;
};
class EKVXFileError : public EKVXError {
  using EKVXError::EKVXError;
};
class EKVXIndexError : public EKVXError {
  using EKVXError::EKVXError;
};

// Where an item's bytes lie in the data file.
class TIndex : public TObject {
public:
  int32_t Offset = 0;
  uint16_t Size = 0;
};

// The sorted key list; each entry owns one TIndex.
class TIndexList : public TStringList {
public:
  ~TIndexList() override;
  TIndex* IndexAt(int Position) const { return static_cast<TIndex*>(Objects(Position)); }

  // A record for the entry about to be appended: carved from the block of
  // room for texts (ReserveTextRoom) while it lasts, just before the
  // entry's text, else allocated alone.  Raises std::bad_alloc.
  TIndex* NewIndex() {
    if (void* P = CarveObject(sizeof(TIndex))) return new (P) TIndex;
    return new TIndex;
  }
  void FreeIndex(TIndex* Rec);  // frees a record of NewIndex or of new
  // Frees every entry's record and empties the list.
  void ClearIndexes();

protected:
  TExtent ExtentOf(const TObject* Object) const override {
    const auto* Rec = static_cast<const TIndex*>(Object);
    return Rec ? TExtent{Rec->Offset, Rec->Size} : TExtent{};
  }
};

// True when Key matches the filter Pattern:
//   "abc" exactly abc;  "ab>" begins with ab;  "<bc" ends with bc;
//   "<b>" contains b;   "<>", "<", ">" everything.
// Letter case counts.  Text outside the marks takes no part.
bool MatchesFilter(const std::string& Key, const std::string& Pattern);

// The longest key, in characters (bytes of Windows-1252).
inline constexpr size_t MaxKeyLength = 255;

// What keeps a text from being a key, the one check every way in makes: a
// key is 1 to MaxKeyLength characters and holds no zero character.  Add
// takes the first MaxKeyLength characters of a longer key; the C interface,
// the Python module and the tool refuse one instead, so that no key is cut
// short unseen.
enum TKeyFault : uint8_t { kfNone, kfEmpty, kfTooLong, kfZeroChar };
TKeyFault KeyFault(std::string_view Key);

// The message of an EKVXFileError raised with a code (-1: Text; -2 to -5 and
// -101: the file errors; NotRegularFile: a folder or device in a file's
// place; others: "Unknown error code "), "%s" standing for FileName.
std::string KVXFileErrorMessage(int16_t Code, const std::string& Text, const std::string& FileName);

// Why the last assignment of FileName left the store closed, as the store
// found it where the assignment failed.
enum TOpenReason : uint8_t {
  orNone = 0,          // the assignment went through (or none was made)
  orNoSuchStore,       // neither file exists, and the open may make none (ReadOpenOnly)
  orMissingFile,       // File is missing while the other file of the pair is there
  orNoSuchFolder,      // the folder of the files does not exist, or the name names no place
  orInUse,             // another opener, in this or another process, holds File
  orAccessDenied,      // File's access rights, or a file system that is read-only, refuse it
  orNotRegularFile,    // a folder, device, named pipe or socket stands in File's place
  orNameTaken,         // File cannot be made: its name is taken (by a link that leads nowhere)
  orTooManyOpenFiles,  // the process may open no more files
  orDiskFull,          // there is no room to make File
  orFileError,         // another failure of a file call on File (SystemError says which)
  orDamaged,           // the index is not of KVX format, points outside the data file, or
                       // holds more keys than a store can
  orOutOfMemory,       // the index cannot be held in memory ("Index cannot be extended")
  orCloseFailed,       // the store open before could not be closed; nothing else was opened
  orHandlerFailed,     // a handler raised (OnFileAssigned, or ProgressUpdate while loading)
};

// Which file of a store a failure concerns.
enum TStoreFile : uint8_t { sfNone = 0, sfData, sfIndex };

// The file call that failed.
enum TFileCall : uint8_t { fcNone = 0, fcOpen, fcCreate, fcRead };

struct TOpenFailure {
  TOpenReason Reason = orNone;
  TStoreFile File = sfNone;
  TFileCall Call = fcNone;
  int Code = 0;         // the file services' code of the call (DosError), 0 without one
  int SystemError = 0;  // the operating system's error number (errno), 0 when not known
};

class TKVX;

// What a store tells its observers: one notice for each event it fires, and
// two for changes that fire none.
enum TKVXNotice : uint8_t {
  knNavigate,
  knAdded,
  knDeleted,
  knChanged,
  knFound,
  knFileAssigned,
  knDuplicate,
  knOutOfBounds,
  knNoData,
  knReadOnly,
  knFilterSet,  // SetFilter was called (no event fires)
  knStoreLost,  // a store closed without OnFileAssigned: the open, or a handler
                // of OnFileAssigned, failed, and the store is closed now
};

// A listener beside the program's own event slots, for code that is not the
// program (a Qt item model, say) and must follow the store without taking
// its events from it.
//
// Every event a store fires goes first to its slot, then to each observer in
// the order they were added, with the store in the same state: Position is
// the entry added (knAdded), removed (knDeleted) or changed (knChanged), and
// ItemIndex as it was when the event began for the other notices.  A notice
// is sent whether or not the slot is set, also when the slot raised; every
// observer hears it even when one raises, and then the first error (the
// slot's before an observer's) passes on to the caller as a handler's would.
// An observer is a handler like any other: it may call back into the store,
// under the same rule (nothing that opens, closes, saves or edits from
// ProgressUpdate).  Handlers may change the store before an observer hears of
// an earlier change; an observer that keeps a copy of anything checks it
// against the store (Count, FileName, Filter).
//
// An observer leaves every store it observes when it is destroyed; a store
// that is destroyed first tells its observers (KVXDestroying, while it is
// still open and whole) and forgets them.
class TKVXObserver {
public:
  TKVXObserver() = default;
  TKVXObserver(const TKVXObserver&) = delete;
  TKVXObserver& operator=(const TKVXObserver&) = delete;
  virtual ~TKVXObserver();

  virtual void KVXNotify(TKVX& Store, TKVXNotice Notice, int16_t Position) = 0;
  // The store is being destroyed and has already let this observer go.
  virtual void KVXDestroying(TKVX& Store);

protected:
  // Reading for an observer, which must neither move the program's current
  // item nor fire its warnings.  Positions are those of the whole key list,
  // filter or not.
  //
  // The key and size of the entry at Position; false outside the list.  Key
  // stays valid until the store changes.
  static bool EntryAt(const TKVX& Store, int16_t Position, std::string_view& Key, uint16_t& Size);
  // Reads the item at Position into Buffer (room for its size), as Get does
  // with the current item, raising EKVXFileError as it does; false outside
  // the list.
  static bool ReadItemAt(TKVX& Store, int16_t Position, void* Buffer);
  // The positions of the keys that match the filter (all without one), in
  // key order.
  static void MatchingPositions(const TKVX& Store, std::vector<int16_t>& Positions);

private:
  friend class TKVX;
  std::vector<TKVX*> FStores;
};

class TKVX : public TComponent {
public:
  friend class TKVXObserver;
  static constexpr int16_t MaxItems = TStringList::MaxListSize;

  // Files defaults to the operating system's; tests pass their own.
  explicit TKVX(TComponent* AOwner = nullptr, TFileServices* Files = nullptr);
  ~TKVX() override;

  // Published properties.
  std::string FileName() const { return FFileName; }
  void SetFileName(const std::string& Value);  // never raises; empty afterwards when the open failed
  // Why the last assignment of FileName left the store closed: the message
  // of the error it dropped ("... seems to be in use", "... is not of KVX
  // format", ...).  Empty after an assignment that went through.
  std::string OpenError() const { return FOpenError; }
  // The same failure told apart for a program: what it was, on which file,
  // and what the system said.  Reason orNone after an assignment that went
  // through.
  TOpenFailure OpenFailure() const { return FOpenFailure; }
  // True also while the store is open for reading only (ReadOpenOnly) or
  // was opened by another process (Inherited); SetReadOnly(false) changes
  // neither.
  bool ReadOnly() const { return FReadOnly || FOpenedForReading || Inherited(); }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  std::string Filter() const { return FFilter; }
  void SetFilter(const std::string& Value);
  std::string AboutVersion() const { return FAboutVersion; }
  void SetAboutVersion(const std::string&) {}  // the version is fixed
  std::string AboutAuthor() const { return FAboutAuthor; }
  void SetAboutAuthor(const std::string&) {}  // the credit is fixed

  // Settings for the opens that follow; an open store keeps what it was
  // opened with.
  //
  // ReadOpenOnly: both files are opened for reading only, so a store whose
  // files or folder the program may read but not write opens, and nothing
  // is ever written: no store is made where there is none ("Could not find
  // %s"), edits fire WarnReadOnly, and the close writes no index.  An empty
  // data file without its index (what making a store leaves when the program
  // dies between the two files) opens as the empty store it is.
  bool ReadOpenOnly() const { return FReadOpenOnly; }
  void SetReadOpenOnly(bool Value) { FReadOpenOnly = Value; }
  // NewFileRights: the access rights (permission bits, less the umask) of
  // both files of a store that an open makes, from the moment each exists;
  // kDefaultRights (0666) unless set.  A saved index keeps the rights of the
  // one it replaces.
  unsigned NewFileRights() const { return FNewFileRights; }
  void SetNewFileRights(unsigned Value) { FNewFileRights = Value & 0777; }

  // A process that did not open the store (a child made by fork while it was
  // open) holds a copy of it that it may read, as it was at the fork, but
  // never write: its edits fire WarnReadOnly, its Save with edits pending
  // (the other process's) fires WarnReadOnly and writes nothing, and its
  // close, or its exit, lets the copy go without writing the index.  The
  // data file stays locked, for every process, until the last copy goes.
  bool Inherited() const;

  // Public read-only properties.
  int16_t ItemIndex() const { return FItemIndex; }
  std::string Key() const { return FKey; }
  uint16_t ItemSize() const { return FItemSize; }
  uint16_t MaxItemSize() const { return FMaxItemSize; }
  int16_t Count() const { return FCount; }

  // Writes the index now if the key list has changed since it was written,
  // after the item bytes gathered in memory are written and flushed.  A
  // failed write is raised; the store keeps every edit, and the next Save
  // (or the close) writes them again.
  void Save();

  // Positioning and lookup.
  void GoTo(int16_t Index);
  std::string KeyAt(int16_t Index);
  uint16_t SizeAt(int16_t Index);
  bool Find(const std::string& Key);
  // The same for the Length bytes at Key, which need not end with a zero
  // byte: nothing is copied.
  bool Find(const char* Key, size_t Length);
  void First();
  void Prev();
  void Next();
  void Last();

  // Items.  Get writes ItemSize bytes to Buffer; size it by ItemSize, or by
  // MaxItemSize for any item of the store.  Add and Change gather the new
  // bytes in memory (up to 256 KiB) and write them, each at the offset it
  // has in the file, when the room is full and before the index is written:
  // an edit that finds the room full and cannot write it raises and is not
  // made.
  void Get(void* Buffer);
  void Add(const void* Buffer, uint16_t ByteCount, const std::string& Key);
  void Change(const void* Buffer, uint16_t ByteCount);
  void Delete();

  // The keys that match the filter (all keys without one), in key order.
  std::unique_ptr<TStringList> GetKeyList();

  // Bytes of the key list's lookup table, which a store looked up often
  // makes for itself (0 while it has none).
  size_t LookupTableBytes() const { return FIndexList->LookupMade() ? FIndexList->LookupBytes() : 0; }
  // Where the key list's lookup table lies (see TStringList::LookupHint).
  TStringList::TLookupHint LookupHint() const { return FIndexList->LookupHint(); }

  // Events: called only when set, with this store as Sender, after the state
  // change they report.  A handler may call back into the store, with one
  // limit: while the store reads or writes its index or lists its keys (so
  // from ProgressUpdate), opening, closing, saving, Add, Change and Delete
  // raise EKVXError and change nothing; reading calls are answered, and the
  // store being opened looks closed until its index is read whole.  A
  // ProgressUpdate handler that raises while a store is closed does not stop
  // the index from being written: the close finishes, then the error passes
  // on (to be dropped by SetFileName).
  TNotifyEvent OnNavigate, OnAdded, OnDeleted, OnChanged, OnFound, OnFileAssigned;
  TWarningEvent WarnDuplicate, WarnOutOfBounds, WarnNoData, WarnReadOnly;
  TProgressEvent ProgressUpdate;
  TConfirmEvent BeforeKill;  // published; no operation fires it
  TNotifyEvent OnKilled;     // published; no operation fires it

  // Listeners beside the event slots (see TKVXObserver); not owned.  Adding
  // one twice, or removing one that was not added, does nothing.
  void AddObserver(TKVXObserver* Observer);
  void RemoveObserver(TKVXObserver* Observer);

private:
  enum class WriterMode { Close, Save };
  class TBusy;

  std::string DataFileName() const;
  std::string IndexFileName() const;
  [[noreturn]] void RaiseFileError(int16_t Code, const std::string& Text) const;
  [[noreturn]] void RaiseIndexError(const std::string& Text) const;
  void Progress(TPercentage Percent, TProgressOrigin Kind);
  // Nothing to do, and no call, where no handler and no observer listens.
  void Fire(const TNotifyEvent& Event, TKVXNotice Notice) {
    if (Event || !FObservers.empty()) Fire(Event, Notice, FItemIndex);
  }
  void Fire(const TNotifyEvent& Event, TKVXNotice Notice, int16_t Position);
  void Tell(TKVXNotice Notice, int16_t Position, std::exception_ptr& Error);
  void ForgetObservers();
  void RefuseWhileBusy() const;

  // LoadIndex's arguments: a file not opened yet (else the outcome of its
  // open, a handle or the failure's code).
  static constexpr int kNotOpened = INT32_MIN;
  static constexpr int kNoIndexFile = INT32_MIN + 1;  // Index: none, the store is empty
  TOpenMode DataFileMode() const { return FReadOpenOnly ? TOpenMode::Read : TOpenMode::ReadWrite; }
  bool WritesRefused() const { return FReadOnly || FOpenedForReading || Inherited(); }
  void OpenStore();
  int OpenFile(TStoreFile File, TOpenMode Mode);
  int CreateFile(TStoreFile File, TCreateMode Mode);
  void NoteOpenFailure(TOpenReason Reason, TStoreFile File, int Code = 0);
  void NoteFileFailure(TStoreFile File, TFileCall Call, int Code);
  [[noreturn]] void FailMissing(TStoreFile File, int Opened);
  [[noreturn]] void FailFileCall(TStoreFile File, TFileCall Call, int Code);
  void OpenStoreForReading();
  THandle TakeCutShort(int Data);
  void CreateStoreFiles(THandle& Data);
  void LoadIndex(int Data, int Index);
  bool ReadIndex(int64_t DataLength, TIndexList& List, uint16_t& MaxSize);
  void CloseStore();
  void WriteIndexAndClose();
  void WriteIndex(WriterMode Mode);
  void ReleaseUnwrittenIndex();
  int CreateNewIndexFile(const std::string& Target, std::string& Temp);
  void ForgetStore();
  void ClearKeyList();
  void CloseDataFile();
  void MapDataFile();
  bool StoreOpen() const { return FDataHandle != kNoHandle; }

  int16_t ListCount() const { return static_cast<int16_t>(FIndexList->Count()); }
  void AdvanceTo(int16_t From, int Direction, int16_t NotFound);
  void Reach(int16_t Index, bool HintNext);
  int32_t EndOfData();
  void WriteItem(const void* Buffer, uint16_t ByteCount, int32_t Offset);
  void ReadItem(const TIndex& Rec, void* Buffer) { ReadItem(Rec.Offset, Rec.Size, Buffer); }
  void ReadItem(int32_t Offset, uint16_t Size, void* Buffer);
  void HintItem(int Position) const;
  void FlushGathered();
  void DropGathered();

  TFileServices& FFiles;
  std::string FAboutAuthor;
  std::string FAboutVersion;
  THandle FDataHandle = kNoHandle;
  int64_t FDataEnd = -1;                    // length of the data file with the gathered bytes; -1 while closed
  const unsigned char* FDataMap = nullptr;  // the data file, mapped; nullptr: read with ReadAt
  size_t FDataMapLength = 0;
  uint8_t FReadsBeforeMap = 0;  // reads with ReadAt before the map is made
  // Item bytes not yet written: they belong at FGatherStart on, where the
  // data file ends, and go there in one write when the room is full, and
  // before the index is written.
  std::vector<unsigned char> FGather;
  int64_t FGatherStart = 0;
  THandle FIndexHandle = kNoHandle;
  std::unique_ptr<TIndexList> FIndexList;
  bool FModified = false;
  bool FIndexAsClosing = false;  // the index file holds what closing would write now
  int16_t FItemIndex = 0;
  std::string FFileName;
  std::string FOpenError;
  TOpenFailure FOpenFailure;
  // While an assignment of FileName runs: what the opens and creates of each
  // file last met (by TStoreFile), the first create that failed, and the
  // code of the last file error raised.
  TFileFault FFault[3];
  int FFaultCode[3] = {};
  TOpenFailure FCreateFailure;
  mutable int FRaisedCode = 0;
  bool FAssigning = false;
  int16_t FCount = 0;
  std::string FKey;
  bool FReadOnly = false;
  bool FReadOpenOnly = false;      // the setting for the next opens
  bool FOpenedForReading = false;  // the open store's files are open for reading only
  unsigned FNewFileRights = kDefaultRights;
  unsigned FForksAtOpen = 0;  // forks this process had come through when the store opened
  int FOpenedBy = 0;          // the process id of the process that opened it
  uint16_t FItemSize = 0;
  uint16_t FMaxItemSize = 0;
  std::string FFilter;
  bool FFilterActive = false;
  bool FBusy = false;                     // the index is being read or written, or the keys listed
  std::vector<TKVXObserver*> FObservers;  // removed ones are null while notices go out
  int FTelling = 0;                       // notices going out (they nest)
};

}  // namespace kvx
