// The animal record: how one animal is laid out in an item of the animal
// store.  Four length-prefixed texts in slots of fixed size, then a complete
// bitmap file:
//
//   offset  0  11 bytes  name, length 0 to 10, then the characters
//   offset 11   3 bytes  size, length 0 to 2
//   offset 14   3 bytes  weight, length 0 to 2
//   offset 17  21 bytes  where found, length 0 to 20
//   offset 38            the picture, at most 40001 bytes
//
// Texts are Windows-1252 bytes.  Plain C++: the store builder and the window
// share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace AnimalRecord {

constexpr size_t NameOffset = 0, NameLength = 10;
constexpr size_t SizeOffset = 11, SizeLength = 2;
constexpr size_t WeightOffset = 14, WeightLength = 2;
constexpr size_t FoundOffset = 17, FoundLength = 20;
constexpr size_t PictureOffset = 38;
constexpr size_t MaxRecordSize = 40039;
constexpr size_t MaxPictureSize = MaxRecordSize - PictureOffset;  // 40001

struct TAnimalTexts {
  std::string Name, Size, Weight, FoundIn;
};

// The record of an animal.  Raises std::invalid_argument, naming the slot,
// when a text is longer than its slot holds or the picture is too large.
std::vector<uint8_t> Pack(const TAnimalTexts& Texts, const std::vector<uint8_t>& Picture);

// The texts of the first ItemSize bytes of an item.  Only bytes of the item
// are read: a slot that the item does not reach gives the empty text, one
// that it cuts short gives the characters it holds, and a length byte larger
// than its slot holds counts as the slot's length.
TAnimalTexts Texts(const uint8_t* Item, size_t ItemSize);

// True when an item of this size has the record's layout: the four slots
// and a picture part, within the record's largest size.
inline bool FitsRecord(size_t ItemSize) { return ItemSize >= PictureOffset && ItemSize <= MaxRecordSize; }

}  // namespace AnimalRecord
