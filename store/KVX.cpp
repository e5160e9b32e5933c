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

#include "KeyOrder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvx {

namespace {

// The component's message set.
const char* const SMissingFile = "Either the index or the data file is missing";
const char* const SNotKVX = "%s is not of KVX format";
const char* const SDataFull = "Data file cannot be extended";
const char* const SIndexFull = "Index cannot be extended";
[[maybe_unused]] const char* const SReadOnly = "%s is read-only database";
[[maybe_unused]] const char* const SUnidentified = "Unidentified problem with %s";
[[maybe_unused]] const char* const SCannotCopy = "Unable to copy %s";
[[maybe_unused]] const char* const SDuplicate = "Duplicate keys are not allowed";
const char* const SNoStore = "No store is open";
const char* const SBadKey = "A key must be 1 to 255 characters long and hold no zero character";
const char* const SBusy =
    "The store cannot be opened, closed, saved or changed while it reads or writes its index "
    "(a progress handler called back into it)";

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

constexpr size_t kBlock = 8192;        // bytes moved per index read or chunk
constexpr size_t kMaxKey = 255;
constexpr size_t kLongestEntry = kMaxKey + 7;               // a key, its zero, offset and size
constexpr size_t kChunkLimit = kBlock - kLongestEntry;      // 7930
static_assert(kChunkLimit == 7930, "where the entries taken from a block end");
// Items lie below 2 GiB + 64 KiB (a signed 32-bit offset and a 16-bit size):
// no map of the data file is longer.  A map covers twice the file's length
// when it is made (in whole MiB), so that it follows the file as it grows,
// and is made again, twice as long, when an item lies past it: unmapping
// costs more the longer the range, however little of it was read.
constexpr size_t kDataMapMost = (size_t{1} << 31) + (size_t{1} << 16);
constexpr size_t kDataMapStep = size_t{1} << 20;
// Making a map and unmapping it cost about as much as a few reads (some
// 5 µs here, against about 1 µs a read; the pages cost the same either way):
// a store that reads only one or two items never maps.
constexpr uint8_t kReadsBeforeMap = 4;
// Item bytes are gathered in memory up to this much and written in one go.
constexpr size_t kGatherRoom = 256 * 1024;

std::string_view Cut(std::string_view S, size_t N) { return S.substr(0, N); }

int32_t GetLE32(const unsigned char* P) {
  return static_cast<int32_t>(static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 |
                              static_cast<uint32_t>(P[2]) << 16 | static_cast<uint32_t>(P[3]) << 24);
}
uint16_t GetLE16(const unsigned char* P) { return static_cast<uint16_t>(P[0] | P[1] << 8); }
void PutLE32(unsigned char* P, int32_t V) {
  const auto U = static_cast<uint32_t>(V);
  P[0] = static_cast<unsigned char>(U); P[1] = static_cast<unsigned char>(U >> 8);
  P[2] = static_cast<unsigned char>(U >> 16); P[3] = static_cast<unsigned char>(U >> 24);
}
void PutLE16(unsigned char* P, uint16_t V) {
  P[0] = static_cast<unsigned char>(V); P[1] = static_cast<unsigned char>(V >> 8);
}

// A filter pattern taken apart once, then matched against many keys.
class TPattern {
public:
  explicit TPattern(std::string_view Pattern) {
    Pattern = Cut(Pattern, kMaxKey);
    const size_t Lt = Pattern.find('<');
    const size_t Gt = Pattern.find('>', Lt == std::string_view::npos ? 0 : Lt + 1);
    FHead = Lt != std::string_view::npos;   // anything may stand before the core
    FTail = Gt != std::string_view::npos;   // anything may stand after it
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

bool MatchesFilter(const std::string& Key, const std::string& Pattern) {
  return TPattern(Pattern).Matches(Key);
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

bool TKVX::Inherited() const {
  return StoreOpen() && FForksAtOpen != GForks.load(std::memory_order_relaxed);
}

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
  throw EKVXFileError(KVXFileErrorMessage(Code, Text, FFileName));
}

void TKVX::RaiseIndexError(const std::string& Text) const {
  throw EKVXIndexError(Format(Text, FFileName));
}

void TKVX::Progress(TPercentage Percent, TProgressOrigin Kind) {
  if (ProgressUpdate) {
    const TProgressEvent Handler = ProgressUpdate;
    Handler(this, Percent, Kind);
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
  try {
    if (!Designing() && !FFileName.empty()) {
      const TBusy Busy(*this);
      CloseStore();
    }
    if (Unresolved) RaiseFileError(DosError::PathNotFound, "");
    FFileName = S.empty() ? std::string() : ExpandFileName(S);
    if (!Designing() && !FFileName.empty()) {
      const TBusy Busy(*this);
      OpenStore();
    }
    Fire(OnFileAssigned, knFileAssigned);
  } catch (...) {
    KeepErrorMessage(FOpenError);
    // A handler of OnFileAssigned may fail after the store opened: close it
    // properly, so that nothing it changed is lost.
    if (StoreOpen()) {
      try { CloseStore(); } catch (...) {}
    }
    ForgetStore();
    FFileName.clear();
    if (!FObservers.empty()) {
      std::exception_ptr Dropped;  // assigning a name never raises
      Tell(knStoreLost, FItemIndex, Dropped);
    }
  }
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
  if (FReadOpenOnly) { OpenStoreForReading(); return; }
  const int Data = FFiles.Open(DataFileName(), TOpenMode::ReadWrite);
  if (Data >= 0) {
    const int Index = FFiles.Open(IndexFileName(), TOpenMode::Read);
    if (Index >= 0 || FFiles.FileExists(IndexFileName())) {
      LoadIndex(Data, Index);
      return;
    }
    THandle Held = TakeCutShort(Data);
    if (Held == kNoHandle) RaiseFileError(-1, SMissingFile);
    CreateStoreFiles(Held);
    LoadIndex(Held == kNoHandle ? kNotOpened : Held, kNotOpened);
    return;
  }
  const bool HaveData = FFiles.FileExists(DataFileName());
  const bool HaveIndex = FFiles.FileExists(IndexFileName());
  if (HaveData != HaveIndex) {
    if (HaveData) TakeCutShort(Data);  // its open failed: raises when it is in use
    RaiseFileError(-1, SMissingFile);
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
  const int Data = FFiles.Open(DataFileName(), TOpenMode::Read);
  if (Data >= 0) {
    const int Index = FFiles.Open(IndexFileName(), TOpenMode::Read);
    if (Index >= 0 || FFiles.FileExists(IndexFileName())) {
      LoadIndex(Data, Index);
      return;
    }
    if (FFiles.Seek(Data, 0, SEEK_END) == 0) {
      LoadIndex(Data, kNoIndexFile);
      return;
    }
    FFiles.Close(Data);
    RaiseFileError(-1, SMissingFile);
  }
  const bool HaveData = FFiles.FileExists(DataFileName());
  const bool HaveIndex = FFiles.FileExists(IndexFileName());
  if (HaveData != HaveIndex && Data != DosError::AccessDenied) RaiseFileError(-1, SMissingFile);
  if (!HaveData && !HaveIndex) RaiseFileError(DosError::FileNotFound, "");
  LoadIndex(Data, kNotOpened);  // raises the failure of the open
}

// An empty data file without its index is what making a new store leaves
// when the program dies between its two files.  Nothing can be lost by
// making the store again, and otherwise the name would never open.  Data is
// the outcome of opening the data file; gives it, open and held, or
// kNoHandle when it is not such a file; a program that holds it is making
// the store now, and the store is in use.
THandle TKVX::TakeCutShort(int Data) {
  if (Data == DosError::AccessDenied) RaiseFileError(DosError::AccessDenied, "");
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
    const int Made = FFiles.Create(DataFileName(), TCreateMode::NewLocked, FNewFileRights);
    if (Made < 0) return;
    Data = Made;
  }
  const int Index = FFiles.Create(IndexFileName(), TCreateMode::New, FNewFileRights);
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
    if (Data == kNotOpened) Data = FFiles.Open(DataFileName(), DataFileMode());
    if (Data < 0) RaiseFileError(static_cast<int16_t>(Data), "");
    FDataHandle = Data;
    const bool NoIndexFile = Index == kNoIndexFile;
    if (Index == kNotOpened) Index = FFiles.Open(IndexFileName(), TOpenMode::Read);
    if (NoIndexFile) Index = kNoHandle;
    else if (Index < 0) RaiseFileError(static_cast<int16_t>(Index), "");
    FIndexHandle = Index;
    try {
      const int64_t DataLength = FFiles.Seek(FDataHandle, 0, SEEK_END);
      if (DataLength < 0) RaiseFileError(static_cast<int16_t>(DataLength), "");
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
      throw;
    } catch (const std::bad_alloc&) {
      RaiseFileError(-1, SNotKVX);
    } catch (const EOutOfMemory&) {
      RaiseFileError(-1, SNotKVX);
    } catch (const ERangeError&) {
      RaiseFileError(-1, SNotKVX);
    } catch (const EListError&) {
      RaiseIndexError(SNotKVX);
    }
  }
}

namespace {

// The first zero byte from P on, when it lies before End; else End or a
// place past it (up to 31 bytes).  May read up to 31 bytes past End (see
// TIndexWindow::kSlack).  For the keys longer than a TZeroMap reaches.
const unsigned char* FindZero(const unsigned char* P, const unsigned char* End) {
#if defined(__SSE2__)
  const __m128i Zero = _mm_setzero_si128();
  for (; P < End; P += 32) {
    const auto Low = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P)), Zero)));
    const auto High = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 16)), Zero)));
    const unsigned Mask = Low | High << 16;
    if (Mask != 0) return P + __builtin_ctz(Mask);
  }
  return End;
