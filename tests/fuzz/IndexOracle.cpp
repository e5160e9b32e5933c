/*
 * Checks what a store returned against the raw index bytes and a generated data file. TKeyPlaces
 * collects the zero bytes once and, on the first search for a key length, files the bytes before
 * them as candidate keys. FromIndex tries the places found against the shared pattern, while
 * SameEntries compares two lists whatever their order.
 */
#include "IndexOracle.h"

#include <algorithm>
#include <cstdint>

using namespace kvx;

namespace {

unsigned char DataByte(uint32_t I) {
  uint32_t X = I * 2654435761u;
  X ^= X >> 15;
  X *= 2246822519u;
  X ^= X >> 13;
  return static_cast<unsigned char>(X);
}

uint32_t LE32(const unsigned char* P) {
  return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 | static_cast<uint32_t>(P[2]) << 16 |
         static_cast<uint32_t>(P[3]) << 24;
}

}  // namespace

const Content& DataPattern() {
  static const Content P = [] {
    Content C((1u << 17) + 1);
    for (uint32_t I = 0; I < C.size(); ++I) C[I] = DataByte(I);
    return C;
  }();
  return P;
}

TKeyPlaces::TKeyPlaces(const Content& Index) : FIndex(Index) {
  // Six bytes must follow the zero byte, four of offset and two of size, so that FromIndex can
  // read up to Z + 6.
  for (size_t Z = 0; Z + 7 <= Index.size(); ++Z)
    if (Index[Z] == 0) FZeros.push_back(Z);
}

std::vector<size_t> TKeyPlaces::Find(const std::string& Key) {
  auto& Places = FByLength[Key.size()];
  // The stored views point into FIndex, so the index must outlive this object unchanged.
  if (Places.empty())
    for (size_t Z : FZeros)
      if (Z >= Key.size())
        Places.emplace(std::string_view(reinterpret_cast<const char*>(&FIndex[Z - Key.size()]), Key.size()), Z);
  std::vector<size_t> Out;
  const auto [From, To] = Places.equal_range(Key);
  for (auto It = From; It != To; ++It) Out.push_back(It->second);
  return Out;
}

bool FromIndex(const Entry& E, const Content& Index, TKeyPlaces& Places, size_t DataLength) {
  for (size_t Z : Places.Find(E.Key)) {
    const uint32_t Offset = LE32(&Index[Z + 1]);
    const size_t Size = Index[Z + 5] | Index[Z + 6] << 8;
    // DataLength must not exceed the pattern's 131073 bytes, or the comparison below would read
    // past its end.
    if (Size != E.Bytes.size() || Offset + Size > DataLength) continue;
    if (std::equal(E.Bytes.begin(), E.Bytes.end(), DataPattern().begin() + Offset)) return true;
  }
  return false;
}

bool SameEntries(std::vector<Entry> A, std::vector<Entry> B) {
  const auto Less = [](const Entry& X, const Entry& Y) { return X.Key != Y.Key ? X.Key < Y.Key : X.Bytes < Y.Bytes; };
  std::sort(A.begin(), A.end(), Less);
  std::sort(B.begin(), B.end(), Less);
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (A[I].Key != B[I].Key || A[I].Bytes != B[I].Bytes) return false;
  return true;
}
