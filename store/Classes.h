// The small class library the store is built on: a root object, components
// with owners, exceptions with messages, and a string list ordered by the
// store's key order.  Plain C++; no GUI library is involved.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KeyOrder.h"

namespace kvx {

class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

// ---------------------------------------------------------------------------
// Exceptions

class Exception : public std::exception {
public:
  explicit Exception(std::string Msg) : FMessage(std::move(Msg)) {}
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

class EListError : public Exception {
  using Exception::Exception;
};
class EOutOfMemory : public Exception {
  using Exception::Exception;
};
class ERangeError : public Exception {
  using Exception::Exception;
};

// Replaces every "%s" in Template by Arg and "%%" by "%"; nothing else is
// interpreted, so an argument holding "%s" is copied as it stands.
std::string Format(std::string_view Template, std::string_view Arg);

// ---------------------------------------------------------------------------
// Components

enum TComponentStateFlag : uint8_t { csDesigning = 1, csLoading = 2 };
enum TOperation : uint8_t { opInsert, opRemove };

class TComponent : public TObject {
public:
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;  // destroys every component it owns

  TComponent* Owner() const { return FOwner; }
  uint8_t ComponentState() const { return FState; }
  bool Designing() const { return (FState & csDesigning) != 0; }
  void SetDesigning(bool Value);
  void SetLoading(bool Value);
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const { return FComponents.at(Index); }

  // Asks to be told (through Notification with opRemove) when AComponent is
  // destroyed.  Both sides forget each other when either goes.
  void FreeNotification(TComponent* AComponent);
  virtual void Notification(TComponent* AComponent, TOperation Operation);

private:
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  uint8_t FState = 0;
  std::vector<TComponent*> FComponents;    // owned
  std::vector<TComponent*> FFreeNotifies;  // told when this one goes
};

// ---------------------------------------------------------------------------
// String list

enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

// A list of texts, each with one object, optionally kept sorted in the
// store's key order.  Every entry keeps the first 8 bytes of its text's sort
// form beside the pointer to its text, and the next 8 beside the text, so
// most comparisons of two entries are one comparison of two numbers, in the
// list itself; a lookup allocates nothing.  The list never frees the objects; their owner does.
class TStringList : public TObject {
public:
  // A list holds at most this many entries; adding one more raises
  // EListError.
  static constexpr int MaxListSize = 16368;

  TStringList() = default;
  ~TStringList() override;

  int Count() const { return static_cast<int>(FItems.size()); }
  std::string Strings(int Index) const { return std::string(View(Index)); }
  std::string_view View(int Index) const;  // no copy; valid until the entry changes
  TObject* Objects(int Index) const;
  void PutObject(int Index, TObject* AObject);

  int Add(std::string_view S) { return AddObject(S, nullptr); }
  int AddObject(std::string_view S, TObject* AObject);
  void Insert(int Index, std::string_view S) { InsertObject(Index, S, nullptr); }
  void InsertObject(int Index, std::string_view S, TObject* AObject);
  void Delete(int Index);
  virtual void Clear();

  // Sorted lists: binary search; Index is the entry found or the place where
  // S would go.  Unsorted lists: Find is refused, IndexOf searches linearly.
  // A list searched often makes a lookup table of its own (below), so even
  // a const list is not to be searched from two threads at once.
  bool Find(std::string_view S, int& Index) const;
  // Sorted lists: adds S, which Find did not find, at the Index it gave, so
  // that the place need not be searched for again.
  void InsertFound(int Index, std::string_view S, TObject* AObject);
  int IndexOf(std::string_view S) const;

