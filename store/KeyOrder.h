// The order of keys.  Keys are texts in Windows-1252.  Letter case is ignored
// (accented capitals fold too: "É" is "é"), and otherwise keys sort as a
// dictionary would: an accented letter files as its letter ("Abend", "Ähre",
// "Azur"), and accents only break ties between keys that are otherwise the
// same ("Muller", "Müller", "Mullet").  Two keys are the same key exactly when
// they are equal after case folding.
//
// Every byte of a key maps to one weight byte, the letter it files as; the
// weights of a key form its sort form.  Keys compare first as their sort
// forms do under memcmp, the shorter first when one is a prefix of the
// other; keys with equal sort forms compare by their accents, byte by byte.
// A folded byte is known by its weight and accent together, so keys equal in
// both are equal folded keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvx {

namespace KeyOrder {

// Lower-case form of a Windows-1252 byte.
uint8_t Fold(uint8_t C);

// Sort weight of a byte (of its folded form); 0 only for the zero byte.
uint8_t Weight(uint8_t C);

// Writes the sort form of Key (Key.size() bytes) to Out.
void SortForm(std::string_view Key, char* Out);

// The first 8 bytes of the sort form as one big-endian number, zero bytes in
// place of those a shorter key lacks: numbers that differ order their keys.
uint64_t Prefix(std::string_view Key);

// Both 8-byte prefixes of a key of Len bytes at Key: Prefix of its bytes 0 to
// 7 and of its bytes 8 to 15.  Reads 16 bytes at Key whatever Len is (the
// bytes past the key may hold anything): the caller makes sure they can be
// read.
inline void Prefixes16(const unsigned char* Key, size_t Len, uint64_t& First, uint64_t& Second);

// The same for keys with a byte from 0x80 on in their first 16.
void Prefixes16Table(const unsigned char* Key, size_t Len, uint64_t& First, uint64_t& Second);

// Below 0x80 the weight of a byte is its own value moved by a constant on
// each stretch that begins at one of these, the moves adding up (modulo 256;
// the capitals' stretch moves them onto the small letters' weights);
// KeyOrder.cpp checks them against the table at compile time.  They let 16
// ASCII bytes be weighed at once.
inline constexpr size_t kStretches = 6;
inline constexpr uint8_t kStretchStart[kStretches] = {'0', ':', 'A', '[', 'a', '{'};
inline constexpr uint8_t kStretchStep[kStretches] = {71, 175, 74, 156, 68, 162};

// Both prefixes of any key, reading only its own bytes.
void Prefixes(std::string_view Key, uint64_t& First, uint64_t& Second);

// Compare, for keys whose sort forms are known to agree before From.
int CompareFrom(std::string_view A, std::string_view B, size_t From);

// The tie-break of two keys of equal sort forms (so of equal length).
int CompareAccents(std::string_view A, std::string_view B);

// <0, 0, >0 as A sorts before, equal to, or after B.
int Compare(std::string_view A, std::string_view B);

inline void Prefixes16(const unsigned char* Key, size_t Len, uint64_t& First, uint64_t& Second) {
#if defined(__SSE2__)
  // The first Len bytes of 16 set: a window on sixteen set bytes and sixteen
  // clear ones.
  alignas(16) static constexpr unsigned char kKeyBytes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const __m128i InKey = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeyBytes + 16 - (Len < 16 ? Len : 16)));
  const __m128i V = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Key)), InKey);
  if (_mm_movemask_epi8(V) == 0) {
    // All ASCII: signed byte comparisons are right below 0x80.  The zero
    // byte, and so every byte past the key, is in no stretch: it weighs
    // nothing.
    __m128i W = V;
    // Unrolled at every optimisation level: as a loop the constants of each
    // stretch are made again for every key (at -O2 a full open took far
    // more instructions).
#pragma GCC unroll 6
    for (size_t I = 0; I < kStretches; ++I) {
      const __m128i From = _mm_cmpgt_epi8(V, _mm_set1_epi8(static_cast<char>(kStretchStart[I] - 1)));
      W = _mm_add_epi8(W, _mm_and_si128(From, _mm_set1_epi8(static_cast<char>(kStretchStep[I]))));
    }
    First = __builtin_bswap64(static_cast<uint64_t>(_mm_cvtsi128_si64(W)));
    Second = __builtin_bswap64(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(W, W))));
    return;
  }
#endif
  Prefixes16Table(Key, Len, First, Second);
}

}  // namespace KeyOrder

}  // namespace kvx
