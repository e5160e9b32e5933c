#include "KVX.h"

#ifdef _WIN32
#include <process.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#include "IndexFormat.h"
#include "KeyOrder.h"
#include "Messages.h"

namespace kvx {

namespace {

// The forks this process came through.  A child's handler counts them, so
// that a store can tell at the cost of one load whether the process that
// uses it is the one that opened it.
std::atomic<unsigned> GForks{0};
// (Should the handler not be taken, the process id that opened a store,
// checked at every save and close, still keeps a child from writing it.)
// Windows has no fork.
#ifndef _WIN32
[[maybe_unused]] const bool GForksCounted =
    ::pthread_atfork(nullptr, nullptr, [] { GForks.fetch_add(1, std::memory_order_relaxed); }) == 0;
#endif

const char* const kAuthor = "KVX keyed store developers";
const char* const kVersion = "0.90";

using IndexFormat::kMaxKey;  // the longest key the index file holds
static_assert(kMaxKey == MaxKeyLength, "the index file holds every key the store takes");
// Items lie below 2 GiB + 64 KiB (a signed 32-bit offset and a 16-bit size):
// no map of the data file is longer.  A map covers twice the file's length
// when it is made (in whole MiB), so that it follows the file as it grows,
// and is made again, twice as long, when an item lies past it: unmapping
// costs more the longer the range, however little of it was read.
constexpr size_t kDataMapMost = (size_t{1} << 31) + (size_t{1} << 16);
constexpr size_t kDataMapStep = size_t{1} << 20;
// Making a map and unmapping it cost about as much as a few reads (the
// pages cost the same either way): a store that reads only one or two
// items never maps.
constexpr uint8_t kReadsBeforeMap = 4;
// Item bytes are gathered in memory up to this much and written in one go.
constexpr size_t kGatherRoom = 256 * 1024;

std::string_view Cut(std::string_view S, size_t N) { return S.substr(0, N); }

// A filter pattern taken apart once, then matched against many keys.
class TPattern {
public:
  explicit TPattern(std::string_view Pattern) {
    Pattern = Cut(Pattern, kMaxKey);
    const size_t Lt = Pattern.find('<');
    const size_t Gt = Pattern.find('>', Lt == std::string_view::npos ? 0 : Lt + 1);
    FHead = Lt != std::string_view::npos;  // anything may stand before the core
    FTail = Gt != std::string_view::npos;  // anything may stand after it
    const size_t From = FHead ? Lt + 1 : 0;
    const size_t To = FTail ? Gt : Pattern.size();
    FCore = std::string(Pattern.substr(From, To - From));
  }

