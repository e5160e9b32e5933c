// The address book's vCard reader on any bytes.  Every card it accepts must
// fit the card layout, and must come back the same, key and bytes, when it
// is written as a vCard of either version and read again; a file it refuses
// gives no cards.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "VCard.h"

namespace {

void Check(bool Holds) {
  if (!Holds) std::abort();
}

bool Fits(const std::string& Text) {
  return Text.size() <= TAddressCard::MaxText && Text.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  const TVCardFile File = ReadVCards(Text);
  Check(File.Error.empty() || File.Cards.empty());
  for (const TImportedCard& C : File.Cards) {
    if (!C.Problem.empty()) continue;
    Check(!C.Key.empty() && Fits(C.Key));
    const TAddressCard& Card = C.Card;
    Check(Card.Person == "Y" || Card.Person == "N");
    for (const std::string* Field : {&Card.Address, &Card.Home, &Card.Work, &Card.Fax, &Card.EMail})
      Check(Fits(*Field));
    for (const TVCardVersion V : {TVCardVersion::V40, TVCardVersion::V30}) {
      const TVCardFile Back = ReadVCards(VCardOf(Card, C.Key, V));
      Check(Back.Error.empty() && Back.Cards.size() == 1);
      const TImportedCard& B = Back.Cards[0];
      Check(B.Problem.empty() && B.LeftOut.empty());
      Check(B.Key == C.Key);
      Check(B.Card == Card);
    }
  }
  return 0;
}