#else
  const void* Found = std::memchr(P, 0, static_cast<size_t>(End - P));
  return Found ? static_cast<const unsigned char*>(Found) : End;
#endif
}

// Where the zero bytes of a block are, a bit for each byte.  Made for the
// whole block at once, 32 bytes a step, it lets the end of every key be
// found with one load and a count of bits, where searching the bytes from
// each key's start made a chain of dependent steps from one key to the next
// (the end of one key tells where the next begins): 6% of an open's time.
class TZeroMap {
public:
  // The bytes from Buffer to Got + 63 past it must be readable (see
  // TIndexWindow::kSlack); zero bytes among those past Got are marked too.
  void Make(const unsigned char* Buffer, size_t Got) {
    size_t W = 0;
    for (size_t I = 0; I < Got + 32; I += 32, ++W) FWords[W] = Zeros32(Buffer + I);
    // What From may read past the words made holds no zero.
    FWords[W] = FWords[W + 1] = 0;
  }

  // The bits of the 57 bytes from At on at least (At before Got), the
  // lowest for At's.
  uint64_t From(size_t At) const {
    uint64_t Bits;
    std::memcpy(&Bits, reinterpret_cast<const unsigned char*>(FWords) + At / 8, 8);
    return Bits >> (At % 8);
  }

private:
  static uint32_t Zeros32(const unsigned char* P) {
#if defined(__SSE2__)
    const __m128i Zero = _mm_setzero_si128();
    const auto Low = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P)), Zero)));
    const auto High = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 16)), Zero)));
    return Low | High << 16;
