// The address card, the item of an address file, and the key it is kept
// under.  The window, the vCard mapping, the tests and the fuzz targets
// share it; it needs nothing but the standard library.
//
// A card is six texts of Windows-1252 bytes, each followed by a zero byte,
// in this order: the name and address (lines separated by CR LF), "Y" or
// "N" for a person, the home phone, the work phone, the fax number and the
// e-mail address.  Its key is MakeKey of the first line of the name and
// address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct TAddressCard {
  // The most characters a text of a card takes from the window and from a
  // vCard; a card made by another program may hold longer ones.
  static constexpr size_t MaxText = 255;
  // The item bytes of a card whose texts fit: five texts of MaxText and
  // the one-letter flag, each with its zero byte (1282).
  static constexpr uint16_t MaxSize = 5 * (MaxText + 1) + 2;

  std::string Address;       // the name and address; lines separated by CR LF
  std::string Person = "Y";  // "Y" for a person; any other text is not
  std::string Home, Work, Fax, EMail;

  // The six texts in the order the item bytes hold them.
  std::array<const std::string*, 6> Texts() const { return {&Address, &Person, &Home, &Work, &Fax, &EMail}; }
  std::array<std::string*, 6> Texts() { return {&Address, &Person, &Home, &Work, &Fax, &EMail}; }

  // The item bytes, each text cut to MaxText.
  std::string Pack() const;
  // The item bytes with every text whole, written to Buffer, which holds
  // at least PackedSize() bytes; returns the count written.
  size_t PackWhole(void* Buffer) const;
  size_t PackedSize() const;
  // The texts of item bytes; a card cut short gives what it holds, and bytes
  // after the sixth text are ignored.
  static TAddressCard Unpack(const char* Data, size_t Size);

  bool operator==(const TAddressCard&) const = default;
};

// The key of a card whose first line is S: surname first ("John Smith"
// gives "Smith, John"); text from the first comma on is dropped; empty when
// no key can be made.  At most TAddressCard::MaxText characters.
std::string MakeKey(const std::string& S);
