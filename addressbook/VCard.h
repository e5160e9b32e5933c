// Address cards in and out of vCard files: the one place where a card and a
// vCard meet (the card itself is AddressCard.h's).  It needs no window and
// no Qt: the import and export commands, the tests, the fuzz target and the
// benchmark use it alike.
//
//   TVCardFile File = ReadVCardFile("contacts.vcf");
//   if (!File.Error.empty()) { /* not a vCard file: nothing to import */ }
//   for (const TImportedCard& C : File.Cards)
//     if (C.Problem.empty()) Store.Add(Bytes.data(), Size, C.Key);   // C.Card.Pack()
//
//   std::string Text = VCardOf(Card, Key, TVCardVersion::V40);        // one card, UTF-8
//
// The mapping, card to vCard (docs/programs.md has it as a table):
//   - the first line of the name and address is FN, and N is the key split
//     as MakeKey made it, the surname part and the rest, where the card is
//     a person's and its first line has more than one word (else N is
//     empty: no surname is made up);
//   - the further lines are the address: ADR with the lines as its street,
//     and one label of the lines as a whole; an ADR read with parts becomes
//     lines in the usual order (street, extended address, post office box,
//     then postal code, locality and region on one line, then country);
//   - a card that is not a person's is KIND:org in 4.0, X-ABShowAs:COMPANY in
//     3.0, with ORG; on reading, an ORG with no N or FN of a person also
//     makes an organisation's card.  A company's card read with a person's
//     name has the company on its first line and the person on the second;
//     a person's card with an ORG has the organisation on the second;
//   - home, work and fax numbers are TEL of type home, work and fax; on
//     reading the preferred one of a type comes first, a fax of any kind is
//     the fax, any other number (a mobile, a main number, one of no type)
//     goes to home or work, whichever is free, and a number that finds no
//     field is a line of the memo ("Mobile: ..."); a tel: URI gives its
//     number without the scheme;
//   - the e-mail address is the preferred EMAIL, else the first; the others
//     are lines of the memo ("E-mail: ...");
//   - a card with no name at all is named by its e-mail address, else its
//     number; FN "Doe, Jane" becomes the first line "Jane Doe", whose key is
//     "Doe, Jane", not the "Doe" that every Doe would share.
// What a card cannot hold (notes, birthdays, photos...) is left out and
// named with its value in LeftOut, never dropped silently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AddressCard.h"

enum class TVCardVersion : uint8_t { V30, V40 };

// One card as a vCard of Version: UTF-8, CR LF line ends, lines folded at
// 75 octets.  Key is the card's key in the store.
std::string VCardOf(const TAddressCard& Card, const std::string& Key, TVCardVersion Version);

// The family and given name that VCardOf writes in N for the card under
// Key, Windows-1252; both empty when N names no one.
std::pair<std::string, std::string> VCardNameOf(const TAddressCard& Card, const std::string& Key);

// One card read from a vCard file.
struct TImportedCard {
  int Line = 0;      // the line of its BEGIN:VCARD
  std::string Name;  // UTF-8: how the report names it
  std::string Key;   // Windows-1252: the key it is added under
  TAddressCard Card;
  std::string Problem;               // UTF-8: why it cannot be added; empty when it can
  std::vector<std::string> LeftOut;  // UTF-8: what the card cannot hold, with its value ("note: Likes tea")

  // Name and line for a report: "John Smith (line 12)".
  std::string Title() const;
};

struct TVCardFile {
  std::vector<TImportedCard> Cards;
  // UTF-8: why the file as a whole cannot be read (then Cards is empty).
  std::string Error;
  bool Cancelled = false;  // Progress asked to stop
};

// A file larger than this is refused before it is read.
constexpr uint64_t MaxVCardFileSize = uint64_t(256) << 20;
// A line of the file longer than this costs its card (a photo that long is
// skipped whole).
constexpr size_t MaxVCardLineLength = size_t(1) << 20;

// Progress while reading: Done of Total bytes; false stops the reading.
using TVCardProgress = std::function<bool(size_t Done, size_t Total)>;

// Reads every card of the text of a vCard file: 2.1, 3.0 and 4.0, folded
// lines (CR LF or LF, a space or a tab), escapes, parameters in both forms,
// quoted-printable and the character sets of 2.1, UTF-8 with or without a
// byte-order mark, UTF-16, groups.  A file that is not a vCard file or
// holds binary data gives Error and no cards; a card that is damaged (a
// line that is no property, or far too long, no END:VCARD) gives a card
// with a Problem that names the line, and the cards around it are read.
// Time and memory grow with the file's size and no faster (a card keeps at
// most 10000 properties it has no field for; LeftOut counts the rest);
// Progress is called at least every 64 KB.
TVCardFile ReadVCards(std::string_view Text, const TVCardProgress& Progress = {});

// The same for a file, whose size is checked before it is read.
TVCardFile ReadVCardFile(const std::string& Path, const TVCardProgress& Progress = {});

// "12.3 MB", "640 bytes": a size for a message.
std::string SizeText(uint64_t Bytes);