#else
    uint32_t Bits = 0;
    for (unsigned J = 0; J < 32; ++J) Bits |= uint32_t{P[J] == 0} << J;
    return Bits;
#endif
  }

  uint32_t FWords[(kBlock + 32) / 32 + 3];
};

// Windows's C library has no aligned_alloc: its aligned blocks have a free
// of their own.
void* AlignedAlloc(size_t Alignment, size_t Size) {
#ifdef _WIN32
  return ::_aligned_malloc(Size, Alignment);
#else
  return std::aligned_alloc(Alignment, Size);
#endif
}

void AlignedFree(void* P) {
#ifdef _WIN32
  ::_aligned_free(P);
#else
  std::free(P);
#endif
}

// Bytes of the index file held in memory while it is read: the whole file
// when it is no longer than the most a window holds, else a window of it that
// moves on.  Page-aligned, because the kernel copies into it far faster so.
class TIndexWindow {
public:
  static constexpr size_t kPage = 4096;
  static constexpr size_t kMost = 512 * 1024;

  // Bytes after the window that may always be read (they hold zeros or
  // bytes of the file): the reader looks at 32 bytes at a time.
  static constexpr size_t kSlack = 64;

  // Room for Size bytes and one more, so that one read of a file that fits
  // also tells that it has ended.
  explicit TIndexWindow(int64_t Size) {
    const uint64_t Want = (static_cast<uint64_t>(Size) + 1 + kPage - 1) / kPage * kPage;
    FCap = static_cast<size_t>(std::clamp<uint64_t>(Want, kBlock, kMost));
    FBytes = static_cast<unsigned char*>(AlignedAlloc(kPage, FCap + kPage));
    if (!FBytes) throw std::bad_alloc();
    std::memset(FBytes + FCap, 0, kSlack);
  }
  ~TIndexWindow() { AlignedFree(FBytes); }
  TIndexWindow(const TIndexWindow&) = delete;
  TIndexWindow& operator=(const TIndexWindow&) = delete;