  bool Matches(std::string_view Key) const {
    if (FCore.empty()) return FHead || FTail;
    Key = Cut(Key, kMaxKey);
    if (FCore.size() > Key.size()) return false;
    if (!FHead && !FTail) return Key == FCore;
    if (!FHead) return Key.substr(0, FCore.size()) == FCore;
    if (!FTail) return Key.substr(Key.size() - FCore.size()) == FCore;
    return Key.find(std::string_view(FCore)) != std::string_view::npos;
  }

private:
  std::string FCore;  // a copy: a handler may assign a new filter meanwhile
  bool FHead = false, FTail = false;
};

}  // namespace

bool MatchesFilter(const std::string& Key, const std::string& Pattern) { return TPattern(Pattern).Matches(Key); }

TKeyFault KeyFault(std::string_view Key) {
  if (Key.empty()) return kfEmpty;
  if (Key.size() > MaxKeyLength) return kfTooLong;
  if (Key.find('\0') != std::string_view::npos) return kfZeroChar;
  return kfNone;
}

TIndexList::~TIndexList() {
  // From the last entry, so that no entry has to move.
  while (Count() > 0) {
    FreeIndex(IndexAt(Count() - 1));
    Delete(Count() - 1);
  }
}

// Records carved from the block belong to entries of this list: when every
// entry has one, they all go with the block at once (a record holds nothing
// to free).
void TIndexList::ClearIndexes() {
  if (CarvedCount() == static_cast<size_t>(Count())) {
    ForgetCarved();
  } else {
    for (int I = 0; I < Count(); ++I) FreeIndex(IndexAt(I));
  }
  Clear();
}

void TIndexList::FreeIndex(TIndex* Rec) {
  if (!InBlock(Rec)) {
    delete Rec;
    return;
  }
  Rec->TIndex::~TIndex();
  ReleaseCarved();
}

// ---------------------------------------------------------------------------
// Component

// While the index is read or written, or the key list is listed, the list is
// incomplete or being walked: a handler that calls back into the store may
// look, but not open, close, save or edit.
class TKVX::TBusy {
public:
  explicit TBusy(TKVX& Store) : FStore(Store), FWas(Store.FBusy) { Store.FBusy = true; }
  ~TBusy() { FStore.FBusy = FWas; }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

private:
  TKVX& FStore;
  bool FWas;
};

bool TKVX::Inherited() const { return StoreOpen() && FForksAtOpen != GForks.load(std::memory_order_relaxed); }

void TKVX::RefuseWhileBusy() const {
  if (FBusy) throw EKVXError(SBusy);
}

TKVX::TKVX(TComponent* AOwner, TFileServices* Files)
    : TComponent(AOwner), FFiles(Files ? *Files : SystemFileServices()) {
  FIndexList = std::make_unique<TIndexList>();
  FIndexList->SetSorted(true);
  FIndexList->SetDuplicates(dupError);
  FCount = static_cast<int16_t>(FIndexList->Count());
  FAboutVersion = kVersion;
  FAboutAuthor = kAuthor;
}

TKVX::~TKVX() {
  ForgetObservers();
  // A destructor cannot report a failed close; a program that must know
  // calls Save first.
  if (!Designing() && StoreOpen()) {
    try {
      const TBusy Busy(*this);
      CloseStore();
    } catch (...) {}
  }
  ClearKeyList();
  CloseDataFile();
  FIndexList.reset();
  FItemIndex = 0;
}

std::string TKVX::DataFileName() const { return ChangeFileExt(FFileName, ".KVX"); }
std::string TKVX::IndexFileName() const { return ChangeFileExt(FFileName, ".KVI"); }

std::string KVXFileErrorMessage(int16_t Code, const std::string& Text, const std::string& FileName) {
  std::string Template;
  switch (Code) {
    case -1: Template = Text; break;
    case DosError::FileNotFound: Template = "Could not find %s"; break;
    case DosError::PathNotFound: Template = "Is your disk door open?"; break;
    case DosError::TooManyOpenFiles: Template = "No more find handles available"; break;
    case DosError::AccessDenied: Template = "%s seems to be in use"; break;
    case DosError::DiskFull: Template = "Disk is full"; break;
    // This system's own code, which no DOS number can be taken for.
    case DosError::NotRegularFile:
      Template = "One of the files of %s is not a regular file (a folder or a device stands in its place)";
      break;
    default: Template = "Unknown error code " + std::to_string(Code); break;
  }
  return Format(Template, FileName);
}

void TKVX::RaiseFileError(int16_t Code, const std::string& Text) const {
  FRaisedCode = Code;
  throw EKVXFileError(KVXFileErrorMessage(Code, Text, FFileName));
}

void TKVX::RaiseIndexError(const std::string& Text) const { throw EKVXIndexError(Format(Text, FFileName)); }

void TKVX::Progress(TPercentage Percent, TProgressOrigin Kind) {
  if (ProgressUpdate) {
    const TProgressEvent Handler = ProgressUpdate;
    try {
      Handler(this, Percent, Kind);
    } catch (...) {
      NoteOpenFailure(orHandlerFailed, sfNone);
      throw;
    }
  }
}

void TKVX::Fire(const TNotifyEvent& Event, TKVXNotice Notice, int16_t Position) {
  std::exception_ptr Error;
  if (Event) {
    const TNotifyEvent Handler = Event;  // the handler may assign the event anew
    if (FObservers.empty()) {
      Handler(this);
    } else {
      try {
        Handler(this);
      } catch (...) {
        Error = std::current_exception();
      }
    }
  }
  if (!FObservers.empty()) Tell(Notice, Position, Error);
  if (Error) std::rethrow_exception(Error);
}

// ---------------------------------------------------------------------------
// Opening, closing, saving

namespace {

// Called in a handler: the message of the error being handled goes to To
// (nothing when there is no room even for that).
void KeepErrorMessage(std::string& To) noexcept {
  try {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      To = "Out of memory";
    } catch (const std::exception& E) {  // the store's errors among them
      To = E.what();
    } catch (...) {
      To = "Unknown error";
    }
  } catch (...) {
    To.clear();
  }
}

}  // namespace

void TKVX::SetFileName(const std::string& Value) {
  std::string S = Value;
  // A relative name given after the current folder was removed names no
  // place: it opens nothing (rather than a store under "/").
  bool Unresolved = false;
  // Nor does a name with a zero character in it: the file calls would end
  // it there and open or make another store than the one named.
  if (S.find('\0') != std::string::npos) Unresolved = true;
  else if (!S.empty()) {
    const std::string Full = ExpandFileName(S);
    Unresolved = Full.empty();
    if (!Unresolved) S = ChangeFileExt(Full, ".kvx");
  }
  // (No name is the same as no name only; an expanded name is never empty.)
  if (!Unresolved && (FFileName.empty() || S.empty() ? FFileName.empty() && S.empty()
                                                     : ExpandFileName(FFileName) == ExpandFileName(S)))
    return;
  RefuseWhileBusy();
  FOpenError.clear();
  FOpenFailure = {};
  FCreateFailure = {};
  // A handler may assign FileName again inside this assignment: the failure
  // it records then stands, as its OpenError does.
  const bool WasAssigning = FAssigning;
  FAssigning = true;
  bool Closing = false, Assigned = false;
  try {
    if (!Designing() && !FFileName.empty()) {
      const TBusy Busy(*this);
      Closing = true;
      CloseStore();
      Closing = false;
    }
    if (Unresolved) {
      NoteOpenFailure(orNoSuchFolder, sfNone, DosError::PathNotFound);
      RaiseFileError(DosError::PathNotFound, "");
    }
    FFileName = S.empty() ? std::string() : ExpandFileName(S);
    if (!Designing() && !FFileName.empty()) {
      const TBusy Busy(*this);
      OpenStore();
    }
    Assigned = true;
    Fire(OnFileAssigned, knFileAssigned);
  } catch (...) {
    KeepErrorMessage(FOpenError);
    // What the failure was, where nothing on its way told so already.
    if (Closing) NoteOpenFailure(orCloseFailed, sfNone, FRaisedCode < -1 ? FRaisedCode : 0);
    else if (Assigned) NoteOpenFailure(orHandlerFailed, sfNone);
    try {
      throw;
    } catch (const std::bad_alloc&) {
      NoteOpenFailure(orOutOfMemory, sfNone);
    } catch (const EOutOfMemory&) {
      NoteOpenFailure(orOutOfMemory, sfNone);
    } catch (...) {
      NoteOpenFailure(orFileError, sfNone, FRaisedCode < -1 ? FRaisedCode : 0);
    }
    // A handler of OnFileAssigned may fail after the store opened: close it
    // properly, so that nothing it changed is lost.
    if (StoreOpen()) {
      try {
        CloseStore();
      } catch (...) {}
    }
    ForgetStore();
    FFileName.clear();
    if (!FObservers.empty()) {
      std::exception_ptr Dropped;  // assigning a name never raises
      Tell(knStoreLost, FItemIndex, Dropped);
    }
  }
  FAssigning = WasAssigning;
}