  // Where an entry's object says its bytes lie, for a list whose objects
  // are records of such places (ExtentOf).
  struct TExtent {
    int32_t Offset = 0;
    uint16_t Size = 0;
  };
  // Find, and when the lookup table finds S, the extent's first bytes at
  // Base + Offset are asked of memory (a hint only; nothing there is read)
  // while the key is compared, for an extent that lies below Limit.
  bool Find(std::string_view S, int& Index, const unsigned char* Base, size_t Limit) const;
  // Whether the entry that the lookup table found last is entry Index, and
  // the list has not changed since: then its text and its object's extent,
  // as the table holds them, without reading the entry.
  bool LastFound(int Index, std::string_view& Text, TExtent& Extent) const {
    if (FLookup.FoundVersion != FItems.Version() || FLookup.FoundPosition != Index) return false;
    Text = static_cast<const KeyRec*>(FLookup.FoundRec)->Text();
    Extent = FLookup.FoundExtent;
    return true;
  }
  // Entry Index's object has changed its extent in place: the lookup
  // table takes the new one.
  void ExtentChanged(int Index);
  // Where the lookup table lies, for a caller that finds keys now and then
  // and keeps it from one find to the next: the next find can then ask
  // memory for its key's slot (AskForSlot) before this list's own fields are
  // reached, a wait fewer on cold caches.  The table may be made again
  // meanwhile; the hint then points where it was, and asking there reads
  // nothing and costs no more than the ask.
  struct TLookupHint {
    uintptr_t Slots = 0;
    size_t Size = 0;  // 0: no table
  };
  TLookupHint LookupHint() const {
    return LookupMade() ? TLookupHint{reinterpret_cast<uintptr_t>(FLookup.Slots), FLookup.Size} : TLookupHint{};
  }
  static void AskForSlot(const TLookupHint& Hint, std::string_view S);
  // Whether the lookup table is made, and the bytes it takes (0 without it).
  bool LookupMade() const { return FLookup.Made && FLookup.Version == FItems.Version(); }
  size_t LookupBytes() const { return FLookup.Slots ? FLookup.Size * sizeof(LookupSlot) : 0; }

  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value);
  // Whether the last switch to sorted mode found the entries in descending
  // order already (so that it only reversed them).
  bool FoundDescending() const { return FFoundDescending; }
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }

  void Assign(const TStringList& Source);

  // Appends the text of entry Index of Source, with no object, without
  // recomputing its sort form.  Unsorted lists only.
  void AppendFrom(const TStringList& Source, int Index);
  // Room for this many entries without growing again.
  void SetCapacity(int Capacity) { FItems.reserve(static_cast<size_t>(Capacity)); }
  // Appends S with AObject, as AddObject does on an unsorted list, for a list
  // being filled from an index in memory: S must be followed by at least 32
  // bytes that may be read (what they hold does not matter).  The order of
  // the entries appended so into an empty list is followed as they come, so
  // that switching to sorted mode needs no pass to find it.
  void AppendLoaded(std::string_view S, TObject* AObject);
  // A run of such appends, for a list loaded in one go: what the list keeps
  // of the entries stays in the run until it ends, and each entry's object is
  // a record of ObjectBytes (a multiple of 8) carved just before its text's.
  // While a run is on, the list is used through it alone; a run that ends
  // (End, or its end of life) gives the list the entries as AppendLoaded
  // would have.  A run appends only to an unsorted list that every entry
  // came to through AppendLoaded or a run, in the block of ReserveTextRoom
  // and the room of SetCapacity, and no further than MaxListSize.
  class TAppendRun;
  // Bytes of room for the texts of entries about to be added (a text of L
  // bytes takes at most L + 28): their records are carved from one block
  // instead of being allocated one by one.  The block goes when the last
  // record carved from it does.  Without room (none left, or the block could
  // not be had) records are allocated one by one as before.
  void ReserveTextRoom(size_t Bytes);

protected:
  // The extent of an entry's object, for the lookup table (none here).
  virtual TExtent ExtentOf(const TObject* Object) const;

