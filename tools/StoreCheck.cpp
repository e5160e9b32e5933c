/*
 * Tests the entries of a parsed index against the data file's length and against each other, and
 * measures how that file's bytes are used. The overlap test and the live byte count walk the same
 * list sorted by offset, which leaves out empty entries and those outside the file; the key test
 * and the other figures still take them in. Findings come back as sentences, in the order of the
 * tests.
 */
#include "StoreCheck.h"

#include <algorithm>

#include "KVX.h"
#include "KeyOrder.h"
#include "Quoting.h"

using namespace kvx;

namespace {

// Both ends are inclusive: offset 10 with size 4 gives "bytes 10 to 13".
std::string Range(int64_t Offset, int64_t Size) {
  if (Size == 1) return "byte " + std::to_string(Offset);
  return "bytes " + std::to_string(Offset) + " to " + std::to_string(Offset + Size - 1);
}

std::string ByteCount(int64_t N) { return std::to_string(N) + (N == 1 ? " byte" : " bytes"); }

std::string Entry(const TIndexFileEntry& E) {
  return "the entry of " + QuoteKey(E.Key) + " (index byte " + std::to_string(E.Position) + ")";
}

bool InsideData(const TIndexFileEntry& E, int64_t DataLength) {
  // The sum is made in 64 bits, so a large offset cannot wrap a narrower type. An end equal to
  // DataLength is still inside.
  return E.Offset >= 0 && int64_t{E.Offset} + E.Size <= DataLength;
}

// The entries that own bytes of the data file, by offset.
std::vector<const TIndexFileEntry*> ByOffset(const TIndexFile& Index, int64_t DataLength) {
  // These pointers lead into Index.Entries, so the list must not outlive Index.
  std::vector<const TIndexFileEntry*> Out;
  for (const TIndexFileEntry& E : Index.Entries)
    if (E.Size > 0 && InsideData(E, DataLength)) Out.push_back(&E);
  std::stable_sort(Out.begin(), Out.end(), [](auto* A, auto* B) { return A->Offset < B->Offset; });
  return Out;
}

}  // namespace

std::vector<std::string> CheckEntries(const TIndexFile& Index, int64_t DataLength) {
  std::vector<std::string> Problems;
  if (Index.Entries.size() > static_cast<size_t>(TKVX::MaxItems))
    Problems.push_back("the index holds " + std::to_string(Index.Entries.size()) + " entries; a store holds at most " +
                       std::to_string(TKVX::MaxItems));

  for (const TIndexFileEntry& E : Index.Entries) {
    if (E.Offset < 0) Problems.push_back(Entry(E) + " has the negative offset " + std::to_string(E.Offset));
    else if (!InsideData(E, DataLength))
      Problems.push_back(Entry(E) + " points past the end of the data file: " + Range(E.Offset, E.Size) +
                         ", but the data file is " + ByteCount(DataLength) + " long");
  }

  // Each entry is compared with the one reaching furthest among those
  // before it, so every entry that shares bytes is named at least once.
  const auto Sorted = ByOffset(Index, DataLength);
  // With bytes 0 to 99, 10 to 19 and 50 to 59, the third is held against the first; its neighbour
  // alone would not show the overlap.
  const TIndexFileEntry* Furthest = nullptr;
  for (const TIndexFileEntry* E : Sorted) {
    if (Furthest && E->Offset < int64_t{Furthest->Offset} + Furthest->Size)
      Problems.push_back(Entry(*Furthest) + " and " + Entry(*E) + " share bytes: " +
                         Range(Furthest->Offset, Furthest->Size) + " and " + Range(E->Offset, E->Size));
    if (!Furthest || int64_t{E->Offset} + E->Size > int64_t{Furthest->Offset} + Furthest->Size) Furthest = E;
  }

  std::vector<const TIndexFileEntry*> ByKey;
  for (const TIndexFileEntry& E : Index.Entries) ByKey.push_back(&E);
  // Equal keys must end up side by side for the run scan below; stable, so each run lists them in
  // index order.
  std::stable_sort(ByKey.begin(), ByKey.end(), [](auto* A, auto* B) { return KeyOrder::Compare(A->Key, B->Key) < 0; });
  for (size_t I = 0; I < ByKey.size();) {
    size_t J = I + 1;
    while (J < ByKey.size() && KeyOrder::Compare(ByKey[I]->Key, ByKey[J]->Key) == 0) ++J;
    if (J - I > 1) {
      std::string Where;
      for (size_t K = I; K < J; ++K)
        Where +=
            (K == I ? "" : ", ") + QuoteKey(ByKey[K]->Key) + " at index byte " + std::to_string(ByKey[K]->Position);
      Problems.push_back("the key " + QuoteKey(ByKey[I]->Key) + " occurs " + std::to_string(J - I) +
                         " times (letter case ignored): " + Where);
    }
    I = J;
  }
  return Problems;
}

TStoreFigures MeasureStore(const TIndexFile& Index, int64_t DataLength) {
  TStoreFigures F;
  F.Keys = static_cast<int64_t>(Index.Entries.size());
  F.DataLength = DataLength;
  F.IndexLength = Index.Length;
  F.Chunks = Index.Chunks;
  // On a tie the earlier entry stays; an empty index leaves size 0 and no key.
  const TIndexFileEntry* Largest = nullptr;
  for (const TIndexFileEntry& E : Index.Entries)
    if (!Largest || E.Size > Largest->Size) Largest = &E;
  if (Largest) {
    F.LargestItem = Largest->Size;
    F.LargestKey = Largest->Key;
  }
  // Bytes shared by entries count once.
  int64_t End = 0;
  for (const TIndexFileEntry* E : ByOffset(Index, DataLength)) {
    // Offsets 0 and 5, both of size 10, add 10 and then only 5, since the second counts from End.
    const int64_t From = std::max<int64_t>(E->Offset, End), To = int64_t{E->Offset} + E->Size;
    if (To > From) F.LiveBytes += To - From;
    End = std::max(End, To);
  }
  // ByOffset admits only entries within the file, so LiveBytes cannot exceed its length.
  F.DeadBytes = DataLength - F.LiveBytes;
  return F;
}
