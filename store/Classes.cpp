#include "Classes.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "KeyOrder.h"

namespace kvx {

std::string Format(std::string_view Template, std::string_view Arg) {
  std::string Out;
  Out.reserve(Template.size() + Arg.size());
  for (size_t I = 0; I < Template.size(); ++I) {
    if (Template[I] == '%' && I + 1 < Template.size()) {
      if (Template[I + 1] == 's') { Out.append(Arg); ++I; continue; }
      if (Template[I + 1] == '%') { Out.push_back('%'); ++I; continue; }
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

void TComponent::SetDesigning(bool Value) {
  FState = Value ? (FState | csDesigning) : (FState & ~csDesigning);
}

void TComponent::SetLoading(bool Value) {
  FState = Value ? (FState | csLoading) : (FState & ~csLoading);
}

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

TStringList::~TStringList() {
  for (Item& It : FItems) FreeRec(It.Rec);
  std::free(FBlock);
}

void TStringList::ReserveTextRoom(size_t Bytes) {
  if (FBlockLive > 0 || FBlockCarved > 0) return;  // the block in use stays
  std::free(FBlock);
  FBlockSize = FBlockUsed = 0;
  FBlock = static_cast<char*>(std::malloc(Bytes + 16));  // AppendLoaded copies 16 bytes at a time
  if (FBlock) FBlockSize = Bytes;
}


TStringList::KeyRec* TStringList::NewRec(std::string_view S, TObject* AObject, uint64_t Prefix2) {
  const size_t Bytes = offsetof(KeyRec, Bytes) + S.size() + 1;
  void* Mem;
  const size_t Aligned = (Bytes + alignof(KeyRec) - 1) & ~(alignof(KeyRec) - 1);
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
  if (!InBlock(R)) { std::free(R); return; }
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
}

void TStringList::InsertItem(int Index, const Item& It) {
  if (Count() >= MaxListSize) {
    FreeRec(It.Rec);
    ListError("List capacity exceeded", Count());
  }
  try {
    FItems.insert(FItems.begin() + Index, It);
  } catch (...) {
    FreeRec(It.Rec);
    throw;
  }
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
    FOrderFollowed = false;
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
  FOrderFollowed = false;
}

void TStringList::AppendFrom(const TStringList& Source, int Index) {
  Source.CheckIndex(Index);
  if (FSorted) throw EListError("Operation not allowed on sorted list");
  if (Count() >= MaxListSize) ListError("List capacity exceeded", Count());
  const Item& From = Source.FItems[Index];
  InsertItem(Count(), Item{From.Prefix, CopyRec(From.Rec, nullptr)});
  FOrderFollowed = false;
}

void TStringList::Delete(int Index) {
  CheckIndex(Index);
  FreeRec(FItems[Index].Rec);
  FItems.erase(FItems.begin() + Index);
  FOrderFollowed = false;
}

void TStringList::Clear() {
  // Records carved from the block belong to entries of this list: when
  // every entry has one, the block goes at once.
  if (FBlock && FBlockLive == FItems.size() && FBlockCarved == 0) {
    std::free(FBlock);
    FBlock = nullptr;
    FBlockSize = FBlockUsed = FBlockLive = 0;
  } else {
    for (Item& It : FItems) FreeRec(It.Rec);
  }
  FItems.clear();
  FOrderFollowed = false;
}

bool TStringList::Find(std::string_view S, int& Index) const {
  if (!FSorted) throw EListError("Find needs a sorted list");
  Probe P;
  KeyOrder::Prefixes(S, P.Prefix, P.Prefix2);
  P.Text = S;
  // The entry the search ends at was compared last when Hi moved to it:
  // that comparison tells whether it is S.
  int Lo = 0, Hi = Count(), AtHi = 1;
  while (Lo < Hi) {
    const int Mid = Lo + (Hi - Lo) / 2;
    const int C = CompareProbe(FItems[Mid], P);
    if (C < 0) {
      Lo = Mid + 1;
    } else {
      Hi = Mid;
      AtHi = C;
    }
  }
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
  const bool Followed = FOrderFollowed;
  FOrderFollowed = false;
  FFoundDescending = Followed ? !FNotDescending : std::is_sorted(FItems.begin(), FItems.end(), Greater);
  if (FFoundDescending) {
    std::reverse(FItems.begin(), FItems.end());
    return;
  }
  if (Followed ? !FNotAscending : std::is_sorted(FItems.begin(), FItems.end(), Less)) return;
  std::sort(FItems.begin(), FItems.end(), Less);
}

void TStringList::Assign(const TStringList& Source) {
  if (&Source == this) return;
  std::vector<Item> Copy;
  Copy.reserve(Source.FItems.size());
  try {
    for (const Item& It : Source.FItems) Copy.push_back(Item{It.Prefix, CopyRec(It.Rec, It.Rec->Object)});
  } catch (...) {
    for (Item& It : Copy) FreeRec(It.Rec);
    throw;
  }
  Clear();
  FItems.swap(Copy);
  FOrderFollowed = false;
  FSorted = Source.FSorted;
  FDuplicates = Source.FDuplicates;
}

}  // namespace kvx