  // For a list whose entries' objects are small records it makes itself:
  // Bytes (a multiple of 8) of the block for one, or nullptr when the block
  // has not that much left.  Carved just before the next text's record, so
  // that an entry's object and text share cache lines.  The block stays
  // until every piece carved from it is given back, with ReleaseCarved (or
  // all at once by ForgetCarved, just before Clear, when every entry's
  // object is such a piece).
  void* CarveObject(size_t Bytes) {
    if (!FBlock || FBlockSize - FBlockUsed < Bytes) return nullptr;
    void* P = FBlock + FBlockUsed;
    FBlockUsed += Bytes;
    ++FBlockCarved;
    return P;
  }
  bool InBlock(const void* P) const {
    const auto* C = static_cast<const char*>(P);
    return FBlock && C >= FBlock && C < FBlock + FBlockSize;
  }
  void ReleaseCarved();
  void ForgetCarved() { FBlockCarved = 0; }
  size_t CarvedCount() const { return FBlockCarved; }

private:
  struct KeyRec {
    TObject* Object;
    uint64_t Prefix2;  // bytes 8 to 15 of the sort form, as Item::Prefix holds 0 to 7
    uint32_t Len;
    char Bytes[1];  // Len text bytes
    std::string_view Text() const { return {Bytes, Len}; }
  };
  struct Item {
    uint64_t Prefix;  // first 8 bytes of the sort form, big-endian
    KeyRec* Rec;
  };

  // The entries in order, in blocks of 256 that are full but for the last.
  // Each block is a ring: it begins at its own head slot.  Adding or
  // deleting an entry moves entries of its own block only, and hands one
  // entry on to, or takes one back from, each block after it, where that
  // changes the block's head and one slot; with 16368 entries an add moves
  // a few kilobytes where one array would move on average 128 KiB.  While
  // every head is 0 (after loading, until an add or a delete turns a
  // block) the entries lie in order from Flat().
  class Entries {
  public:
    static constexpr size_t kBlock = 256;
    static constexpr size_t kMostBlocks = 64;

    Entries() = default;
    ~Entries() { std::free(FSlots); }
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;

    size_t size() const { return FCount; }
    Item& operator[](size_t I) { return FSlots[Slot(I)]; }
    const Item& operator[](size_t I) const { return FSlots[Slot(I)]; }
    // Changes whenever an entry is added, deleted or moved, and never comes
    // back to a value it had (swap moves both lists' on).
    uint64_t Version() const { return FVersion; }
    // Whether every entry came through Appended() since the last clear().
    bool AppendedOnly() const { return FAppendedOnly; }
    // Room for N entries (at most kBlock * kMostBlocks) without growing.
    void reserve(size_t N) {
      if (N > FCap) Grow(N);
    }
    // Each may raise (no memory) before anything changes.
    void push_back(const Item& It) {
      if (FCount == FCap) Grow(FCap * 2);
      FSlots[Slot(FCount)] = It;
      ++FCount;
      ++FVersion;
      FAppendedOnly = false;
    }
    // Where an entry appended goes, while the blocks are straight and have
    // room, else nullptr; Appended() then counts it.
    Item* FlatEnd() { return !FTurned && FCount < FCap ? FSlots + FCount : nullptr; }
    void Appended() {
      ++FCount;
      ++FVersion;
    }
    // The slots FlatEnd() gives one after another, and the count of them.
    size_t FlatRoom() const { return FTurned ? 0 : FCap - FCount; }
    void AppendedMany(size_t N) {
      FCount += N;
      FVersion += N;
    }
    void insert(size_t Index, const Item& It);
    void erase(size_t Index);
    void clear() {
      FCount = 0;
      ++FVersion;
      FAppendedOnly = true;
      std::memset(FHeads, 0, sizeof FHeads);
      FTurned = false;
    }
    void swap(Entries& Other) noexcept {
      std::swap(FSlots, Other.FSlots);
      std::swap(FCap, Other.FCap);
      std::swap(FCount, Other.FCount);
      std::swap(FHeads, Other.FHeads);
      std::swap(FTurned, Other.FTurned);
      ++FVersion;
      ++Other.FVersion;
      FAppendedOnly = Other.FAppendedOnly = false;
    }
    // Whether some block does not begin at its first slot.
    bool Turned() const { return FTurned; }
    // Every block made to begin at its first slot.
    void Straighten();
    // The entries in order; only while !Turned().  (Through it they may be
    // moved.)
    Item* Flat() {
      ++FVersion;
      FAppendedOnly = false;
      return FSlots;
    }
    const Item* Flat() const { return FSlots; }

