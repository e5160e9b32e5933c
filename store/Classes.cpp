#include "Classes.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "KeyOrder.h"

namespace kvx {

std::string Format(std::string_view Template, std::string_view Arg) {
  std::string Out;
  Out.reserve(Template.size() + Arg.size());
  for (size_t I = 0; I < Template.size(); ++I) {
    if (Template[I] == '%' && I + 1 < Template.size()) {
      if (Template[I + 1] == 's') {
        Out.append(Arg);
        ++I;
        continue;
      }
      if (Template[I + 1] == '%') {
        Out.push_back('%');
        ++I;
        continue;
      }
    }
    Out.push_back(Template[I]);
  }
  return Out;
}

// ---------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Tell those who asked, then let go of them so they forget us too.
  while (!FFreeNotifies.empty()) {
    TComponent* C = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    C->RemoveFreeNotification(this);
    C->Notification(this, opRemove);
  }
  while (!FComponents.empty()) {
    TComponent* C = FComponents.back();
    RemoveComponent(C);
    delete C;
  }
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::SetDesigning(bool Value) { FState = Value ? (FState | csDesigning) : (FState & ~csDesigning); }

void TComponent::SetLoading(bool Value) { FState = Value ? (FState | csLoading) : (FState & ~csLoading); }

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
    FFreeNotifies.push_back(AComponent);
  if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
      AComponent->FFreeNotifies.end())
    AComponent->FFreeNotifies.push_back(this);
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::InsertComponent(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  auto It = std::find(FComponents.begin(), FComponents.end(), AComponent);
  if (It != FComponents.end()) FComponents.erase(It);
  AComponent->FOwner = nullptr;
  Notification(AComponent, opRemove);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  auto It = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent);
  if (It != FFreeNotifies.end()) FFreeNotifies.erase(It);
}

// ---------------------------------------------------------------------------
// TStringList

// A text being looked up, in the same shape as an entry.
struct TStringList::Probe {
  uint64_t Prefix;
  uint64_t Prefix2;
  std::string_view Text;
};

namespace {

[[noreturn]] void ListError(const char* Msg, int Index) {
  throw EListError(std::string(Msg) + " (" + std::to_string(Index) + ")");
}

}  // namespace

static_assert(TStringList::MaxListSize <= 256 * 64, "the blocks of a full list");

void TStringList::Entries::Grow(size_t N) {
  const size_t Want = std::min(std::max(N, kBlock) + kBlock - 1, kBlock * kMostBlocks) / kBlock * kBlock;
  if (Want <= FCap) throw std::length_error("too many entries");
  auto* Slots = static_cast<Item*>(std::malloc(Want * sizeof(Item)));
  if (!Slots) throw std::bad_alloc();
  const size_t Used = (FCount + kBlock - 1) / kBlock * kBlock;  // whole blocks: a ring may use any slot of its own
  if (Used > 0) std::memcpy(Slots, FSlots, Used * sizeof(Item));
  std::free(FSlots);
  FSlots = Slots;
  FCap = Want;
}

// Entries From to To - 1 of the ring at Base whose first is in slot Head,
// moved up one place (To is at most kBlock - 1), a stretch of slots at a time.
void TStringList::Entries::ShiftUp(Item* Base, size_t Head, size_t From, size_t To) {
  constexpr size_t M = kBlock - 1;
  for (size_t J = To; J > From;) {
    const size_t Dst = (Head + J) & M;
    if (Dst == 0) {
      Base[0] = Base[M];
      --J;
      continue;
    }
    const size_t N = std::min(J - From, Dst);
    std::memmove(Base + Dst - N + 1, Base + Dst - N, N * sizeof(Item));
    J -= N;
  }
}

// Entries From + 1 to To - 1 moved down one place, onto From.
void TStringList::Entries::ShiftDown(Item* Base, size_t Head, size_t From, size_t To) {
  constexpr size_t M = kBlock - 1;
  for (size_t J = From; J + 1 < To;) {
    const size_t Dst = (Head + J) & M;
    if (Dst == M) {
      Base[M] = Base[0];
      ++J;
      continue;
    }
    const size_t N = std::min(To - 1 - J, M - Dst);
    std::memmove(Base + Dst, Base + Dst + 1, N * sizeof(Item));
    J += N;
  }
}