namespace {

TOpenReason ReasonOf(int Code, const TFileFault& Fault, TFileCall Call) {
  if (Fault.Held) return orInUse;
  switch (Code) {
    case DosError::FileNotFound: return orMissingFile;
    case DosError::PathNotFound: return orNoSuchFolder;
    case DosError::TooManyOpenFiles: return orTooManyOpenFiles;
    case DosError::AccessDenied: return orAccessDenied;
    case DosError::DiskFull: return orDiskFull;
    case DosError::NotRegularFile: return orNotRegularFile;
    default: break;
  }
  // Create makes a file only where nothing is, and never follows a link: a
  // name that the open found nothing at is taken by a link to nothing.
  if (Call == fcCreate && Fault.SystemError == EEXIST) return orNameTaken;
  return orFileError;
}

}  // namespace

// The first failure that an assignment meets is the one it reports: what
// fails after it is mostly the store cleaning up.
void TKVX::NoteOpenFailure(TOpenReason Reason, TStoreFile File, int Code) {
  if (!FAssigning || FOpenFailure.Reason != orNone) return;
  FOpenFailure = {Reason, File, fcNone, Code, 0};
}

// A file call on File failed with Code.  A file that an open does not find
// after a create of the store's files failed is not there because of that
// create: it tells the reason.
void TKVX::NoteFileFailure(TStoreFile File, TFileCall Call, int Code) {
  if (!FAssigning || FOpenFailure.Reason != orNone) return;
  if (Call == fcOpen && (Code == DosError::FileNotFound || Code == DosError::PathNotFound) &&
      FCreateFailure.Reason != orNone) {
    FOpenFailure = FCreateFailure;
    return;
  }
  const TFileFault Fault = (Call != fcRead && FFaultCode[File] == Code) ? FFault[File] : TFileFault{};
  FOpenFailure = {ReasonOf(Code, Fault, Call), File, Call, Code, Fault.SystemError};
}

// File is missing while the other file is there.  Opened is the outcome of
// its open, or kNotOpened: something that is not a file (a folder) at its
// name is what the failure was.
void TKVX::FailMissing(TStoreFile File, int Opened) {
  if (Opened == DosError::NotRegularFile) NoteFileFailure(File, fcOpen, Opened);
  NoteOpenFailure(orMissingFile, File);
  RaiseFileError(-1, SMissingFile);
}

void TKVX::FailFileCall(TStoreFile File, TFileCall Call, int Code) {
  NoteFileFailure(File, Call, Code);
  RaiseFileError(static_cast<int16_t>(Code), "");
}

int TKVX::OpenFile(TStoreFile File, TOpenMode Mode) {
  const int R = FFiles.OpenExplained(File == sfData ? DataFileName() : IndexFileName(), Mode, FFault[File]);
  FFaultCode[File] = R < 0 ? R : 0;
  return R;
}

int TKVX::CreateFile(TStoreFile File, TCreateMode Mode) {
  TFileFault Fault;
  const int R = FFiles.CreateExplained(File == sfData ? DataFileName() : IndexFileName(), Mode, FNewFileRights, Fault);
  if (R < 0 && FCreateFailure.Reason == orNone)
    FCreateFailure = {ReasonOf(R, Fault, fcCreate), File, fcCreate, R, Fault.SystemError};
  return R;
}

// The data file is held with exclusive sharing from the moment this store
// makes it or finds it empty without its index, until the index is read: a
// second program that comes upon the half-made store finds it in use, and
// never sees it half made.
//
// Most opens find both files, so both are opened first.  Which files exist
// is asked only when one of them does not open, and the answer then leads
// where it always did, with the failed open standing for the open of the
// same file that it leads to.
void TKVX::OpenStore() {
  if (FReadOpenOnly) {
    OpenStoreForReading();
    return;
  }
  const int Data = OpenFile(sfData, TOpenMode::ReadWrite);
  if (Data >= 0) {
    const int Index = OpenFile(sfIndex, TOpenMode::Read);
    if (Index >= 0 || FFiles.FileExists(IndexFileName())) {
      LoadIndex(Data, Index);
      return;
    }
    THandle Held = TakeCutShort(Data);
    if (Held == kNoHandle) FailMissing(sfIndex, Index);
    CreateStoreFiles(Held);
    LoadIndex(Held, kNotOpened);  // still held: CreateStoreFiles lets go only of a data file it made
    return;
  }
  const bool HaveData = FFiles.FileExists(DataFileName());
  const bool HaveIndex = FFiles.FileExists(IndexFileName());
  if (HaveData != HaveIndex) {
    if (HaveData) TakeCutShort(Data);  // its open failed: raises when it is in use
    FailMissing(HaveData ? sfIndex : sfData, HaveData ? kNotOpened : Data);
  }
  if (HaveData) {
    LoadIndex(Data, kNotOpened);
    return;
  }
  THandle Made = kNoHandle;
  CreateStoreFiles(Made);
  LoadIndex(Made == kNoHandle ? kNotOpened : Made, kNotOpened);
}