  // The bytes of the file from Start on, at most a block of them, as one
  // read of a block there would give them: reads more of the file when the
  // window holds less than a block from Start and the file goes on.
  // Start never goes back.  Got is the count; a negative one is the failed
  // read's code.
  const unsigned char* At(TFileServices& Files, THandle H, int64_t Start, int64_t& Got) {
    size_t Off = static_cast<size_t>(Start - FStart);
    if (FHave - Off < kBlock && !FEnded) {
      std::memmove(FBytes, FBytes + Off, FHave - Off);
      FHave -= Off;
      FStart = Start;
      Off = 0;
      const size_t Ask = FCap - FHave;
      const int64_t N = Files.ReadAt(H, FBytes + FHave, Ask, FStart + static_cast<int64_t>(FHave));
      if (N < 0) { Got = N; return nullptr; }
      FHave += static_cast<size_t>(N);
      FEnded = static_cast<size_t>(N) < Ask;
      std::memset(FBytes + FHave, 0, FCap - FHave + kSlack);
    }
    Got = static_cast<int64_t>(std::min(kBlock, FHave - Off));
    return FBytes + Off;
  }

private:
  unsigned char* FBytes = nullptr;
  size_t FCap = 0;
  int64_t FStart = 0;  // the file offset of the window's first byte
  size_t FHave = 0;    // bytes of the file in the window
  bool FEnded = false; // a read came back short: the file ends at FStart + FHave
};

}  // namespace