void TStringList::Entries::insert(size_t Index, const Item& It) {
  constexpr size_t M = kBlock - 1;
  if (FCount == FCap) Grow(FCap * 2);
  const size_t Last = FCount / kBlock;  // the block the new end falls in: it has room
  size_t B = Index / kBlock;
  size_t K = Index % kBlock;
  Item Carry = It;
  if (B < Last) {
    // Block B is full: its last entry moves on and those from K up one.
    Item* Base = FSlots + B * kBlock;
    const size_t H = FHeads[B];
    const Item Out = Base[(H + M) & M];
    ShiftUp(Base, H, K, M);
    Base[(H + K) & M] = Carry;
    Carry = Out;
    // Each full block after it takes the entry handed on as its first, in
    // the slot of its last, which it hands on in turn.
    for (size_t C = B + 1; C < Last; ++C) {
      const auto Head = static_cast<uint8_t>(FHeads[C] - 1);
      std::swap(FSlots[C * kBlock + Head], Carry);
      FHeads[C] = Head;
    }
    FTurned = true;
    B = Last;
    K = 0;
  }
  Item* Base = FSlots + B * kBlock;
  const size_t H = FHeads[B];
  const size_t Have = FCount - B * kBlock;
  if (K == 0 && Have > 0) {
    FHeads[B] = static_cast<uint8_t>(H - 1);
    Base[(H + M) & M] = Carry;
    FTurned = true;
  } else {
    ShiftUp(Base, H, K, Have);
    Base[(H + K) & M] = Carry;
  }
  ++FCount;
  ++FVersion;
  FAppendedOnly = false;
}

void TStringList::Entries::erase(size_t Index) {
  constexpr size_t M = kBlock - 1;
  const size_t Last = (FCount - 1) / kBlock;  // the block of the last entry
  const size_t B = Index / kBlock;
  Item* Base = FSlots + B * kBlock;
  const size_t H = FHeads[B];
  const size_t End = B < Last ? kBlock : FCount - B * kBlock;
  ShiftDown(Base, H, Index % kBlock, End);
  if (B < Last) {
    // The place freed at the end of block B takes the first entry of the
    // next block, whose first slot is then its last place, freed in turn.
    Item* Hole = &Base[(H + M) & M];
    for (size_t C = B + 1; C <= Last; ++C) {
      const uint8_t Head = FHeads[C];
      Item& First = FSlots[C * kBlock + Head];
      *Hole = First;
      Hole = &First;
      FHeads[C] = static_cast<uint8_t>(Head + 1);
    }
    FTurned = true;
  }
  --FCount;
  ++FVersion;
  FAppendedOnly = false;
}

void TStringList::Entries::Straighten() {
  if (!FTurned) return;
  for (size_t B = 0; B < kMostBlocks; ++B) {
    if (FHeads[B] == 0) continue;
    Item* Base = FSlots + B * kBlock;
    std::rotate(Base, Base + FHeads[B], Base + kBlock);
    FHeads[B] = 0;
  }
  FTurned = false;
}

TStringList::~TStringList() {
  std::free(FLookup.Slots);
  for (size_t I = 0; I < FItems.size(); ++I) FreeRec(FItems[I].Rec);
  std::free(FBlock);
}

void TStringList::ReserveTextRoom(size_t Bytes) {
  if (FBlockLive > 0 || FBlockCarved > 0) return;  // the block in use stays
  std::free(FBlock);
  FBlockSize = FBlockUsed = 0;
  // FillLoaded copies 32 bytes of a text at least, and in steps of 16: up
  // to 28 bytes past the last record.
  FBlock = static_cast<char*>(std::malloc(Bytes + 32));
  if (FBlock) FBlockSize = Bytes;
}


TStringList::KeyRec* TStringList::NewRec(std::string_view S, TObject* AObject, uint64_t Prefix2) {
  const size_t Bytes = offsetof(KeyRec, Bytes) + S.size() + 1;
  void* Mem;
  const size_t Aligned = CarvedBytes(S.size());
  if (FBlock && FBlockSize - FBlockUsed >= Aligned) {
    Mem = FBlock + FBlockUsed;
    FBlockUsed += Aligned;
    ++FBlockLive;
  } else {
    Mem = std::malloc(Bytes);
    if (!Mem) throw std::bad_alloc();
  }
  auto* R = static_cast<KeyRec*>(Mem);
  R->Object = AObject;
  R->Prefix2 = Prefix2;
  R->Len = static_cast<uint32_t>(S.size());
  if (!S.empty()) std::memcpy(R->Bytes, S.data(), S.size());
  return R;
}