  private:
    size_t Slot(size_t I) const {
      if (!FTurned) return I;
      const size_t B = I / kBlock;
      return B * kBlock + ((FHeads[B] + I) & (kBlock - 1));
    }
    void Grow(size_t N);
    static void ShiftUp(Item* Base, size_t Head, size_t From, size_t To);
    static void ShiftDown(Item* Base, size_t Head, size_t From, size_t To);

    Item* FSlots = nullptr;  // FCap slots, in whole blocks
    size_t FCap = 0;
    size_t FCount = 0;
    uint8_t FHeads[kMostBlocks] = {};  // the slot each block begins at
    bool FTurned = false;
    uint64_t FVersion = 0;
    bool FAppendedOnly = true;
  };
  struct Probe;

  // A list looked up many times without a change gets a hash table of its
  // entries, so that finding a key it holds takes a probe or two instead of
  // a binary search; a key it does not hold is still searched for, to tell
  // where it would go.  Made after a sixteenth as many finds as there are
  // entries since the last change (at least 64), so that making it costs no
  // more than those finds took.
  //
  // A slot holds all a find needs without reading the entries: 16 bits of
  // the key's hash, the key's record, the entry's position and its object's
  // extent.  A find that misses in the caches then waits for memory twice,
  // for the slot and for the record (with the extent's bytes, asked for as
  // soon as the slot is read), where going through the entries waited four
  // times (slot, entry, record, the bytes).  A probe reads a record only
  // when the tags agree.  The hash is of the key's bytes folded to lower
  // case, so that a find the table answers weighs nothing.
  //
  // An add or a delete after the table is made puts its slot in or takes it
  // out and moves the positions after it, when the table has been used since
  // the last such edit; otherwise (a run of edits) the table goes, to be
  // made again.  A change of an object's extent is told to the table
  // (ExtentChanged, PutObject).
  struct LookupSlot {
    uint64_t RecTag;  // the record's address (low 48 bits), the hash's top 16; 0 empty, kGone deleted
    int32_t Offset;   // the object's extent
    uint16_t Size;
    uint16_t Position;  // of the entry
  };
  static_assert(sizeof(LookupSlot) == 16, "four slots to a cache line");
  static constexpr uint64_t kRecBits = (uint64_t{1} << 48) - 1;
  static constexpr uint64_t kGone = 1;  // no record lies at address 1
  struct Lookup {
    LookupSlot* Slots = nullptr;  // Size of them, or none
    size_t Size = 0;
    size_t Used = 0;                  // slots holding an entry or kGone
    uint64_t Version = ~uint64_t{0};  // of the entries it was made, kept or counted for
    uint32_t Finds = 0;               // since then
    bool Made = false;
    // The entry the table found last, valid while the version is the list's.
    uint64_t FoundVersion = ~uint64_t{0};
    int FoundPosition = -1;
    const void* FoundRec = nullptr;
    TExtent FoundExtent;
  };
  // Of the key's bytes folded to lower case: equal keys hash alike.
  static uint64_t HashOf(std::string_view Text);
  static bool SameKey(std::string_view A, std::string_view B);
  static size_t HomeIn(uint64_t Hash, size_t Size) { return static_cast<size_t>(((Hash & 0xFFFFFFFFu) * Size) >> 32); }
  size_t HomeOf(uint64_t Hash) const { return HomeIn(Hash, FLookup.Size); }
  void MakeLookup() const;
  void DropLookup() const;
  bool FindInLookup(std::string_view S, int& Index, const unsigned char* Base, size_t Limit) const;
  LookupSlot* SlotOf(const KeyRec* R) const;
  // Whether an add or delete now keeps the table (else it is dropped).
  bool KeepLookup() const;
  void LookupInserted(int Index, const KeyRec* R);
  void LookupDeleted(int Index, LookupSlot* Slot);

