#include "KeyOrder.h"

#include <array>
#include <cstring>

namespace kvx {

namespace KeyOrder {
namespace {

constexpr uint8_t FoldByte(uint8_t C) {
  if (C >= 'A' && C <= 'Z') return static_cast<uint8_t>(C + 32);
  if (C >= 0xC0 && C <= 0xDE && C != 0xD7) return static_cast<uint8_t>(C + 32);  // À..Þ but ×
  switch (C) {
    case 0x8A: return 0x9A;  // Š
    case 0x8C: return 0x9C;  // Œ
    case 0x8E: return 0x9E;  // Ž
    case 0x9F: return 0xFF;  // Ÿ
    default: return C;
  }
}

// Digits and letters in dictionary order, one group a letter: the letter, then
// the lower-case letters that a dictionary files as that letter, with their
// accents in the order that breaks ties.  Everything else (controls, blanks,
// punctuation, symbols) sorts before them in byte order.
constexpr const char* kGroups[] = {
    "0",
    "1\xB9",
    "2\xB2",
    "3\xB3",
    "4",
    "5",
    "6",
    "7",
    "8",
    "9",
    "a\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xAA",  // a à á â ã ä å æ ª
    "b",
    "c\xE7",              // ç
    "d\xF0",              // ð
    "e\xE8\xE9\xEA\xEB",  // è é ê ë
    "f\x83",              // ƒ
    "g",
    "h",
    "i\xEC\xED\xEE\xEF",  // ì í î ï
    "j",
    "k",
    "l",
    "m",
    "n\xF1",                              // ñ
    "o\xF2\xF3\xF4\xF5\xF6\xF8\x9C\xBA",  // ò ó ô õ ö ø œ º
    "p",
    "q",
    "r",
    "s\x9A\xDF",          // š ß
    "t\xFE",              // þ
    "u\xF9\xFA\xFB\xFC",  // ù ú û ü
    "v",
    "w",
    "x",
    "y\xFD\xFF",  // ý ÿ
    "z\x9E",      // ž
};

struct Tables {
  std::array<uint8_t, 256> Fold{};
  std::array<uint8_t, 256> Weight{};  // the letter a byte files as
  std::array<uint8_t, 256> Accent{};  // its place among the bytes of that letter
};

constexpr Tables MakeTables() {
  Tables T;
  std::array<bool, 256> InGroup{};
  for (const char* G : kGroups)
    for (const char* P = G; *P; ++P) InGroup[static_cast<uint8_t>(*P)] = true;
  std::array<uint8_t, 256> WeightOfFolded{}, AccentOfFolded{};
  int Next = 1;
  for (int C = 1; C < 256; ++C)
    if (FoldByte(static_cast<uint8_t>(C)) == C && !InGroup[C]) WeightOfFolded[C] = static_cast<uint8_t>(Next++);
  for (const char* G : kGroups) {
    int Rank = 0;
    for (const char* P = G; *P; ++P) {
      WeightOfFolded[static_cast<uint8_t>(*P)] = static_cast<uint8_t>(Next);
      AccentOfFolded[static_cast<uint8_t>(*P)] = static_cast<uint8_t>(Rank++);
    }
    ++Next;
  }
  for (int C = 0; C < 256; ++C) {
    T.Fold[C] = FoldByte(static_cast<uint8_t>(C));
    T.Weight[C] = WeightOfFolded[T.Fold[C]];
    T.Accent[C] = AccentOfFolded[T.Fold[C]];
  }
  return T;
}

constexpr Tables kTables = MakeTables();

// The step of each stretch is what its first byte's weight moves beyond
// the moves of the stretches before it.
constexpr std::array<uint8_t, kStretches> MakeSteps() {
  std::array<uint8_t, kStretches> Steps{};
  int Moved = 0;
  for (size_t I = 0; I < kStretches; ++I) {
    const int C = kStretchStart[I];
    const int Delta = kTables.Weight[C] - C;
    Steps[I] = static_cast<uint8_t>(Delta - Moved);
    Moved = Delta;
  }
  return Steps;
}

constexpr bool StepsAreTheTables() {
  constexpr std::array<uint8_t, kStretches> Steps = MakeSteps();
  for (size_t I = 0; I < kStretches; ++I)
    if (Steps[I] != kStretchStep[I]) return false;
  return true;
}
static_assert(StepsAreTheTables(), "kStretchStep no longer follows the weight table");

constexpr uint8_t AsciiWeight(uint8_t C) {
  unsigned W = C;
  for (size_t I = 0; I < kStretches; ++I)
    if (C >= kStretchStart[I]) W += kStretchStep[I];
  return static_cast<uint8_t>(W);
}

// Every ASCII byte, capitals too, and the zero byte weighing nothing.
constexpr bool StretchesHold() {
  for (int C = 0; C < 128; ++C)
    if (AsciiWeight(static_cast<uint8_t>(C)) != kTables.Weight[C]) return false;
  return kTables.Weight[0] == 0;
}
static_assert(StretchesHold(), "the ASCII weights are no longer the table's");

uint64_t WeighScalar(const unsigned char* K, size_t Len) {
  const auto& W = kTables.Weight;
  uint64_t P = 0;
  for (size_t I = 0; I < Len && I < 8; ++I) P |= uint64_t{W[K[I]]} << (56 - 8 * I);
  return P;
}

}  // namespace

uint8_t Fold(uint8_t C) { return kTables.Fold[C]; }
uint8_t Weight(uint8_t C) { return kTables.Weight[C]; }

void SortForm(std::string_view Key, char* Out) {
  for (size_t I = 0; I < Key.size(); ++I) Out[I] = static_cast<char>(kTables.Weight[static_cast<uint8_t>(Key[I])]);
}

uint64_t Prefix(std::string_view Key) {
  const auto* K = reinterpret_cast<const uint8_t*>(Key.data());
  const auto& W = kTables.Weight;
  if (Key.size() >= 8)
    return uint64_t{W[K[0]]} << 56 | uint64_t{W[K[1]]} << 48 | uint64_t{W[K[2]]} << 40 | uint64_t{W[K[3]]} << 32 |
           uint64_t{W[K[4]]} << 24 | uint64_t{W[K[5]]} << 16 | uint64_t{W[K[6]]} << 8 | uint64_t{W[K[7]]};
  uint64_t P = 0;
  for (size_t I = 0; I < Key.size(); ++I) P |= uint64_t{W[K[I]]} << (56 - 8 * I);
  return P;
}

void Prefixes16Table(const unsigned char* Key, size_t Len, uint64_t& First, uint64_t& Second) {
  First = WeighScalar(Key, Len);
  Second = Len > 8 ? WeighScalar(Key + 8, Len - 8) : 0;
}

void Prefixes(std::string_view Key, uint64_t& First, uint64_t& Second) {
  const auto* K = reinterpret_cast<const unsigned char*>(Key.data());
  if (Key.size() >= 16) {
    Prefixes16(K, Key.size(), First, Second);
    return;
  }
  // The key's bytes gathered into 16 with overlapping loads of its own
  // bytes, without a copy through memory that the wide load would have to
  // wait for.
  const size_t Len = Key.size();
  uint64_t Lo = 0, Hi = 0;
  if (Len >= 8) {
    uint64_t Tail;
    std::memcpy(&Lo, K, 8);
    std::memcpy(&Tail, K + Len - 8, 8);
    Hi = Len > 8 ? Tail >> (8 * (16 - Len)) : 0;
  } else if (Len >= 4) {
    uint32_t Head, Tail;
    std::memcpy(&Head, K, 4);
    std::memcpy(&Tail, K + Len - 4, 4);
    Lo = Head | (uint64_t{Tail} << (8 * (Len - 4)));
  } else {
    for (size_t I = 0; I < Len; ++I) Lo |= uint64_t{K[I]} << (8 * I);
  }
  unsigned char Padded[16];
  std::memcpy(Padded, &Lo, 8);
  std::memcpy(Padded + 8, &Hi, 8);
  Prefixes16(Padded, Len, First, Second);
}

namespace {

// The first place from I on, below N, where A and B hold different bytes;
// N when there is none.  Equal bytes have equal weights and accents, so
// stretches of them are passed over eight at a time, and the first byte
// that differs in eight is told by the lowest bit that does.
__attribute__((always_inline)) inline size_t FirstDifference(const char* A, const char* B, size_t I, size_t N) {
  for (; I + 8 <= N; I += 8) {
    uint64_t X, Y;
    std::memcpy(&X, A + I, 8);
    std::memcpy(&Y, B + I, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (X != Y) return I + static_cast<size_t>(__builtin_ctzll(X ^ Y) >> 3);
#else
    if (X != Y) break;
#endif
  }
  while (I < N && A[I] == B[I]) ++I;
  return I;
}

}  // namespace

int CompareAccents(std::string_view A, std::string_view B) {
  const auto* X = reinterpret_cast<const uint8_t*>(A.data());
  const auto* Y = reinterpret_cast<const uint8_t*>(B.data());
  for (size_t I = FirstDifference(A.data(), B.data(), 0, A.size()); I < A.size(); ++I) {
    if (X[I] == Y[I]) continue;
    const int AA = kTables.Accent[X[I]];
    const int AB = kTables.Accent[Y[I]];
    if (AA != AB) return AA - AB;
  }
  return 0;
}

int CompareFrom(std::string_view A, std::string_view B, size_t From) {
  const size_t N = A.size() < B.size() ? A.size() : B.size();
  const auto* X = reinterpret_cast<const uint8_t*>(A.data());
  const auto* Y = reinterpret_cast<const uint8_t*>(B.data());
  for (size_t I = FirstDifference(A.data(), B.data(), From, N); I < N; ++I) {
    if (X[I] == Y[I]) continue;
    const int WA = kTables.Weight[X[I]];
    const int WB = kTables.Weight[Y[I]];
    if (WA != WB) return WA - WB;
  }
  if (A.size() != B.size()) return A.size() < B.size() ? -1 : 1;
  return CompareAccents(A, B);
}

int Compare(std::string_view A, std::string_view B) { return CompareFrom(A, B, 0); }

}  // namespace KeyOrder

}  // namespace kvx
