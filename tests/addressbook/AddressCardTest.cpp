// The address card's item bytes: the layout every address file holds, cut
// to the fields' limit by Pack, whole by PackWhole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AddressCard.h"

namespace {

using namespace std::string_literals;

TEST(AddressCard, PackAndUnpackFollowTheCardLayout) {
  const TAddressCard Ann{"Ann Lee\r\n2 Mill Lane", "Y", "555 0101", "555 0202", "555 0303", "ann@example.org"};
  const std::string Bytes = Ann.Pack();
  EXPECT_EQ(Bytes,
            "Ann Lee\r\n2 Mill Lane\0Y\0"
            "555 0101\0"
            "555 0202\0"
            "555 0303\0"
            "ann@example.org\0"s);
  EXPECT_EQ(TAddressCard::Unpack(Bytes.data(), Bytes.size()), Ann);
  const TAddressCard Empty{"Bob", "N", "", "", "", ""};
  EXPECT_EQ(Empty.Pack(), "Bob\0N\0\0\0\0\0"s);
  // Cut short, or with bytes after the sixth text.
  const TAddressCard Short = TAddressCard::Unpack("Bob\0N", 5);
  EXPECT_EQ(Short.Address, "Bob");
  EXPECT_EQ(Short.Person, "N");
  EXPECT_EQ(Short.EMail, "");
  const std::string Longer = Bytes + "extra";
  EXPECT_EQ(TAddressCard::Unpack(Longer.data(), Longer.size()), Ann);
}

TEST(AddressCard, PackCutsLongTextsAndPackWholeKeepsThem) {
  const std::string Long(300, 'w'), Max(TAddressCard::MaxText, 'm');
  TAddressCard Card{"Ann Lee", "Y", "555", Long, "", Max};
  const std::string Cut = Card.Pack();
  EXPECT_EQ(Cut,
            "Ann Lee\0Y\0"
            "555\0"s +
                std::string(255, 'w') + '\0' + '\0' + Max + '\0');
  std::vector<char> Buffer(Card.PackedSize() + 1, 'x');
  ASSERT_EQ(Card.PackedSize(), Cut.size() + 45);
  ASSERT_EQ(Card.PackWhole(Buffer.data()), Card.PackedSize());
  EXPECT_EQ(Buffer.back(), 'x');  // nothing written past what it said
  EXPECT_EQ(TAddressCard::Unpack(Buffer.data(), Card.PackedSize()), Card);

  // A card whose texts all fill their fields takes the most a window's card takes.
  const TAddressCard Full{Max, "N", Max, Max, Max, Max};
  EXPECT_EQ(Full.Pack().size(), TAddressCard::MaxSize);
  EXPECT_EQ(TAddressCard::MaxSize, 1282);
}

}  // namespace