  // Bytes of a key record of Len text bytes (and its zero) carved from the
  // block, whole 8 bytes so that the next one is aligned.
  static constexpr size_t CarvedBytes(size_t Len) {
    return (offsetof(KeyRec, Bytes) + Len + 1 + alignof(KeyRec) - 1) & ~(alignof(KeyRec) - 1);
  }
  KeyRec* NewRec(std::string_view S, TObject* AObject, uint64_t Prefix2);
  // A loaded key's record in the block, and how it stands to its neighbour
  // (see AppendLoaded).
  static void FillLoaded(KeyRec* R, std::string_view S, TObject* AObject, uint64_t Prefix2);
  // Both prefixes of a key as one number: numbers that differ order their
  // keys, the first prefix deciding, else the second.
  static unsigned __int128 BothPrefixes(uint64_t Prefix, uint64_t Prefix2) {
    return (static_cast<unsigned __int128>(Prefix) << 64) | Prefix2;
  }
  static unsigned __int128 BothPrefixes(const Item& It) { return BothPrefixes(It.Prefix, It.Rec->Prefix2); }
  static int CompareLoaded(unsigned __int128 A, const KeyRec* ARec, unsigned __int128 B, std::string_view BText);
  static KeyRec* CopyRec(const KeyRec* R, TObject* AObject);
  void FreeRec(KeyRec* R);
  static int CompareItems(const Item& A, const Item& B);
  static int CompareProbe(const Item& A, const Probe& P);
  void CheckIndex(int Index) const;
  [[noreturn]] void RefuseAppend() const;
  void InsertItem(int Index, const Item& It);
  void Sort();

  Entries FItems;
  char* FBlock = nullptr;  // records carved by ReserveTextRoom's block
  size_t FBlockSize = 0;
  size_t FBlockUsed = 0;
  size_t FBlockLive = 0;    // records in the block not yet freed
  size_t FBlockCarved = 0;  // objects carved from the block not yet given back
  bool FSorted = false;
  bool FFoundDescending = false;
  // While every entry came through Appended() (the entries tell), these
  // tell whether two neighbours were seen rising, or falling.
  bool FNotDescending = false;
  bool FNotAscending = false;
  TDuplicates FDuplicates = dupIgnore;
  mutable Lookup FLookup;
};


// An index being opened comes through a run of appends (TAppendRun) while
// the room reserved for it lasts, and this way after: the record is carved
// from the block while it has room, its text copied as FillLoaded copies it
// (S allows that), and the neighbours' order followed as the run follows it.
inline void TStringList::AppendLoaded(std::string_view S, TObject* AObject) {
  const size_t N = FItems.size();
  if (FSorted || N >= static_cast<size_t>(MaxListSize)) RefuseAppend();
  uint64_t P1, P2;
  KeyOrder::Prefixes16(reinterpret_cast<const unsigned char*>(S.data()), S.size(), P1, P2);
  const size_t Need = CarvedBytes(S.size());
  KeyRec* R;
  if (FBlockSize - FBlockUsed >= Need) {
    R = reinterpret_cast<KeyRec*>(FBlock + FBlockUsed);
    FBlockUsed += Need;
    ++FBlockLive;
    FillLoaded(R, S, AObject, P2);
  } else {
    R = NewRec(S, AObject, P2);
  }
  Item* const At = FItems.FlatEnd();
  if (At) {
    *At = Item{P1, R};
    FItems.Appended();
  } else {
    try {
      FItems.push_back(Item{P1, R});
    } catch (...) {
      FreeRec(R);
      throw;
    }
  }
  if (N == 0) {
    FNotDescending = FNotAscending = false;
  } else if (FItems.AppendedOnly()) {
    const Item& Prev = At ? At[-1] : FItems[N - 1];
    const int C = CompareLoaded(BothPrefixes(Prev), Prev.Rec, BothPrefixes(P1, P2), S);
    FNotDescending |= C < 0;
    FNotAscending |= C > 0;
  }
}