TStringList::KeyRec* TStringList::CopyRec(const KeyRec* R, TObject* AObject) {
  const size_t Bytes = offsetof(KeyRec, Bytes) + R->Len + 1;
  void* Mem = std::malloc(Bytes);
  if (!Mem) throw std::bad_alloc();
  std::memcpy(Mem, R, Bytes);
  auto* Copy = static_cast<KeyRec*>(Mem);
  Copy->Object = AObject;
  return Copy;
}

void TStringList::FreeRec(KeyRec* R) {
  if (!InBlock(R)) {
    std::free(R);
    return;
  }
  if (--FBlockLive > 0 || FBlockCarved > 0) return;
  std::free(FBlock);
  FBlock = nullptr;
  FBlockSize = FBlockUsed = 0;
}

void TStringList::ReleaseCarved() {
  if (--FBlockCarved > 0 || FBlockLive > 0) return;
  std::free(FBlock);
  FBlock = nullptr;
  FBlockSize = FBlockUsed = 0;
}

// The prefixes decide most comparisons, the first in the list itself; equal
// ones mean that the first 16 bytes of the sort forms agree.
int TStringList::CompareItems(const Item& A, const Item& B) {
  if (A.Prefix != B.Prefix) return A.Prefix < B.Prefix ? -1 : 1;
  if (A.Rec->Prefix2 != B.Rec->Prefix2) return A.Rec->Prefix2 < B.Rec->Prefix2 ? -1 : 1;
  return KeyOrder::CompareFrom(A.Rec->Text(), B.Rec->Text(), 16);
}

int TStringList::CompareProbe(const Item& A, const Probe& P) {
  if (A.Prefix != P.Prefix) return A.Prefix < P.Prefix ? -1 : 1;
  if (A.Rec->Prefix2 != P.Prefix2) return A.Rec->Prefix2 < P.Prefix2 ? -1 : 1;
  return KeyOrder::CompareFrom(A.Rec->Text(), P.Text, 16);
}

void TStringList::CheckIndex(int Index) const {
  if (Index < 0 || Index >= Count()) ListError("List index out of bounds", Index);
}

std::string_view TStringList::View(int Index) const {
  CheckIndex(Index);
  return FItems[Index].Rec->Text();
}

TObject* TStringList::Objects(int Index) const {
  CheckIndex(Index);
  return FItems[Index].Rec->Object;
}

void TStringList::PutObject(int Index, TObject* AObject) {
  CheckIndex(Index);
  FItems[Index].Rec->Object = AObject;
  if (FLookup.Made) ExtentChanged(Index);
}

void TStringList::InsertItem(int Index, const Item& It) {
  if (Count() >= MaxListSize) {
    FreeRec(It.Rec);
    ListError("List capacity exceeded", Count());
  }
  const bool Keep = FSorted && KeepLookup();
  try {
    FItems.insert(static_cast<size_t>(Index), It);
  } catch (...) {
    FreeRec(It.Rec);
    throw;
  }
  if (Keep) LookupInserted(Index, It.Rec);
  else if (FLookup.Made) DropLookup();
}

int TStringList::AddObject(std::string_view S, TObject* AObject) {
  int Index = Count();
  if (FSorted) {
    if (Find(S, Index)) {
      if (FDuplicates == dupIgnore) return Index;
      if (FDuplicates == dupError) throw EListError("Duplicate string");
      // dupAccept: after the equal entries already present
      while (Index < Count() && KeyOrder::Compare(View(Index), S) == 0) ++Index;
    }
  } else {
    // At the end: no entry moves.
    if (Count() >= MaxListSize) ListError("List capacity exceeded", Count());
    uint64_t P1, P2;
    KeyOrder::Prefixes(S, P1, P2);
    KeyRec* R = NewRec(S, AObject, P2);
    try {
      FItems.push_back(Item{P1, R});
    } catch (...) {
      FreeRec(R);
      throw;
    }
    return Index;
  }
  uint64_t P1, P2;
  KeyOrder::Prefixes(S, P1, P2);
  KeyRec* R = NewRec(S, AObject, P2);
  InsertItem(Index, Item{P1, R});
  return Index;
}

void TStringList::RefuseAppend() const {
  if (FSorted) throw EListError("Operation not allowed on sorted list");
  ListError("List capacity exceeded", Count());
}

