// The order of keys.  Keys are texts in Windows-1252.  Letter case is ignored
// (accented capitals fold too: "É" is "é"), and otherwise keys sort as a
// dictionary would, each accented letter right after its base letter.  Two
// keys are the same key exactly when they are equal after case folding.
//
// Every byte of a key maps to one weight byte; the weights of a key form its
// sort form, and keys compare as their sort forms do under memcmp, the shorter
// first when one is a prefix of the other.  The weight of a folded byte is
// unique to it, so equal sort forms mean equal folded keys.
#pragma once

#include <cstdint>
#include <string_view>

namespace KeyOrder {

// Lower-case form of a Windows-1252 byte.
uint8_t Fold(uint8_t C);

// Sort weight of a byte (of its folded form); 0 only for the zero byte.
uint8_t Weight(uint8_t C);

// Writes the sort form of Key (Key.size() bytes) to Out.
void SortForm(std::string_view Key, char* Out);

// <0, 0, >0 as A sorts before, equal to, or after B.
int Compare(std::string_view A, std::string_view B);

}  // namespace KeyOrder