// Kept free of branches a varying key length would make the processor
// guess wrong: the text is copied 32 bytes at once whatever its length, then
// 16 at a time (the block has room for that past its end).
__attribute__((always_inline)) inline void TStringList::FillLoaded(KeyRec* R, std::string_view S, TObject* AObject,
                                                                   uint64_t Prefix2) {
  R->Object = AObject;
  R->Prefix2 = Prefix2;
  R->Len = static_cast<uint32_t>(S.size());
  std::memcpy(R->Bytes, S.data(), 16);
  std::memcpy(R->Bytes + 16, S.data() + 16, 16);
  if (__builtin_expect(S.size() > 32, 0))
    for (size_t I = 32; I < S.size(); I += 16) std::memcpy(R->Bytes + I, S.data() + I, 16);
}

// <0, 0, >0 as the key of prefixes A and record ARec sorts before, as, or
// after the key of prefixes B and text BText.
__attribute__((always_inline)) inline int TStringList::CompareLoaded(unsigned __int128 A, const KeyRec* ARec,
                                                                     unsigned __int128 B, std::string_view BText) {
  // In this form the compiler tells the two ways without a branch; with a
  // test of A != B first, opening was slower.
  const int C = A < B ? -1 : A > B ? 1 : 0;
  return C != 0 ? C : KeyOrder::CompareFrom(ARec->Text(), BText, 16);
}

class TStringList::TAppendRun {
public:
  TAppendRun(TStringList& List, size_t ObjectBytes);
  ~TAppendRun() { End(); }
  TAppendRun(const TAppendRun&) = delete;
  TAppendRun& operator=(const TAppendRun&) = delete;

  // Room for the object of an entry of Len text bytes, or nullptr when the
  // run has no room for that entry (then nothing has changed, and the
  // entry goes to the list in another way, after End).
  void* ObjectRoom(size_t Len);
  // Appends S with AObject, made in the room just given for S.  S must be
  // followed by at least 32 bytes that may be read.
  void Append(std::string_view S, TObject* AObject);
  // Whether the run has room for Entries more entries that take Bytes at
  // most together (an entry of a text of L bytes takes the object's bytes
  // and L + 28 at most).
  bool HasRoom(size_t Entries, size_t Bytes) const {
    return static_cast<size_t>(FSlotsEnd - FSlots) >= Entries && static_cast<size_t>(FBlockEnd - FCur) >= Bytes;
  }
  // Appends the entries Next gives, as Append would one by one, for as
  // long as it gives them; the run must have room for all of them
  // (HasRoom).  Next(Room, S) makes an entry's object in Room and returns
  // it, with S set to the entry's text (followed by at least 32 bytes that
  // may be read), or returns nullptr when there are no more.  What Next
  // raises ends the run's appends, the entries before it kept.
  template <class NextEntry>
  void AppendEach(NextEntry&& Next);
  void End();

private:
  enum : uint8_t { kNotDescending = 1, kNotAscending = 2, kFollowing = 4 };
  // An append's work on the run's state in Cur, Slots and Order, Prev
  // holding the prefixes of the entry before (when Order has kFollowing):
  // the record of S and Object (made at Cur) at Cur + ObjectBytes, the entry
  // at Slots, how it stands to the one before in Order.
  static void Put(char*& Cur, Item*& Slots, uint8_t& Order, unsigned __int128& Prev, size_t ObjectBytes,
                  std::string_view S, TObject* Object);

  TStringList* FList;
  size_t FObjectBytes;
  char* FCur = nullptr;  // the next record's place in the block
  char* FBlockEnd = nullptr;
  Item* FSlots = nullptr;     // where the next entry goes
  Item* FSlotsEnd = nullptr;  // the first slot past the run's room
  Item* FFirst = nullptr;     // the run's first slot
  uint8_t FOrder = 0;
};

