/*
 * Turns an animal's texts and picture into one flat item and reads the texts back, both directions
 * sharing the header's offsets. Packing refuses what does not fit, while reading clamps bad
 * lengths instead of failing. The picture is not read back here.
 */
#include "AnimalRecord.h"

#include <algorithm>
#include <stdexcept>

namespace AnimalRecord {
namespace {

// Record must already reach past the slot, since nothing here grows it; bytes after a short text
// keep the value they had.
void PutText(std::vector<uint8_t>& Record, size_t Offset, size_t Capacity, const std::string& Text, const char* Slot) {
  if (Text.size() > Capacity)
    throw std::invalid_argument(std::string("The ") + Slot + " \"" + Text + "\" is longer than " +
                                std::to_string(Capacity) + " characters");
  Record[Offset] = static_cast<uint8_t>(Text.size());
  std::copy(Text.begin(), Text.end(), Record.begin() + static_cast<std::ptrdiff_t>(Offset + 1));
}

std::string GetText(const uint8_t* Item, size_t ItemSize, size_t Offset, size_t Capacity) {
  // Also keeps ItemSize - Offset - 1 below from wrapping around.
  if (Offset >= ItemSize) return {};
  size_t Length = std::min<size_t>(Item[Offset], Capacity);
  // An item of 20 bytes leaves the slot at 17 just 20 - 17 - 1 = 2 characters, even if its length
  // byte says 9.
  Length = std::min(Length, ItemSize - Offset - 1);
  return std::string(reinterpret_cast<const char*>(Item + Offset + 1), Length);
}

}  // namespace

std::vector<uint8_t> Pack(const TAnimalTexts& Texts, const std::vector<uint8_t>& Picture) {
  if (Picture.size() > MaxPictureSize)
    throw std::invalid_argument("The picture has " + std::to_string(Picture.size()) +
                                " bytes; a record holds at most " + std::to_string(MaxPictureSize));
  // The zero fill makes unused slot bytes the same for equal input; without a picture the record
  // is 38 bytes.
  std::vector<uint8_t> Record(PictureOffset + Picture.size(), 0);
  PutText(Record, NameOffset, NameLength, Texts.Name, "name");
  PutText(Record, SizeOffset, SizeLength, Texts.Size, "size");
  PutText(Record, WeightOffset, WeightLength, Texts.Weight, "weight");
  PutText(Record, FoundOffset, FoundLength, Texts.FoundIn, "place where found");
  std::copy(Picture.begin(), Picture.end(), Record.begin() + PictureOffset);
  return Record;
}

TAnimalTexts Texts(const uint8_t* Item, size_t ItemSize) {
  return {GetText(Item, ItemSize, NameOffset, NameLength), GetText(Item, ItemSize, SizeOffset, SizeLength),
          GetText(Item, ItemSize, WeightOffset, WeightLength), GetText(Item, ItemSize, FoundOffset, FoundLength)};
}

}  // namespace AnimalRecord