// Reads the index file into the key list, as reads of 8192 bytes would: the
// entries that begin in the first 7930 bytes of such a read are taken, and
// the next one begins at the first entry not taken.  The file itself is read
// in as few calls as the window needs (one for any index of up to 512 KiB),
// and each block is taken from memory.  Nothing past the bytes actually read
// is looked at; anything that breaks the layout is refused.
//
// The entries go to List, which the store takes only when all of them are
// read: until then a progress handler sees the store as it was.
//
// Tells whether the file holds exactly what closing the store unchanged
// would write: its entries in descending key order, nothing after them.
bool TKVX::ReadIndex(int64_t DataLength, TIndexList& List, uint16_t& MaxSize) {
  const int64_t Size = FFiles.Seek(FIndexHandle, 0, SEEK_END);
  if (Size < 0) RaiseFileError(static_cast<int16_t>(Size), "");
  // Unsigned, so that no length (a special file may claim any) overflows.
  const auto Step = static_cast<uint32_t>((uint64_t{8192} * 100) / (static_cast<uint64_t>(Size) + 1));
  bool Done = false;
  bool AsClosing = false;
  try {
    TIndexWindow Window(Size);
    List.SetSorted(false);
    // Every entry takes 8 bytes of the file at least, and its key record no
    // more than its bytes and 21 more, its index record 16 (each in whole
    // 8 bytes): room for all of them at once, and for one entry more, so
    // that every block sees room for the most it can hold (see below).
    static_assert(sizeof(TIndex) == 16, "the room reserved for index records");
    constexpr size_t kEntryRoom = 21 + sizeof(TIndex);  // room an entry takes beyond its file bytes, at most
    const int Entries = static_cast<int>(std::min<int64_t>(Size / 8 + 1, TStringList::MaxListSize));
    List.SetCapacity(Entries);
    List.ReserveTextRoom(static_cast<size_t>(std::min<int64_t>(Size, int64_t{Entries} * kLongestEntry)) +
                         kEntryRoom * static_cast<size_t>(Entries) + kLongestEntry);
    uint32_t Block = 0;
    int64_t ReadStart = 0;
    unsigned Largest = MaxSize;  // kept here while the entries come
    // The entries go in a run while the room reserved lasts; what is left
    // (if the room could not be had, or the list is full) one by one.
    TStringList::TAppendRun Run(List, sizeof(TIndex));
    // An entry the run has no room for: its record is allocated alone, and a
    // full list refuses it.
    const auto AppendOne = [&](std::string_view Key, int32_t Offset, uint16_t ItemSize) __attribute__((noinline)) {
      TIndex* Rec;
      try {
        Rec = List.NewIndex();
      } catch (const std::bad_alloc&) {
        RaiseIndexError(SIndexFull);
      }
      Rec->Offset = Offset;
      Rec->Size = ItemSize;
      try {
        List.AppendLoaded(Key, Rec);
      } catch (...) {
        List.FreeIndex(Rec);
        RaiseIndexError(SIndexFull);
      }
    };
    TZeroMap Zeros;
    while (!Done) {
      Progress(static_cast<TPercentage>(Block * Step), poLoading);
      ++Block;
      int64_t N;
      const unsigned char* Buffer = Window.At(FFiles, FIndexHandle, ReadStart, N);
      if (N < 0) RaiseFileError(static_cast<int16_t>(N), "");
      const auto Got = static_cast<size_t>(N);
      const unsigned char* const StopAt = Buffer + std::min(kChunkLimit, Got);
      const unsigned char* const End = Buffer + Got;
      const unsigned char* Q = Buffer;
      Zeros.Make(Buffer, Got);
      // The block's next entry, or false past its last.
      const auto NextEntry = [&](std::string_view& Key, int32_t& Offset, uint16_t& ItemSize)
                                 __attribute__((always_inline)) {
        if (Q >= StopAt) {
          // Past the bytes read; else the next block starts here.
          if (static_cast<size_t>(Q - Buffer) < kChunkLimit) Done = true;
          return false;
        }
        const uint64_t Near = Zeros.From(static_cast<size_t>(Q - Buffer));
        const unsigned char* const KeyEnd =
            __builtin_expect(Near != 0, 1) ? Q + __builtin_ctzll(Near) : FindZero(Q, End);
        if (KeyEnd == Q) {  // the end marker
          Done = true;
          return false;
        }
        // The key is too long, or it or its entry runs past the bytes read.
        if (static_cast<size_t>(KeyEnd - Q) > kMaxKey || KeyEnd + 7 > End) RaiseFileError(-1, SNotKVX);
        Offset = GetLE32(KeyEnd + 1);
        ItemSize = GetLE16(KeyEnd + 5);
        // A negative offset, or an item running past the data file's end.
        if ((int64_t{Offset} | (DataLength - (int64_t{Offset} + ItemSize))) < 0) RaiseFileError(-1, SNotKVX);
        Largest = std::max(Largest, unsigned{ItemSize});
        // The window's slack lets the list read 32 bytes from any key.
        Key = std::string_view(reinterpret_cast<const char*>(Q), static_cast<size_t>(KeyEnd - Q));
        Q = KeyEnd + 7;
        return true;
      };
      std::string_view Key;
      int32_t Offset;
      uint16_t ItemSize;
      // The entry's index record, in the room the run gives for it.
      const auto MakeIndex = [&](void* Room) __attribute__((always_inline)) {
        auto* Rec = new (Room) TIndex;
        Rec->Offset = Offset;
        Rec->Size = ItemSize;
        return Rec;
      };
      // Every entry takes 8 bytes of the file at least, and room for its
      // bytes in the file and kEntryRoom more at most; those that begin
      // before StopAt end an entry past it at most.  When the run has room for that many, the block's entries go
      // in without a look at the room for each (with the room reserved,
      // every block's do, unless the list is full).
      const auto Begun = static_cast<size_t>(StopAt - Buffer);
      const size_t Most = Begun / 8 + 1;
      if (Run.HasRoom(Most, Begun + kLongestEntry + Most * kEntryRoom)) {
        Run.AppendEach([&](void* Room, std::string_view& Text) __attribute__((always_inline)) -> TObject* {
          return NextEntry(Text, Offset, ItemSize) ? MakeIndex(Room) : nullptr;
        });
      } else {
        while (NextEntry(Key, Offset, ItemSize)) {
          if (void* Room = Run.ObjectRoom(Key.size())) {
            Run.Append(Key, MakeIndex(Room));
          } else {
            Run.End();
            AppendOne(Key, Offset, ItemSize);
          }
        }
      }
      const auto P = static_cast<size_t>(Q - Buffer);
      ReadStart += static_cast<int64_t>(P);
      MaxSize = static_cast<uint16_t>(Largest);
    }
    Run.End();
    List.SetSorted(true);
    AsClosing = ReadStart == Size && List.FoundDescending();
  } catch (...) {
    try { Progress(0, poLoading); } catch (...) {}
    throw;
  }
  Progress(0, poLoading);
  return AsClosing;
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
  if (Writes && (FModified || !FIndexAsClosing)) WriteIndex(WriterMode::Close); else ReleaseUnwrittenIndex();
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
    try { Progress(0, poClosing); } catch (...) {}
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
  if (Inherited() || static_cast<int>(::getpid()) != FOpenedBy) { Fire(WarnReadOnly, knReadOnly); return; }
  const TBusy Busy(*this);
  WriteIndex(WriterMode::Save);
  FModified = false;
  FIndexAsClosing = false;
}