void TStringList::InsertFound(int Index, std::string_view S, TObject* AObject) {
  if (!FSorted) throw EListError("InsertFound needs a sorted list");
  if (Index < 0 || Index > Count()) ListError("List index out of bounds", Index);
  uint64_t P1, P2;
  KeyOrder::Prefixes(S, P1, P2);
  KeyRec* R = NewRec(S, AObject, P2);
  InsertItem(Index, Item{P1, R});
}

void TStringList::InsertObject(int Index, std::string_view S, TObject* AObject) {
  if (FSorted) throw EListError("Operation not allowed on sorted list");
  if (Index < 0 || Index > Count()) ListError("List index out of bounds", Index);
  if (Count() >= MaxListSize) ListError("List capacity exceeded", Count());
  uint64_t P1, P2;
  KeyOrder::Prefixes(S, P1, P2);
  KeyRec* R = NewRec(S, AObject, P2);
  InsertItem(Index, Item{P1, R});
}

void TStringList::AppendFrom(const TStringList& Source, int Index) {
  Source.CheckIndex(Index);
  if (FSorted) throw EListError("Operation not allowed on sorted list");
  if (Count() >= MaxListSize) ListError("List capacity exceeded", Count());
  const Item& From = Source.FItems[Index];
  InsertItem(Count(), Item{From.Prefix, CopyRec(From.Rec, nullptr)});
}

void TStringList::Delete(int Index) {
  CheckIndex(Index);
  KeyRec* const R = FItems[Index].Rec;
  LookupSlot* const Slot = KeepLookup() ? SlotOf(R) : nullptr;  // found while the table is the list's
  FItems.erase(static_cast<size_t>(Index));
  if (Slot && Slot->Position == Index) LookupDeleted(Index, Slot);
  else if (FLookup.Made) DropLookup();
  FreeRec(R);
}

void TStringList::Clear() {
  // Records carved from the block belong to entries of this list: when
  // every entry has one, the block goes at once.
  if (FBlock && FBlockLive == FItems.size() && FBlockCarved == 0) {
    std::free(FBlock);
    FBlock = nullptr;
    FBlockSize = FBlockUsed = FBlockLive = 0;
  } else {
    for (size_t I = 0; I < FItems.size(); ++I) FreeRec(FItems[I].Rec);
  }
  FItems.clear();
  DropLookup();
}

namespace {

// Letter case folded in 8 bytes of a key, as KeyOrder::Fold does each byte.
__attribute__((always_inline)) inline uint64_t FoldWord(uint64_t W) {
  constexpr uint64_t Ones = 0x0101010101010101u;
  constexpr uint64_t High = Ones * 0x80;
  if ((W & High) != 0) {
    uint64_t Out = 0;
    for (int I = 0; I < 64; I += 8) Out |= uint64_t{KeyOrder::Fold(static_cast<uint8_t>(W >> I))} << I;
    return Out;
  }
  // All ASCII: 'A' to 'Z' get 0x20.
  const uint64_t FromA = W + Ones * (0x80 - 'A');
  const uint64_t PastZ = W + Ones * (0x80 - 'Z' - 1);
  return W | ((FromA & ~PastZ & High) >> 2);
}

uint64_t Mix(uint64_t H) {
  H ^= H >> 32;
  H *= 0xD6E8FEB86659FD93u;
  H ^= H >> 32;
  return H;
}

}  // namespace

// Keys that are equal in key order are the same bytes once folded to lower
// case, and of the same length.
namespace {

// The bytes of Text from From to its end (fewer than 8) as the low bytes of
// a word, the rest zero.  A text of 8 bytes or more gives them from its last
// 8 bytes, shifted: one load where copying a varying length calls memcpy.
__attribute__((always_inline)) inline uint64_t TailWord(std::string_view Text, size_t From) {
  uint64_t W = 0;
  if (Text.size() >= 8) {
    std::memcpy(&W, Text.data() + Text.size() - 8, 8);
    return W >> (8 * (8 - (Text.size() - From)));
  }
  std::memcpy(&W, Text.data() + From, Text.size() - From);
  return W;
}

}  // namespace

// One multiplication a word, and the whole mixed once at the end.
uint64_t TStringList::HashOf(std::string_view Text) {
  constexpr uint64_t K = 0x9E3779B97F4A7C15u;
  uint64_t H = (Text.size() + 1) * K;
  size_t I = 0;
  for (; I + 8 <= Text.size(); I += 8) {
    uint64_t W;
    std::memcpy(&W, Text.data() + I, 8);
    H = (H ^ FoldWord(W)) * K;
  }
  if (I < Text.size()) H = (H ^ FoldWord(TailWord(Text, I))) * K;
  return Mix(H);
}