// As OpenStore, with nothing made or taken over: a name without a store
// opens nothing, and a new store cut short opens as the empty store it is.
void TKVX::OpenStoreForReading() {
  const int Data = OpenFile(sfData, TOpenMode::Read);
  if (Data >= 0) {
    const int Index = OpenFile(sfIndex, TOpenMode::Read);
    if (Index >= 0 || FFiles.FileExists(IndexFileName())) {
      LoadIndex(Data, Index);
      return;
    }
    if (FFiles.Seek(Data, 0, SEEK_END) == 0) {
      LoadIndex(Data, kNoIndexFile);
      return;
    }
    FFiles.Close(Data);
    FailMissing(sfIndex, Index);
  }
  const bool HaveData = FFiles.FileExists(DataFileName());
  const bool HaveIndex = FFiles.FileExists(IndexFileName());
  if (HaveData != HaveIndex && Data != DosError::AccessDenied) FailMissing(HaveData ? sfIndex : sfData, Data);
  if (!HaveData && !HaveIndex) {
    // (What stands at the data file's name when it is not a file says more.)
    if (Data == DosError::FileNotFound || Data == DosError::PathNotFound) NoteOpenFailure(orNoSuchStore, sfNone, Data);
    else NoteFileFailure(sfData, fcOpen, Data);
    RaiseFileError(DosError::FileNotFound, "");
  }
  LoadIndex(Data, kNotOpened);  // raises the failure of the open
}

// An empty data file without its index is what making a new store leaves
// when the program dies between its two files.  Nothing can be lost by
// making the store again, and otherwise the name would never open.  Data is
// the outcome of opening the data file; gives it, open and held, or
// kNoHandle when it is not such a file; a program that holds it is making
// the store now, and the store is in use.
THandle TKVX::TakeCutShort(int Data) {
  if (Data == DosError::AccessDenied) FailFileCall(sfData, fcOpen, Data);
  if (Data < 0) return kNoHandle;
  if (FFiles.Seek(Data, 0, SEEK_END) == 0) return Data;
  FFiles.Close(Data);
  return kNoHandle;
}

// Makes the files of a new store: the data file too unless Data holds it
// already, and then Data holds the new one.  A create that fails shows up as
// a failed open in LoadIndex.  Neither create replaces a file or follows a
// link of its name, so whatever the check for it missed is left as it is.
// A data file that this store made, and that no other could open since, goes
// again when the index cannot be made: left alone, it would keep every later
// open of the name failing as a store with a missing file.
void TKVX::CreateStoreFiles(THandle& Data) {
  const bool MakeData = Data == kNoHandle;
  if (MakeData) {
    const int Made = CreateFile(sfData, TCreateMode::NewLocked);
    if (Made < 0) return;
    Data = Made;
  }
  const int Index = CreateFile(sfIndex, TCreateMode::New);
  if (Index < 0) {
    if (MakeData) {
      FFiles.Remove(DataFileName());  // while it is still held
      FFiles.Close(Data);
      Data = kNoHandle;
    }
    return;
  }
  const unsigned char End = 0;
  FFiles.Write(Index, &End, 1);
  FFiles.Close(Index);
}

