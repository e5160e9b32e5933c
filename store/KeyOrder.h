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

#include <cstdint>
#include <string_view>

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

// Compare, for keys whose sort forms are known to agree before From.
int CompareFrom(std::string_view A, std::string_view B, size_t From);

// The tie-break of two keys of equal sort forms (so of equal length).
int CompareAccents(std::string_view A, std::string_view B);

// <0, 0, >0 as A sorts before, equal to, or after B.
int Compare(std::string_view A, std::string_view B);

}  // namespace KeyOrder

}  // namespace kvx