// Whether A and B are one key: equal once folded to lower case.
bool TStringList::SameKey(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  size_t I = 0;
  for (; I + 8 <= A.size(); I += 8) {
    uint64_t X, Y;
    std::memcpy(&X, A.data() + I, 8);
    std::memcpy(&Y, B.data() + I, 8);
    if (X != Y && FoldWord(X) != FoldWord(Y)) return false;
  }
  if (I == A.size()) return true;
  const uint64_t X = TailWord(A, I), Y = TailWord(B, I);
  return X == Y || FoldWord(X) == FoldWord(Y);
}

static_assert(TStringList::MaxListSize < 0xFFFF, "a position in 16 bits");

TStringList::TExtent TStringList::ExtentOf(const TObject*) const { return {}; }

// Slots for this many entries: at most four in five slots taken, so that a
// probe for a key the table holds reads about three slots, mostly of one
// cache line (20 bytes a key at 16368 keys).
namespace {
constexpr size_t LookupSlotsFor(size_t Entries) { return (Entries * 5 / 4 + 64 + 3) / 4 * 4; }
}  // namespace

void TStringList::DropLookup() const {
  std::free(FLookup.Slots);
  FLookup.Slots = nullptr;
  FLookup.Size = FLookup.Used = 0;
  FLookup.Made = false;
  FLookup.FoundVersion = ~uint64_t{0};
}

// Raises std::bad_alloc, or makes no table for a record whose address does
// not fit a slot (the list is then searched as before).
void TStringList::MakeLookup() const {
  DropLookup();
  const size_t Size = LookupSlotsFor(FItems.size());
  auto* Slots = static_cast<LookupSlot*>(std::calloc(Size, sizeof(LookupSlot)));
  if (!Slots) throw std::bad_alloc();
  FLookup.Slots = Slots;
  FLookup.Size = Size;
  // The slots are taken at random all over the table: each entry's home is
  // asked of memory some entries ahead of its turn, so that the waits for
  // them overlap (most of the making was waiting for them).
  constexpr size_t kAhead = 16;
  uint64_t Ahead[kAhead];
  const size_t N = FItems.size();
  for (size_t I = 0; I < N + kAhead; ++I) {
    const auto Ask = [&] {
      if (I >= N) return;
      const uint64_t H = HashOf(FItems[I].Rec->Text());
      Ahead[I % kAhead] = H;
      __builtin_prefetch(&Slots[HomeOf(H)], 1);
    };
    if (I < kAhead) {
      Ask();
      continue;
    }
    const size_t J = I - kAhead;
    const KeyRec* R = FItems[J].Rec;
    const auto Address = reinterpret_cast<uintptr_t>(R);
    if (Address > kRecBits) {
      DropLookup();
      return;
    }
    const uint64_t H = Ahead[J % kAhead];
    // Of equal entries (an unsorted list may have kept some) the first goes
    // in first, nearer to their common home slot, so a probe meets it first,
    // as the binary search finds it.
    size_t At = HomeOf(H);
    while (Slots[At].RecTag != 0)
      if (++At == Size) At = 0;
    const TExtent E = ExtentOf(R->Object);
    Slots[At] = LookupSlot{(H & ~kRecBits) | Address, E.Offset, E.Size, static_cast<uint16_t>(J)};
    Ask();  // in the place of the hash just used
  }
  FLookup.Used = FItems.size();
  FLookup.Made = true;
}