// Data and Index are the outcomes of opening the files, or kNotOpened: they
// are opened here then.  A failed open is raised, the data file's first.
void TKVX::LoadIndex(int Data, int Index) {
  try {
    if (Data == kNotOpened) Data = OpenFile(sfData, DataFileMode());
    if (Data < 0) FailFileCall(sfData, fcOpen, Data);
    FDataHandle = Data;
    const bool NoIndexFile = Index == kNoIndexFile;
    if (Index == kNotOpened) Index = OpenFile(sfIndex, TOpenMode::Read);
    if (NoIndexFile) Index = kNoHandle;
    else if (Index < 0) FailFileCall(sfIndex, fcOpen, Index);
    FIndexHandle = Index;
    try {
      const int64_t DataLength = FFiles.Seek(FDataHandle, 0, SEEK_END);
      if (DataLength < 0) FailFileCall(sfData, fcRead, static_cast<int>(DataLength));
      auto List = std::make_unique<TIndexList>();
      List->SetDuplicates(dupError);
      uint16_t MaxSize = 0;
      if (NoIndexFile) {
        List->SetSorted(true);
        Progress(0, poLoading);
        FIndexAsClosing = false;
      } else {
        FIndexAsClosing = ReadIndex(DataLength, *List, MaxSize);
      }
      FIndexList = std::move(List);
      FDataEnd = DataLength;
      FReadsBeforeMap = kReadsBeforeMap;
      FMaxItemSize = MaxSize;
      // A store open for reading only stays read-only; the others start
      // writable, whatever ReadOnly said before.
      FOpenedForReading = FReadOpenOnly;
      FReadOnly = FReadOpenOnly;
      FForksAtOpen = GForks.load(std::memory_order_relaxed);
      FOpenedBy = static_cast<int>(::getpid());
      FItemIndex = 0;
      FCount = ListCount();
      FModified = false;
      if (FCount > 0) {
        FKey = KeyAt(0);
        FItemSize = SizeAt(0);
      } else {
        FKey.clear();
        FItemSize = 0;
      }
    } catch (...) {
      if (FIndexHandle != kNoHandle) FFiles.Close(FIndexHandle);
      FIndexHandle = kNoHandle;
      throw;
    }
    if (FIndexHandle != kNoHandle) FFiles.Close(FIndexHandle);
    FIndexHandle = kNoHandle;
  } catch (...) {
    // Nothing stays open or loaded; the class of the error decides what is
    // raised.
    ClearKeyList();
    CloseDataFile();
    try {
      throw;
    } catch (const EKVXIndexError&) {
      NoteOpenFailure(orOutOfMemory, sfIndex);
      throw;
    } catch (const std::bad_alloc&) {
      NoteOpenFailure(orOutOfMemory, sfIndex);
      RaiseFileError(-1, SNotKVX);
    } catch (const EOutOfMemory&) {
      NoteOpenFailure(orOutOfMemory, sfIndex);
      RaiseFileError(-1, SNotKVX);
    } catch (const ERangeError&) {
      NoteOpenFailure(orDamaged, sfIndex);
      RaiseFileError(-1, SNotKVX);
    } catch (const EListError&) {
      NoteOpenFailure(orDamaged, sfIndex);
      RaiseIndexError(SNotKVX);
    } catch (const EKVXFileError&) {
      // From the index reader: a read that failed, or what it refused.
      if (FRaisedCode == -1) NoteOpenFailure(orDamaged, sfIndex);
      else NoteFileFailure(sfIndex, fcRead, FRaisedCode);
      throw;
    }
  }
}

void TKVX::CloseStore() {
  if (StoreOpen()) {
    try {
      WriteIndexAndClose();
    } catch (...) {
      ForgetStore();
      throw;
    }
  }
  ForgetStore();
}

// The closed state: no list, no file, no current item.
void TKVX::ForgetStore() {
  ClearKeyList();
  CloseDataFile();
  FItemIndex = 0;
  FKey.clear();
  FCount = 0;
  FItemSize = 0;
  FReadOnly = false;
  FOpenedForReading = false;
  FModified = false;
}

// A store closed unchanged, whose index file already holds exactly what the
// writer would put there, keeps that file: the same bytes need not be
// written and flushed again.  Progress is reported all the same.
//
// A store open for reading only never writes, nor does a copy of the store
// in a process that did not open it (a child made by fork): writing the
// index as it stood at the fork would undo what the process that opened
// it has done since.
void TKVX::WriteIndexAndClose() {
  const bool Writes = !FOpenedForReading && !Inherited() && static_cast<int>(::getpid()) == FOpenedBy;
  if (Writes && (FModified || !FIndexAsClosing)) WriteIndex(WriterMode::Close);
  else ReleaseUnwrittenIndex();
  CloseDataFile();
  FModified = false;
}

// Empties the key list with the progress reports that writing it at close
// would send.
void TKVX::ReleaseUnwrittenIndex() {
  try {
    const int Total = ListCount();
    const int Step = Total / 10 + 1;
    if (ProgressUpdate)
      for (int N = 0; N < Total; N += Step) Progress(static_cast<TPercentage>((N / Step) * 10), poClosing);
  } catch (...) {
    ClearKeyList();
    try {
      Progress(0, poClosing);
    } catch (...) {}
    throw;
  }
  ClearKeyList();
  Progress(0, poClosing);
}

void TKVX::Save() {
  RefuseWhileBusy();
  if (!FModified) return;
  if (!StoreOpen()) RaiseFileError(-1, SNoStore);
  // The edits pending are those of the process that opened the store.
  if (Inherited() || static_cast<int>(::getpid()) != FOpenedBy) {
    Fire(WarnReadOnly, knReadOnly);
    return;
  }
  const TBusy Busy(*this);
  WriteIndex(WriterMode::Save);
  FModified = false;
  FIndexAsClosing = false;
}

void TKVX::ClearKeyList() {
  if (FIndexList) FIndexList->ClearIndexes();
}

// Items are read through a map of the data file where the address space has
// room for it and the file system allows it, else with one ReadAt each.  The
// map is made once, on the read that uses up FReadsBeforeMap.
void TKVX::MapDataFile() {
  if constexpr (sizeof(void*) >= 8) {
    const auto Want = static_cast<uint64_t>(FDataEnd) * 2 + kDataMapStep - 1;
    FDataMapLength = static_cast<size_t>(std::min<uint64_t>(Want / kDataMapStep * kDataMapStep, kDataMapMost));
    FDataMap = static_cast<const unsigned char*>(FFiles.Map(FDataHandle, FDataMapLength));
  }
}

void TKVX::CloseDataFile() {
  DropGathered();
  if (FDataMap) FFiles.Unmap(FDataMap, FDataMapLength);
  FDataMap = nullptr;
  FReadsBeforeMap = 0;
  if (FDataHandle != kNoHandle) FFiles.Close(FDataHandle);
  FDataHandle = kNoHandle;
  FDataEnd = -1;
}

