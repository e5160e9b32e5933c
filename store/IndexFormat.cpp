// The store's reader and writer of its index file (the layout is in
// IndexFormat.h).  The reader is the hot part of every open: it takes the
// entries from memory a block at a time, with the end of each key found from
// a map of the block's zero bytes.
#include "IndexFormat.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "KVX.h"
#include "Messages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvx {

using namespace IndexFormat;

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
// (the end of one key tells where the next begins).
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
      if (N < 0) {
        Got = N;
        return nullptr;
      }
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
  int64_t FStart = 0;   // the file offset of the window's first byte
  size_t FHave = 0;     // bytes of the file in the window
  bool FEnded = false;  // a read came back short: the file ends at FStart + FHave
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
      } catch (const std::bad_alloc&) {
        List.FreeIndex(Rec);
        RaiseIndexError(SIndexFull);
      } catch (...) {
        // The list is full: the index holds more keys than a store can, which
        // no store wrote.
        List.FreeIndex(Rec);
        NoteOpenFailure(orDamaged, sfIndex);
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
      const auto NextEntry = [&](std::string_view & Key, int32_t & Offset, uint16_t & ItemSize)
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
        if (static_cast<size_t>(KeyEnd - Q) > kMaxKey || KeyEnd + kEntryTail > End) RaiseFileError(-1, SNotKVX);
        Offset = GetLE32(KeyEnd + 1);
        ItemSize = GetLE16(KeyEnd + 5);
        // A negative offset, or an item running past the data file's end.
        if ((int64_t{Offset} | (DataLength - (int64_t{Offset} + ItemSize))) < 0) RaiseFileError(-1, SNotKVX);
        Largest = std::max(Largest, unsigned{ItemSize});
        // The window's slack lets the list read 32 bytes from any key.
        Key = std::string_view(reinterpret_cast<const char*>(Q), static_cast<size_t>(KeyEnd - Q));
        Q = KeyEnd + kEntryTail;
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
        Run.AppendEach([&](void* Room, std::string_view& Text) __attribute__((always_inline))->TObject *
                       { return NextEntry(Text, Offset, ItemSize) ? MakeIndex(Room) : nullptr; });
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
    try {
      Progress(0, poLoading);
    } catch (...) {}
    throw;
  }
  Progress(0, poLoading);
  return AsClosing;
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
        P += K.size() + kEntryTail;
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
    if (Handle >= 0) FFiles.Close(Handle);   // not the code of a create that failed
    if (!Temp.empty()) FFiles.Remove(Temp);  // only a file this writer made
    try {
      Progress(0, Kind);
    } catch (...) {}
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

}  // namespace kvx