bool TStringList::FindInLookup(std::string_view S, int& Index, const unsigned char* Base, size_t Limit) const {
  const uint64_t H = HashOf(S);
  const uint64_t Tag = H & ~kRecBits;
  const LookupSlot* const Slots = FLookup.Slots;
  const size_t Size = FLookup.Size;
  for (size_t At = HomeOf(H);; At = At + 1 == Size ? 0 : At + 1) {
    const LookupSlot& L = Slots[At];
    if (L.RecTag == 0) return false;
    if ((L.RecTag & ~kRecBits) != Tag || (L.RecTag & kRecBits) == kGone) continue;
    // The bytes the entry names are asked for now, every cache line of them
    // (of their first 2 KiB), so that memory fetches them all at once while
    // the key is read and compared and the caller makes room for them.
    if (Base && L.Size > 0 && static_cast<uint64_t>(static_cast<uint32_t>(L.Offset)) + L.Size <= Limit) {
      const uintptr_t From = reinterpret_cast<uintptr_t>(Base) + static_cast<uint32_t>(L.Offset);
      const uintptr_t To = From + std::min<size_t>(L.Size, 2048);
      for (uintptr_t P = From & ~uintptr_t{63}; P < To; P += 64) __builtin_prefetch(reinterpret_cast<const void*>(P));
    }
    const auto* R = reinterpret_cast<const KeyRec*>(L.RecTag & kRecBits);
    if (SameKey(R->Text(), S)) {
      Index = L.Position;
      FLookup.FoundVersion = FItems.Version();
      FLookup.FoundPosition = L.Position;
      FLookup.FoundRec = R;
      FLookup.FoundExtent = TExtent{L.Offset, L.Size};
      return true;
    }
  }
}

void TStringList::AskForSlot(const TLookupHint& Hint, std::string_view S) {
  if (Hint.Size == 0) return;
  // A hint to the processor only: the address may be of a table since freed.
  __builtin_prefetch(reinterpret_cast<const void*>(Hint.Slots + HomeIn(HashOf(S), Hint.Size) * sizeof(LookupSlot)));
}

// The slot of the entry whose record is R, or nullptr (no table).
TStringList::LookupSlot* TStringList::SlotOf(const KeyRec* R) const {
  if (!LookupMade()) return nullptr;
  const uint64_t H = HashOf(R->Text());
  const uint64_t Want = (H & ~kRecBits) | reinterpret_cast<uintptr_t>(R);
  for (size_t At = HomeOf(H);; At = At + 1 == FLookup.Size ? 0 : At + 1) {
    LookupSlot& L = FLookup.Slots[At];
    if (L.RecTag == Want) return &L;
    if (L.RecTag == 0) return nullptr;  // not there: a table that went wrong is not used
  }
}

// An edit moves the positions of every slot, a pass over the table: worth
// it when the table has been used since the last edit about as many times
// as a pass takes finds, else (a run of edits) the table goes and is made
// again once finds come without edits.
bool TStringList::KeepLookup() const { return LookupMade() && size_t{FLookup.Finds} * 256 >= FItems.size(); }

// After the entry of record R went in at Index; the version is the new one.
void TStringList::LookupInserted(int Index, const KeyRec* R) {
  const auto Address = reinterpret_cast<uintptr_t>(R);
  if (Address > kRecBits || (FLookup.Used + 1) * 10 > FLookup.Size * 9) {
    DropLookup();
    return;
  }
  const uint64_t H = HashOf(R->Text());
  const uint64_t Tag = H & ~kRecBits;
  LookupSlot* const Slots = FLookup.Slots;
  const size_t Size = FLookup.Size;
  // To the first empty slot, to be sure that no equal key is there (a list
  // that takes duplicates: their order is the binary search's to tell).
  size_t Free = Size;
  size_t At = HomeOf(H);
  for (; Slots[At].RecTag != 0; At = At + 1 == Size ? 0 : At + 1) {
    const uint64_t Bits = Slots[At].RecTag & kRecBits;
    if (Bits == kGone) {
      if (Free == Size) Free = At;
      continue;
    }
    if ((Slots[At].RecTag & ~kRecBits) == Tag && SameKey(reinterpret_cast<const KeyRec*>(Bits)->Text(), R->Text())) {
      DropLookup();
      return;
    }
  }
  if (Free == Size) {
    Free = At;
    ++FLookup.Used;
  }
  const auto P = static_cast<uint16_t>(Index);
  for (size_t I = 0; I < Size; ++I)
    Slots[I].Position = static_cast<uint16_t>(Slots[I].Position + (Slots[I].Position >= P));
  const TExtent E = ExtentOf(R->Object);
  Slots[Free] = LookupSlot{Tag | Address, E.Offset, E.Size, P};
  FLookup.Version = FItems.Version();
  FLookup.Finds = 0;
}

// After the entry of Slot went from Index.
void TStringList::LookupDeleted(int Index, LookupSlot* Slot) {
  Slot->RecTag = kGone;
  const auto P = static_cast<uint16_t>(Index);
  LookupSlot* const Slots = FLookup.Slots;
  for (size_t I = 0; I < FLookup.Size; ++I)
    Slots[I].Position = static_cast<uint16_t>(Slots[I].Position - (Slots[I].Position > P));
  FLookup.Version = FItems.Version();
  FLookup.Finds = 0;
}