// ---------------------------------------------------------------------------
// Positioning and lookup

void TKVX::GoTo(int16_t Index) { Reach(Index, true); }

// A found key is a jump, where the neighbour is not likely read next: it is
// reached without the hint.
void TKVX::Reach(int16_t Index, bool HintNext) {
  if (ListCount() == 0) {
    Fire(WarnNoData, knNoData);
    return;
  }
  if (Index < 0 || Index > ListCount() - 1) {
    Fire(WarnOutOfBounds, knOutOfBounds);
    return;
  }
  // As KeyAt and SizeAt give them (the list is not empty), reusing the
  // room Key already has.
  const int Step = Index < FItemIndex ? -1 : 1;
  FItemIndex = Index;
  // A key just found through the lookup table is known without reading
  // its entry.
  std::string_view Found;
  TStringList::TExtent Extent;
  if (FIndexList->LastFound(Index, Found, Extent)) {
    FKey.assign(Found);
    FItemSize = Extent.Size;
  } else {
    FKey.assign(FIndexList->View(Index));
    FItemSize = FIndexList->IndexAt(Index)->Size;
  }
  if (HintNext) HintItem(Index + Step);
  Fire(OnNavigate, knNavigate);
}

std::string TKVX::KeyAt(int16_t Index) {
  if (ListCount() == 0) {
    Fire(WarnNoData, knNoData);
    return {};
  }
  return FIndexList->Strings(Index);
}

uint16_t TKVX::SizeAt(int16_t Index) {
  if (ListCount() == 0) {
    Fire(WarnNoData, knNoData);
    return 0;
  }
  return FIndexList->IndexAt(Index)->Size;
}

bool TKVX::Find(const std::string& Key) { return Find(Key.data(), Key.size()); }

bool TKVX::Find(const char* Key, size_t Length) {
  int Position;
  // The lookup table asks memory for the item's bytes as soon as it knows
  // where they lie: most finds are followed by a Get.
  if (!FIndexList->Find(Cut(std::string_view(Key, Length), kMaxKey), Position, FDataMap, FDataMap ? FDataMapLength : 0))
    return false;
  Reach(static_cast<int16_t>(Position), false);
  Fire(OnFound, knFound);
  return true;
}

void TKVX::AdvanceTo(int16_t From, int Direction, int16_t NotFound) {
  const TPattern Pattern(FFilter);
  for (int P = From; P >= 0 && P < ListCount(); P += Direction)
    if (Pattern.Matches(FIndexList->View(P))) {
      GoTo(static_cast<int16_t>(P));
      return;
    }
  GoTo(NotFound);
}

void TKVX::First() {
  if (FFilterActive) AdvanceTo(0, +1, ListCount());
  else GoTo(0);
}

void TKVX::Last() {
  const auto LastPos = static_cast<int16_t>(ListCount() - 1);
  if (FFilterActive) AdvanceTo(LastPos, -1, -1);
  else GoTo(LastPos);
}

void TKVX::Next() {
  const auto From = static_cast<int16_t>(FItemIndex + 1);
  if (FFilterActive) AdvanceTo(From, +1, ListCount());
  else GoTo(From);
}

void TKVX::Prev() {
  const auto From = static_cast<int16_t>(FItemIndex - 1);
  if (FFilterActive) AdvanceTo(From, -1, -1);
  else GoTo(From);
}

// ---------------------------------------------------------------------------
// Items

void TKVX::Get(void* Buffer) {
  if (ListCount() == 0) {
    Fire(WarnNoData, knNoData);
    return;
  }
  // Only while a close takes the list apart, from a progress handler.
  if (FItemIndex >= ListCount()) {
    Fire(WarnOutOfBounds, knOutOfBounds);
    return;
  }
  try {
    std::string_view Found;
    TStringList::TExtent Extent;
    if (FIndexList->LastFound(FItemIndex, Found, Extent)) ReadItem(Extent.Offset, Extent.Size, Buffer);
    else ReadItem(*FIndexList->IndexAt(FItemIndex), Buffer);
  } catch (...) {
    RaiseFileError(-1, SNotKVX);
  }
}

// A program stepping through the list reads its items one after another, and
// they lie all over the data file (it is in the order of adding): the one a
// step further on, in the direction of the last step, is asked of memory
// while the program is busy with this one.  Only a hint to the processor,
// for an item in the map: nothing is read and nothing can fault.
void TKVX::HintItem(int Position) const {
  if (!FDataMap || Position < 0 || Position >= ListCount()) return;
  const TIndex& Rec = *FIndexList->IndexAt(Position);
  if (Rec.Size == 0 || static_cast<uint64_t>(Rec.Offset) + Rec.Size > FDataMapLength) return;
  __builtin_prefetch(FDataMap + Rec.Offset);
  __builtin_prefetch(FDataMap + Rec.Offset + Rec.Size - 1);
}

// Every entry's bytes were in the file when it was opened, or have been
// written since, or are gathered.
void TKVX::ReadItem(int32_t Offset, uint16_t Size, void* Buffer) {
  if (Size == 0) return;
  if (!FGather.empty() && Offset >= FGatherStart) {
    std::memcpy(Buffer, FGather.data() + (Offset - FGatherStart), Size);
    return;
  }
  if (!FDataMap && FReadsBeforeMap > 0 && --FReadsBeforeMap == 0) MapDataFile();
  if (FDataMap && static_cast<uint64_t>(Offset) + Size > FDataMapLength) {
    // Written since the map was made, past its end: a longer one.
    FFiles.Unmap(FDataMap, FDataMapLength);
    FDataMap = nullptr;
    MapDataFile();
  }
  if (FDataMap) {
    std::memcpy(Buffer, FDataMap + Offset, Size);
    return;
  }
  if (FFiles.ReadAt(FDataHandle, Buffer, Size, Offset) != Size) RaiseFileError(-1, SNotKVX);
}

