/*
 * Pins down the order in which keys are filed and the shortcuts that must agree with it.
 * KeyOrder::Compare is the reference: it is tested on fixed lists first, then SortForm with
 * CompareAccents as the tie-breaker has to give the same sign for each pair of sample keys. The
 * 8-byte prefixes are checked against KeyOrder::Prefix in turn. Keys are single-byte text, so
 * accented letters are written as hex escapes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KeyOrder.h"

using namespace kvx;

namespace {
// Only the sign of a comparison has a meaning; std::string::compare and Compare may return
// different magnitudes for the same order.
int Sign(int V) { return (V > 0) - (V < 0); }
}  // namespace

TEST(KeyOrderTest, LetterCaseIsIgnoredAccentedCapitalsIncluded) {
  const std::vector<std::pair<std::string, std::string>> Same = {
      {"smith, john", "SMITH, JOHN"},
      {"\xC9mile", "\xE9MILE"},  // Émile, éMILE
      {"\xC5ngstr\xF6m", "\xE5NGSTR\xD6M"},
      {"\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF"},  // Š Œ Ž Ÿ
  };
  for (const auto& [A, B] : Same) EXPECT_EQ(KeyOrder::Compare(A, B), 0) << A << " / " << B;
  // \xD7 and \xF7 lie 0x20 apart just as \xC9 and \xE9 do, so folding case by adding 0x20 over the
  // whole range would wrongly make them equal.
  const std::vector<std::pair<std::string, std::string>> Different = {{"e", "\xE9"},
                                                                      {"a", "b"},
                                                                      {"ab", "abc"},
                                                                      {"\xD7", "\xF7"},  // × and ÷ are not letters
                                                                      {"ss", "\xDF"}};
  for (const auto& [A, B] : Different) EXPECT_NE(KeyOrder::Compare(A, B), 0) << A << " / " << B;
}

TEST(KeyOrderTest, DictionaryOrderWithAccentsBesideTheirLetters) {
  std::vector<std::string> Keys = {"zebra", "\xC9lan", "eagle", "f",     "Echo",    "10",
                                   "2",     "apple",   "Zoo",   "!bang", "\xE6sir", "b"};
  std::sort(Keys.begin(), Keys.end(),
            [](const std::string& A, const std::string& B) { return KeyOrder::Compare(A, B) < 0; });
  // Digits compare as characters, not as numbers, so "10" comes before "2".
  const std::vector<std::string> Want = {"!bang", "10",   "2",       "apple", "\xE6sir", "b",
                                         "eagle", "Echo", "\xC9lan", "f",     "zebra",   "Zoo"};
  EXPECT_EQ(Keys, Want);
}

TEST(KeyOrderTest, AccentedLettersFileAsTheirLetterAndAccentsOnlyBreakTies) {
  // Accents count only once the letters and the length are equal: "Mä" follows "Ma" but still
  // precedes the longer "Maa".
  const std::vector<std::vector<std::string>> Orders = {
      {"Abend", "\xC4hre", "Azur"},                  // Abend Ähre Azur
      {"Muller", "M\xFCller", "Mullet", "Muzak"},    // Muller Müller Mullet Muzak
      {"cote", "cot\xE9", "c\xF4te", "c\xF4t\xE9"},  // coté côte: the first accent decides
      {"Ma", "M\xE4", "Maa", "Mab"},                 // a prefix first, accent or not
      {"resume", "r\xE9sum\xE9", "resumes"},
  };
  for (const auto& Want : Orders) {
    auto Keys = Want;
    std::reverse(Keys.begin(), Keys.end());
    std::sort(Keys.begin(), Keys.end(),
              [](const std::string& A, const std::string& B) { return KeyOrder::Compare(A, B) < 0; });
    EXPECT_EQ(Keys, Want);
  }
}

TEST(KeyOrderTest, SortFormComparesLikeTheKeysAndAccentsDecideTies) {
  // The literal "\xE0" "b" is split because b is a hex digit and would otherwise be read as part
  // of the escape.
  const std::vector<std::string> Keys = {"a",
                                         "A",
                                         "ab",
                                         "\xC0",
                                         "\xE0"
                                         "b",
                                         "b",
                                         "Zz",
                                         "z",
                                         "~",
                                         "1",
                                         "\xFF",
                                         "y"};
  for (const auto& A : Keys)
    for (const auto& B : Keys) {
      std::string SA(A.size(), '\0'), SB(B.size(), '\0');
      KeyOrder::SortForm(A, SA.data());
      KeyOrder::SortForm(B, SB.data());
      // std::string compares its chars as unsigned bytes, so sort-form bytes above 0x7F still rank
      // above the lower ones.
      const int Want = SA == SB ? Sign(KeyOrder::CompareAccents(A, B)) : Sign(SA.compare(SB));
      EXPECT_EQ(Want, Sign(KeyOrder::Compare(A, B))) << A << " / " << B;
    }
  for (int C = 1; C < 256; ++C) EXPECT_NE(KeyOrder::Weight(static_cast<uint8_t>(C)), 0) << C;
}

// The prefixes of a key read 16 bytes at once (weighing ASCII bytes in
// parallel); whatever follows the key, they are the plain prefixes of its
// bytes 0 to 7 and 8 to 15.
TEST(KeyOrderTest, PrefixesOfSixteenBytesAreThePlainPrefixes) {
  std::vector<std::string> Keys;
  // The three shapes put the byte at index 0, at index 8, where the second prefix begins, and at
  // index 15, where it ends.
  for (int C = 1; C < 256; ++C) {
    Keys.push_back(std::string(1, static_cast<char>(C)));
    Keys.push_back("Smith, J" + std::string(1, static_cast<char>(C)) + "ohn");
    Keys.push_back(std::string(15, 'a') + static_cast<char>(C));
  }
  // A fixed seed gives the same keys on each run, so a failure can be repeated.
  uint32_t Seed = 7;
  for (int I = 0; I < 2000; ++I) {
    std::string K;
    const size_t Len = 1 + Seed % 24;
    for (size_t J = 0; J < Len; ++J) {
      Seed = Seed * 1103515245 + 12345;
      // Odd rounds draw printable ASCII, 32 to 126, and even rounds 1 to 255, so both pure ASCII
      // and mixed keys occur; zero is left out because no key may hold it.
      const int C = (I % 2 ? 32 + (Seed >> 16) % 95 : 1 + (Seed >> 16) % 255);
      K.push_back(static_cast<char>(C));
    }
    Keys.push_back(K);
  }
  for (const std::string& K : Keys) {
    for (const char After : {'\0', '\x7F', '\xFF', 'A'}) {
      // The 16 extra bytes keep the wide read inside the buffer even for a one-byte key, and
      // varying them shows whether bytes past the key leak into a prefix.
      std::string Buffer = K + std::string(16, After);
      uint64_t First = 0, Second = 0;
      KeyOrder::Prefixes16(reinterpret_cast<const unsigned char*>(Buffer.data()), K.size(), First, Second);
      EXPECT_EQ(First, KeyOrder::Prefix(std::string_view(K).substr(0, 8))) << K;
      // Keys run to 24 bytes, so substr(8) can be 16 long; the values agree only if Prefix ignores
      // what follows its first eight bytes.
      EXPECT_EQ(Second, K.size() > 8 ? KeyOrder::Prefix(std::string_view(K).substr(8)) : 0) << K;
    }
    // Prefixes gets the key without any padding and must arrive at the same two values.
    uint64_t First = 0, Second = 0;
    KeyOrder::Prefixes(K, First, Second);
    EXPECT_EQ(First, KeyOrder::Prefix(std::string_view(K).substr(0, 8))) << K;
    EXPECT_EQ(Second, K.size() > 8 ? KeyOrder::Prefix(std::string_view(K).substr(8)) : 0) << K;
  }
}