// Writes the index file in chunks of whole entries, each ended as soon as it
// is 7930 bytes or longer.  At close the entries go from the last key to the
// first and leave the list as they go; Save writes them first to last and
// keeps the list.
//
// The entries go to a new file beside the index, which replaces the index
// only when all of it is on the disk, and only after the item bytes it points
// at are: a failure at any step leaves the previous index whole.
void TKVX::WriteIndex(WriterMode Mode) {
  const TProgressOrigin Kind = Mode == WriterMode::Close ? poClosing : poSaving;
  const std::string Target = IndexFileName();
  std::string Temp;
  const int16_t Step = static_cast<int16_t>(ListCount() / 10 + 1);
  int Handle = kNoHandle;
  // Closing takes the list apart as it writes it, so stopping half way
  // would lose what is not yet written: a handler's error waits until the
  // index is published.
  std::exception_ptr HandlerError;
  auto Report = [&](TPercentage Percent) {
    if (Mode != WriterMode::Close) return Progress(Percent, Kind);
    try {
      Progress(Percent, Kind);
    } catch (...) {
      if (!HandlerError) HandlerError = std::current_exception();
    }
  };
  try {
    std::vector<unsigned char> Buffer(kBlock, 0);
    Handle = CreateNewIndexFile(Target, Temp);
    if (Handle < 0) RaiseFileError(static_cast<int16_t>(Handle), "");
    // A store its owner has closed to others stays closed when its index is
    // written afresh: the new file is made open to its owner alone, and then
    // given the old one's rights (keeping its owner's rights where the old
    // index is gone).
    if (const int R = FFiles.TakeAccessOf(Handle, Target); R < 0) RaiseFileError(static_cast<int16_t>(R), "");
    // Without a change since the index was written, the item bytes it
    // points at were flushed then.
    if (FModified) {
      FlushGathered();
      if (const int R = FFiles.Sync(FDataHandle); R < 0) RaiseFileError(static_cast<int16_t>(R), "");
    }
    int16_t N = 0;
    int Next = Mode == WriterMode::Close ? ListCount() - 1 : 0;
    auto Remaining = [&] { return Mode == WriterMode::Close ? Next >= 0 : Next < ListCount(); };
    while (Remaining()) {
      size_t P = 0;
      while (Remaining() && P < kChunkLimit) {
        if (N % Step == 0) Report(static_cast<TPercentage>((N / Step) * 10));
        const std::string_view K = FIndexList->View(Next);
        TIndex* Rec = FIndexList->IndexAt(Next);
        std::memcpy(&Buffer[P], K.data(), K.size());
        Buffer[P + K.size()] = 0;
        PutLE32(&Buffer[P + K.size() + 1], Rec->Offset);
        PutLE16(&Buffer[P + K.size() + 5], Rec->Size);
        P += K.size() + 7;
        if (Mode == WriterMode::Close) {
          FIndexList->FreeIndex(Rec);
          FIndexList->Delete(Next);
          --Next;
        } else {
          ++Next;
        }
        ++N;
      }
      const int64_t W = FFiles.Write(Handle, Buffer.data(), P);
      if (W < 0) RaiseFileError(static_cast<int16_t>(W), "");
      if (static_cast<size_t>(W) != P) RaiseFileError(DosError::DiskFull, "");
      std::memset(Buffer.data(), 0, kBlock);
    }
    if (const int R = FFiles.Sync(Handle); R < 0) RaiseFileError(static_cast<int16_t>(R), "");
    const int C = FFiles.Close(Handle);
    Handle = kNoHandle;
    if (C < 0) RaiseFileError(static_cast<int16_t>(C), "");
    if (const int R = FFiles.Rename(Temp, Target); R < 0) RaiseFileError(static_cast<int16_t>(R), "");
    // Until the folder is flushed the replacement may not last: a failure
    // here is a failed save, and the next one tries again.
    if (const int R = FFiles.SyncDirectoryOf(Target); R < 0) RaiseFileError(static_cast<int16_t>(R), "");
  } catch (...) {
    if (Handle >= 0) FFiles.Close(Handle);  // not the code of a create that failed
    if (!Temp.empty()) FFiles.Remove(Temp);  // only a file this writer made
    try { Progress(0, Kind); } catch (...) {}
    throw;
  }
  Report(0);
  if (HandlerError) std::rethrow_exception(HandlerError);
}