void TStringList::ExtentChanged(int Index) {
  CheckIndex(Index);
  const KeyRec* R = FItems[Index].Rec;
  const TExtent E = ExtentOf(R->Object);
  if (LookupSlot* L = SlotOf(R)) {
    L->Offset = E.Offset;
    L->Size = E.Size;
  } else if (LookupMade()) {
    DropLookup();
  }
  if (FLookup.FoundRec == R) FLookup.FoundExtent = E;
}

bool TStringList::Find(std::string_view S, int& Index) const { return Find(S, Index, nullptr, 0); }

bool TStringList::Find(std::string_view S, int& Index, const unsigned char* Base, size_t Limit) const {
  if (!FSorted) throw EListError("Find needs a sorted list");
  if (FLookup.Version != FItems.Version()) {
    if (FLookup.Made) DropLookup();
    FLookup.Version = FItems.Version();
    FLookup.Finds = 0;
  }
  if (FLookup.Finds != UINT32_MAX) ++FLookup.Finds;
  if (!FLookup.Made && FItems.size() >= 256 && FLookup.Finds >= std::max<size_t>(64, FItems.size() / 16)) {
    try {
      MakeLookup();
    } catch (const std::bad_alloc&) {
      FLookup.Finds = 0;  // searched as before
    }
  }
  if (FLookup.Made && FindInLookup(S, Index, Base, Limit)) return true;
  Probe P;
  KeyOrder::Prefixes(S, P.Prefix, P.Prefix2);
  P.Text = S;
  // The entry the search ends at was compared last when Hi moved to it:
  // that comparison tells whether it is S.
  int Lo = 0, Hi = Count(), AtHi = 1;
  auto Search = [&](const auto& Entry) {
    while (Lo < Hi) {
      const int Mid = Lo + (Hi - Lo) / 2;
      const int C = CompareProbe(Entry[Mid], P);
      if (C < 0) {
        Lo = Mid + 1;
      } else {
        Hi = Mid;
        AtHi = C;
      }
    }
  };
  // Straight blocks are one array: no block's head need be looked up.
  if (FItems.Turned()) Search(FItems);
  else Search(FItems.Flat());
  Index = Lo;
  return Lo < Count() && AtHi == 0;
}

int TStringList::IndexOf(std::string_view S) const {
  if (FSorted) {
    int Index;
    return Find(S, Index) ? Index : -1;
  }
  for (int I = 0; I < Count(); ++I)
    if (KeyOrder::Compare(FItems[I].Rec->Text(), S) == 0) return I;
  return -1;
}

void TStringList::SetSorted(bool Value) {
  if (Value && !FSorted) Sort();
  FSorted = Value;
}

// Sorts once.  An index file is usually written in descending or ascending
// key order, so a list that already is in order (or in reverse) costs one
// pass instead of a sort.
void TStringList::Sort() {
  auto Less = [](const Item& A, const Item& B) { return CompareItems(A, B) < 0; };
  auto Greater = [](const Item& A, const Item& B) { return CompareItems(A, B) > 0; };
  const bool Followed = FItems.AppendedOnly();
  FItems.Straighten();
  Item* const First = FItems.Flat();
  Item* const End = First + FItems.size();
  FFoundDescending = Followed ? !FNotDescending : std::is_sorted(First, End, Greater);
  if (FFoundDescending) {
    std::reverse(First, End);
    return;
  }
  if (Followed ? !FNotAscending : std::is_sorted(First, End, Less)) return;
  std::sort(First, End, Less);
}

void TStringList::Assign(const TStringList& Source) {
  if (&Source == this) return;
  Entries Copy;
  Copy.reserve(Source.FItems.size());
  try {
    for (size_t I = 0; I < Source.FItems.size(); ++I) {
      const Item& It = Source.FItems[I];
      KeyRec* R = CopyRec(It.Rec, It.Rec->Object);
      Copy.push_back(Item{It.Prefix, R});  // room reserved: does not raise
    }
  } catch (...) {
    for (size_t I = 0; I < Copy.size(); ++I) FreeRec(Copy[I].Rec);
    throw;
  }
  Clear();
  FItems.swap(Copy);
  FSorted = Source.FSorted;
  FDuplicates = Source.FDuplicates;
}

}  // namespace kvx