// The end of the data file, where new item bytes go: only this store writes
// to the file (it holds it exclusively), so the length found when it was
// opened, moved on by every item since, gathered ones too, is the end without
// asking the file.  Offsets are signed 32-bit numbers, so a file that has
// grown past 2 GiB takes no more items.
int32_t TKVX::EndOfData() {
  if (FDataEnd < 0) RaiseFileError(-1, SNoStore);
  if (FDataEnd > std::numeric_limits<int32_t>::max()) RaiseFileError(-1, SDataFull);
  return static_cast<int32_t>(FDataEnd);
}

// The bytes go to the room for gathered bytes, behind those there already;
// when the room is full, those are written first, in one write at the
// offset where they belong.  When that write fails, this item is not taken
// and the call raises; the gathered bytes stay, readable, and the next write
// of them (by a later edit, Save or close) puts them in the same place.
void TKVX::WriteItem(const void* Buffer, uint16_t ByteCount, int32_t Offset) {
  if (ByteCount == 0) return;
  if (FGather.size() + ByteCount > kGatherRoom) FlushGathered();
  // The room grows as items come (and keeps its size once grown), so that a
  // single edit does not pay for all of it.
  if (FGather.empty()) FGatherStart = Offset;
  const auto* B = static_cast<const unsigned char*>(Buffer);
  FGather.insert(FGather.end(), B, B + ByteCount);
  FDataEnd = int64_t{Offset} + ByteCount;
}

// Writes the gathered bytes; the index is written only after they are all
// in the file and flushed, so no published entry points at bytes that are
// not there.
void TKVX::FlushGathered() {
  if (FGather.empty()) return;
  const auto Size = static_cast<int64_t>(FGather.size());
  if (FFiles.WriteAt(FDataHandle, FGather.data(), FGather.size(), FGatherStart) != Size) RaiseFileError(-1, SDataFull);
  // The disk works on these while the program goes on; the flush before the
  // index is written then waits for less.
  FFiles.StartWriting(FDataHandle, FGatherStart, Size);
  FGather.clear();
}

void TKVX::DropGathered() { FGather.clear(); }

// The bytes are written before the key list takes the entry, so that no
// entry ever points at bytes that are not there, and a handler of
// OnNavigate can already read the new item.
void TKVX::Add(const void* Buffer, uint16_t ByteCount, const std::string& Key) {
  RefuseWhileBusy();
  if (WritesRefused()) {
    Fire(WarnReadOnly, knReadOnly);
    return;
  }
  const std::string_view K = Cut(Key, kMaxKey);
  if (KeyFault(K) != kfNone) throw EKVXError(SBadKey);
  if (!StoreOpen()) RaiseFileError(-1, SNoStore);
  int Position;
  if (FIndexList->Find(K, Position)) {
    Fire(WarnDuplicate, knDuplicate);
    return;
  }
  if (ListCount() >= MaxItems) RaiseIndexError(SIndexFull);
  std::unique_ptr<TIndex> Rec;
  try {
    Rec = std::make_unique<TIndex>();
  } catch (const std::bad_alloc&) {
    RaiseIndexError(SIndexFull);
  }
  Rec->Offset = EndOfData();
  Rec->Size = ByteCount;
  WriteItem(Buffer, ByteCount, Rec->Offset);
  // Bytes that no entry takes stay as dead space.
  try {
    FIndexList->InsertFound(Position, K, Rec.get());
  } catch (const std::bad_alloc&) {
    RaiseIndexError(SIndexFull);
  } catch (const EListError&) {
    RaiseIndexError(SIndexFull);
  }
  Rec.release();
  if (ByteCount > FMaxItemSize) FMaxItemSize = ByteCount;
  FCount = ListCount();
  FModified = true;
  GoTo(static_cast<int16_t>(Position));
  Fire(OnAdded, knAdded, static_cast<int16_t>(Position));
}

// The new bytes go to the end of the data file; only when they are all there
// does the entry point at them.  A failure leaves the item as it was.
void TKVX::Change(const void* Buffer, uint16_t ByteCount) {
  RefuseWhileBusy();
  if (ListCount() == 0) {
    Fire(WarnNoData, knNoData);
    return;
  }
  if (WritesRefused()) {
    Fire(WarnReadOnly, knReadOnly);
    return;
  }
  const int32_t Offset = EndOfData();
  WriteItem(Buffer, ByteCount, Offset);
  TIndex* Rec = FIndexList->IndexAt(FItemIndex);
  Rec->Offset = Offset;
  Rec->Size = ByteCount;
  FIndexList->ExtentChanged(FItemIndex);
  if (ByteCount > FMaxItemSize) FMaxItemSize = ByteCount;
  FItemSize = SizeAt(FItemIndex);
  FModified = true;
  Fire(OnChanged, knChanged);
}