// The new index gets a name of its own beside the old one, made exclusively:
// a file or a link that is already there under that name (left by a program
// that died while saving, or put there by someone else) is neither written
// through nor removed.  Temp is set only when the file was made.
int TKVX::CreateNewIndexFile(const std::string& Target, std::string& Temp) {
  static std::atomic<unsigned> Serial{0};
  const std::string Stem = Target + ".new-" + std::to_string(::getpid()) + "-";
  for (int Try = 0;; ++Try) {
    const std::string Name = Stem + std::to_string(Serial++);
    const int Handle = FFiles.Create(Name, TCreateMode::New, kOwnerOnlyRights);
    if (Handle >= 0) {
      Temp = Name;
      return Handle;
    }
    if (Handle != DosError::AlreadyExists || Try == 99) return Handle;
  }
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
  if (ListCount() == 0) { Fire(WarnNoData, knNoData); return; }
  if (Index < 0 || Index > ListCount() - 1) { Fire(WarnOutOfBounds, knOutOfBounds); return; }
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
  if (ListCount() == 0) { Fire(WarnNoData, knNoData); return {}; }
  return FIndexList->Strings(Index);
}

uint16_t TKVX::SizeAt(int16_t Index) {
  if (ListCount() == 0) { Fire(WarnNoData, knNoData); return 0; }
  return FIndexList->IndexAt(Index)->Size;
}

