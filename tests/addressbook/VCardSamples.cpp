// Writes cards as File > Export vCard... writes them, for vCard readers that
// this project did not write: DIR/cards-4.0.vcf and DIR/cards-3.0.vcf, and
// DIR/expected.json with every field as the card holds it (UTF-8).
//
//   vcard_samples DIR
#include <cstdio>
#include <string>
#include <vector>

#include "VCard.h"
#include "Windows1252.h"

namespace {

// Key and Card hold Windows-1252 bytes, so "\xfc" is one ü. VCardOf gets them as they are, and
// main turns them into UTF-8 for expected.json.
struct TSample {
  std::string Key;
  TAddressCard Card;
};

// The order here is the order of the cards in both .vcf files and of the objects in expected.json,
// so a checker can pair them by position.
const std::vector<TSample> Samples = {
    {"Lee, Ann",
     {"Ann Lee\r\n2 Mill Lane\r\nLittle Snoring", "Y", "555 0101", "555 0102", "555 0103", "ann@example.org"}},
    {"Widgets, Acme",
     {"Acme Widgets, Inc.\r\nUnit 4; Dock Road\r\nC:\\Depot", "N", "", "+1 555-0100", "+1 555-0101",
      "sales@acme.example"}},
    {"Madonna", {"Madonna", "Y", "", "", "", "madonna@example.com"}},
    {"M\xfcller, J\xfcrgen",
     {"J\xfcrgen M\xfcller\r\nHauptstra\xdf"
      "e 5\r\n10115 Berlin",
      "Y", "+49 30 555 \x80", "", "", "j.mueller@example.de"}},
    {"Fran\xe7ois, Caf\xe9", {"Caf\xe9 Fran\xe7ois", "N", "", "01 45 55 01 02", "", ""}},
    // A long first line: its key is what the window made of its first words.
    {"Fitzgerald, Bartholomew",
     {"Bartholomew Fitzgerald Featherstonehaugh-Worthington\r\nThe Manor House, "
      "Long Lane\r\nLittle Snoring \xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9"
      "\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9",
      "Y", "555 0199", "", "", std::string(60, 'a') + "@" + std::string(60, 'b') + ".example"}},
};

// Escapes the quote, the backslash, CR and LF and passes other bytes through, so a sample must
// hold no other control character, which JSON forbids inside a string.
std::string Json(const std::string& Utf8) {
  std::string Out = "\"";
  for (const char C : Utf8) {
    if (C == '"' || C == '\\') Out += '\\', Out += C;
    else if (C == '\n') Out += "\\n";
    else if (C == '\r') Out += "\\r";
    else Out += C;
  }
  return Out + "\"";
}

bool WriteFile(const std::string& Name, const std::string& Text) {
  FILE* F = std::fopen(Name.c_str(), "wb");
  if (!F) return false;
  // The result is kept and not returned at once, so that the file is closed after a short write
  // too.
  const bool Ok = std::fwrite(Text.data(), 1, Text.size(), F) == Text.size();
  // Buffered bytes may reach the disk only at fclose, so its result counts as much as that of
  // fwrite.
  return std::fclose(F) == 0 && Ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vcard_samples DIR\n");
    return 2;
  }
  const std::string Dir = argv[1];
  using kvx::Windows1252::ToUtf8;
  std::string V4, V3, Expected = "[\n";
  for (size_t I = 0; I < Samples.size(); ++I) {
    const TSample& S = Samples[I];
    V4 += VCardOf(S.Card, S.Key, TVCardVersion::V40);
    V3 += VCardOf(S.Card, S.Key, TVCardVersion::V30);
    const std::string Address = ToUtf8(S.Card.Address);
    // Stays npos for a card of one line such as "Madonna". Then "lines" is the empty array, and
    // substr(0, Break) below gives the whole address as "fn".
    const size_t Break = Address.find("\r\n");
    std::string Lines = "[";
    if (Break != std::string::npos) {
      size_t From = Break + 2;
      for (;;) {
        const size_t Next = Address.find("\r\n", From);
        // On the last line Next is npos, and Next - From is a huge count that substr cuts to what
        // is left.
        Lines += Json(Address.substr(From, Next - From));
        if (Next == std::string::npos) break;
        Lines += ", ";
        From = Next + 2;
      }
    }
    Lines += "]";
    const std::string Key = ToUtf8(S.Key);
    // Both parts come back in Windows-1252, like the key, so each goes through ToUtf8 before Json.
    const auto [Family, Given] = VCardNameOf(S.Card, S.Key);
    Expected += "  {\"key\": " + Json(Key) + ", \"family\": " + Json(ToUtf8(Family)) +
                ", \"given\": " + Json(ToUtf8(Given)) + ", \"fn\": " + Json(Address.substr(0, Break)) +
                ", \"lines\": " + Lines + ", \"person\": " + (S.Card.Person == "Y" ? "true" : "false") +
                ", \"home\": " + Json(ToUtf8(S.Card.Home)) + ", \"work\": " + Json(ToUtf8(S.Card.Work)) +
                ", \"fax\": " + Json(ToUtf8(S.Card.Fax)) + ", \"email\": " + Json(ToUtf8(S.Card.EMail)) + "}" +
                (I + 1 < Samples.size() ? ",\n" : "\n");
  }
  Expected += "]\n";
  // The first failure stops the writing, and the exit code is then 1; a wrong call gives 2.
  if (!WriteFile(Dir + "/cards-4.0.vcf", V4) || !WriteFile(Dir + "/cards-3.0.vcf", V3) ||
      !WriteFile(Dir + "/expected.json", Expected)) {
    std::perror(Dir.c_str());
    return 1;
  }
  return 0;
}