inline TStringList::TAppendRun::TAppendRun(TStringList& List, size_t ObjectBytes)
    : FList(&List), FObjectBytes(ObjectBytes) {
  const size_t N = List.FItems.size();
  if (List.FSorted || !List.FItems.AppendedOnly() || !List.FBlock || N >= static_cast<size_t>(MaxListSize)) return;
  FFirst = FSlots = List.FItems.FlatEnd();
  if (!FSlots) return;
  FSlotsEnd = FSlots + std::min(List.FItems.FlatRoom(), static_cast<size_t>(MaxListSize) - N);
  FCur = List.FBlock + List.FBlockUsed;
  FBlockEnd = List.FBlock + List.FBlockSize;
  if (N > 0)
    FOrder = static_cast<uint8_t>(kFollowing | (List.FNotDescending ? kNotDescending : 0) |
                                  (List.FNotAscending ? kNotAscending : 0));
}

__attribute__((always_inline)) inline void* TStringList::TAppendRun::ObjectRoom(size_t Len) {
  if (FSlots == FSlotsEnd || static_cast<size_t>(FBlockEnd - FCur) < FObjectBytes + CarvedBytes(Len)) return nullptr;
  return FCur;
}

__attribute__((always_inline)) inline void TStringList::TAppendRun::Put(char*& Cur, Item*& Slots, uint8_t& Order,
                                                                        unsigned __int128& Prev, size_t ObjectBytes,
                                                                        std::string_view S, TObject* Object) {
  uint64_t P1, P2;
  KeyOrder::Prefixes16(reinterpret_cast<const unsigned char*>(S.data()), S.size(), P1, P2);
  auto* R = reinterpret_cast<KeyRec*>(Cur + ObjectBytes);
  FillLoaded(R, S, Object, P2);
  Cur += ObjectBytes + CarvedBytes(S.size());
  const unsigned __int128 Key = BothPrefixes(P1, P2);
  if (Order & kFollowing) {
    const int C = CompareLoaded(Prev, Slots[-1].Rec, Key, S);
    Order |= static_cast<uint8_t>((C < 0 ? kNotDescending : 0) | (C > 0 ? kNotAscending : 0));
  }
  Order |= kFollowing;
  Prev = Key;
  *Slots++ = Item{P1, R};
}

// As AppendLoaded, with the list's state in the run (see there).
__attribute__((always_inline)) inline void TStringList::TAppendRun::Append(std::string_view S, TObject* AObject) {
  unsigned __int128 Prev = FOrder & kFollowing ? BothPrefixes(FSlots[-1]) : 0;
  Put(FCur, FSlots, FOrder, Prev, FObjectBytes, S, AObject);
}

// Append's work, with the run's state in plain values that the loop can
// keep in registers (as members, reached through the run, they were
// written back and read again for every entry),
// and the neighbour's prefixes carried from one entry to the next.
template <class NextEntry>
__attribute__((always_inline)) inline void TStringList::TAppendRun::AppendEach(NextEntry&& Next) {
  char* Cur = FCur;
  Item* Slots = FSlots;
  uint8_t Order = FOrder;
  unsigned __int128 Prev = Order & kFollowing ? BothPrefixes(Slots[-1]) : 0;
  const auto Keep = [&] {
    FCur = Cur;
    FSlots = Slots;
    FOrder = Order;
  };
  try {
    std::string_view S;
    while (TObject* Object = Next(static_cast<void*>(Cur), S)) Put(Cur, Slots, Order, Prev, FObjectBytes, S, Object);
  } catch (...) {
    Keep();
    throw;
  }
  Keep();
}

inline void TStringList::TAppendRun::End() {
  if (!FList) return;
  if (const size_t Added = static_cast<size_t>(FSlots - FFirst)) {
    FList->FBlockUsed = static_cast<size_t>(FCur - FList->FBlock);
    FList->FBlockLive += Added;
    FList->FBlockCarved += Added;
    FList->FItems.AppendedMany(Added);
    FList->FNotDescending = (FOrder & kNotDescending) != 0;
    FList->FNotAscending = (FOrder & kNotAscending) != 0;
  }
  FList = nullptr;
  FSlotsEnd = FSlots;
}

}  // namespace kvx
