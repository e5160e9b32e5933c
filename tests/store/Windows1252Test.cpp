/*
 * Pins down the conversion between Windows-1252 bytes and UTF-8, and holds its refusals against
 * the UTF-8 check. The first test goes from bytes to text and back, the second feeds text that
 * must be refused, and the last runs a shared table of cases through both the check and the
 * conversion.
 */
#include <gtest/gtest.h>

#include "Utf8Cases.h"
#include "Windows1252.h"

using namespace kvx;

namespace {

TEST(Windows1252Test, EveryByteHasACharacterAndComesBackExactly) {
  std::string All;
  for (int I = 0; I < 256; ++I) All += static_cast<char>(I);
  std::string Back, Problem;
  ASSERT_TRUE(Windows1252::FromUtf8(Windows1252::ToUtf8(All), Back, Problem)) << Problem;
  EXPECT_EQ(Back, All);
  // A byte without a printable character still maps, to the control character of the same number:
  // 0x81 becomes U+0081, which is C2 81 in UTF-8.
  const std::pair<const char*, const char*> Samples[] = {{"\x80", "€"}, {"\x9C", "œ"},        {"\xE9", "é"},
                                                         {"\xFF", "ÿ"}, {"\x81", "\xC2\x81"}, {"A", "A"}};
  for (const auto& [Byte, Utf8] : Samples) EXPECT_EQ(Windows1252::ToUtf8(Byte), Utf8);
}

TEST(Windows1252Test, RefusesWhatItCannotHoldAndBrokenUtf8) {
  // The message is looked for inside the problem text, so a case may give just a part of it.
  const std::pair<const char*, const char*> Cases[] = {
      {"ab中", "the character U+4E2D \"中\" has no Windows-1252 form"},
      {"\xC2\x80", "the character U+0080"},  // 0x80 is the euro sign
      {"😀", "the character U+1F600"},
      {"a\xC3", "not valid UTF-8 (at byte 2)"},     // cut short
      {"\xC0\xAF", "not valid UTF-8 (at byte 1)"},  // overlong
      {"\xED\xA0\x80", "not valid UTF-8"},          // a surrogate
      {"\xF4\x90\x80\x80", "not valid UTF-8"},      // past U+10FFFF
      {"\x80", "not valid UTF-8"},                  // a lone continuation byte
  };
  for (const auto& [Text, Message] : Cases) {
    std::string Out, Problem;
    EXPECT_FALSE(Windows1252::FromUtf8(Text, Out, Problem)) << Text;
    EXPECT_NE(Problem.find(Message), std::string::npos) << Problem;
  }
}

// The conversion's verdict is the check's, and it names the byte the check
// stops at, counted from 1.
TEST(Utf8Test, TheConversionTakesItsVerdictAndPlaceFromTheOneCheck) {
  for (const auto& C : kvx::testing::kUtf8Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(Utf8::FirstInvalid(C.Bytes), C.FirstInvalid);
    EXPECT_EQ(Utf8::IsValid(C.Bytes), C.FirstInvalid == kvx::testing::kWellFormed);
    std::string Out, Problem;
    const bool Converted = Windows1252::FromUtf8(C.Bytes, Out, Problem);
    if (C.FirstInvalid == kvx::testing::kWellFormed) {
      // Well-formed text may still be refused for a character Windows-1252 lacks, so only the
      // complaint about UTF-8 is ruled out here.
      EXPECT_EQ(Problem.find("not valid UTF-8"), std::string::npos) << Problem;
      if (Converted) {
        EXPECT_EQ(Windows1252::ToUtf8(Out), C.Bytes);
      }
    } else {
      EXPECT_FALSE(Converted);
      // FirstInvalid is an index from 0: a bad byte at index 1 is reported as byte 2.
      EXPECT_NE(Problem.find("not valid UTF-8 (at byte " + std::to_string(C.FirstInvalid + 1) + ")"), std::string::npos)
          << Problem;
    }
  }
}

}  // namespace