void TKVX::Delete() {
  RefuseWhileBusy();
  if (WritesRefused()) {
    Fire(WarnReadOnly, knReadOnly);
    return;
  }
  if (ListCount() == 0) {
    Fire(WarnNoData, knNoData);
    return;
  }
  const int16_t Removed = FItemIndex;
  FIndexList->FreeIndex(FIndexList->IndexAt(FItemIndex));
  FIndexList->Delete(FItemIndex);
  if (FItemIndex > 0) --FItemIndex;
  FCount = ListCount();
  FModified = true;
  if (ListCount() == 0) {
    FKey.clear();
    FItemSize = 0;
  }
  GoTo(FItemIndex);
  Fire(OnDeleted, knDeleted, Removed);
}

// ---------------------------------------------------------------------------
// Filter

void TKVX::SetFilter(const std::string& Value) {
  const std::string_view V = Cut(Value, kMaxKey);
  FFilterActive = !V.empty();
  FFilter = std::string(V);
  if (!FObservers.empty()) {
    std::exception_ptr Error;
    Tell(knFilterSet, FItemIndex, Error);
    if (Error) std::rethrow_exception(Error);
  }
}

std::unique_ptr<TStringList> TKVX::GetKeyList() {
  const TBusy Busy(*this);
  auto List = std::make_unique<TStringList>();
  const int N = ListCount();
  const int Step = N / 10 + 1;
  const TPattern Pattern(FFilter);
  if (!FFilterActive) List->SetCapacity(N);
  for (int I = 1; I <= N; ++I) {
    if (I % Step == 0) Progress(static_cast<TPercentage>((I / Step) * 10), poListing);
    if (!FFilterActive || Pattern.Matches(FIndexList->View(I - 1))) List->AppendFrom(*FIndexList, I - 1);
  }
  Progress(0, poListing);
  return List;
}

// ---------------------------------------------------------------------------
// Observers

TKVXObserver::~TKVXObserver() {
  while (!FStores.empty()) FStores.back()->RemoveObserver(this);
}

void TKVXObserver::KVXDestroying(TKVX&) {}

bool TKVXObserver::EntryAt(const TKVX& Store, int16_t Position, std::string_view& Key, uint16_t& Size) {
  if (Position < 0 || Position >= Store.ListCount()) return false;
  Key = Store.FIndexList->View(Position);
  Size = Store.FIndexList->IndexAt(Position)->Size;
  return true;
}

bool TKVXObserver::ReadItemAt(TKVX& Store, int16_t Position, void* Buffer) {
  if (Position < 0 || Position >= Store.ListCount()) return false;
  try {
    // As Get reads the current item.
    const TIndex* Rec = Store.FIndexList->IndexAt(Position);
    Store.ReadItem(*Rec, Buffer);
  } catch (...) {
    Store.RaiseFileError(-1, SNotKVX);
  }
  return true;
}

void TKVXObserver::MatchingPositions(const TKVX& Store, std::vector<int16_t>& Positions) {
  const int N = Store.ListCount();
  Positions.clear();
  if (!Store.FFilterActive) {
    Positions.resize(static_cast<size_t>(N));
    for (int I = 0; I < N; ++I) Positions[static_cast<size_t>(I)] = static_cast<int16_t>(I);
    return;
  }
  const TPattern Pattern(Store.FFilter);
  for (int I = 0; I < N; ++I)
    if (Pattern.Matches(Store.FIndexList->View(I))) Positions.push_back(static_cast<int16_t>(I));
}

void TKVX::AddObserver(TKVXObserver* Observer) {
  if (!Observer) return;
  for (TKVXObserver* O : FObservers)
    if (O == Observer) return;
  FObservers.push_back(Observer);
  Observer->FStores.push_back(this);
}

// While notices go out, the place of a removed observer is emptied instead,
// so that the loop over them is not disturbed.
void TKVX::RemoveObserver(TKVXObserver* Observer) {
  for (size_t I = 0; I < FObservers.size(); ++I) {
    if (FObservers[I] != Observer || !Observer) continue;
    if (FTelling > 0) FObservers[I] = nullptr;
    else FObservers.erase(FObservers.begin() + static_cast<std::ptrdiff_t>(I));
    auto& Stores = Observer->FStores;
    for (size_t J = 0; J < Stores.size(); ++J)
      if (Stores[J] == this) {
        Stores.erase(Stores.begin() + static_cast<std::ptrdiff_t>(J));
        break;
      }
    return;
  }
}

// Observers added meanwhile hear the next notice, not this one.
void TKVX::Tell(TKVXNotice Notice, int16_t Position, std::exception_ptr& Error) {
  ++FTelling;
  const size_t N = FObservers.size();
  for (size_t I = 0; I < N; ++I) {
    TKVXObserver* O = FObservers[I];
    if (!O) continue;
    try {
      O->KVXNotify(*this, Notice, Position);
    } catch (...) {
      if (!Error) Error = std::current_exception();
    }
  }
  if (--FTelling == 0) std::erase(FObservers, nullptr);
}

void TKVX::ForgetObservers() {
  ++FTelling;
  for (size_t I = 0; I < FObservers.size(); ++I) {
    TKVXObserver* O = FObservers[I];
    if (!O) continue;
    RemoveObserver(O);
    try {
      O->KVXDestroying(*this);
    } catch (...) {}  // a destructor cannot pass it on
  }
  --FTelling;
  FObservers.clear();
}

}  // namespace kvx