bool TKVX::Find(const std::string& Key) {
  int Position;
  // The lookup table asks memory for the item's bytes as soon as it knows
  // where they lie: most finds are followed by a Get.
  if (!FIndexList->Find(Cut(Key, kMaxKey), Position, FDataMap, FDataMap ? FDataMapLength : 0)) return false;
  Reach(static_cast<int16_t>(Position), false);
  Fire(OnFound, knFound);
  return true;
}

void TKVX::AdvanceTo(int16_t From, int Direction, int16_t NotFound) {
  const TPattern Pattern(FFilter);
  for (int P = From; P >= 0 && P < ListCount(); P += Direction)
    if (Pattern.Matches(FIndexList->View(P))) { GoTo(static_cast<int16_t>(P)); return; }
  GoTo(NotFound);
}

void TKVX::First() {
  if (FFilterActive) AdvanceTo(0, +1, ListCount()); else GoTo(0);
}

void TKVX::Last() {
  const auto LastPos = static_cast<int16_t>(ListCount() - 1);
  if (FFilterActive) AdvanceTo(LastPos, -1, -1); else GoTo(LastPos);
}

void TKVX::Next() {
  const auto From = static_cast<int16_t>(FItemIndex + 1);
  if (FFilterActive) AdvanceTo(From, +1, ListCount()); else GoTo(From);
}

void TKVX::Prev() {
  const auto From = static_cast<int16_t>(FItemIndex - 1);
  if (FFilterActive) AdvanceTo(From, -1, -1); else GoTo(From);
}

// ---------------------------------------------------------------------------
// Items

void TKVX::Get(void* Buffer) {
  if (ListCount() == 0) { Fire(WarnNoData, knNoData); return; }
  // Only while a close takes the list apart, from a progress handler.
  if (FItemIndex >= ListCount()) { Fire(WarnOutOfBounds, knOutOfBounds); return; }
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
  if (FFiles.WriteAt(FDataHandle, FGather.data(), FGather.size(), FGatherStart) != Size)
    RaiseFileError(-1, SDataFull);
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
  if (WritesRefused()) { Fire(WarnReadOnly, knReadOnly); return; }
  const std::string_view K = Cut(Key, kMaxKey);
  if (K.empty() || K.find('\0') != std::string_view::npos) throw EKVXError(SBadKey);
  if (!StoreOpen()) RaiseFileError(-1, SNoStore);
  int Position;
  if (FIndexList->Find(K, Position)) { Fire(WarnDuplicate, knDuplicate); return; }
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
  if (ListCount() == 0) { Fire(WarnNoData, knNoData); return; }
  if (WritesRefused()) { Fire(WarnReadOnly, knReadOnly); return; }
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
  if (WritesRefused()) { Fire(WarnReadOnly, knReadOnly); return; }
  if (ListCount() == 0) { Fire(WarnNoData, knNoData); return; }
  const int16_t Removed = FItemIndex;
  FIndexList->FreeIndex(FIndexList->IndexAt(FItemIndex));
  FIndexList->Delete(FItemIndex);
  if (FItemIndex > 0) --FItemIndex;
  FCount = ListCount();
  FModified = true;
  if (ListCount() == 0) { FKey.clear(); FItemSize = 0; }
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
    if (FTelling > 0) FObservers[I] = nullptr; else FObservers.erase(FObservers.begin() + static_cast<std::ptrdiff_t>(I));
    auto& Stores = Observer->FStores;
    for (size_t J = 0; J < Stores.size(); ++J)
      if (Stores[J] == this) { Stores.erase(Stores.begin() + static_cast<std::ptrdiff_t>(J)); break; }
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
