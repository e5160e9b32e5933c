// The index reader as the file format describes it, kept plain for tests to
// hold the store's own reader against: reads of 8192 bytes into a buffer
// filled with zero bytes, the entries that begin in the first 7930 bytes of
// each read taken, the next read moved back to the first entry not taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TBlockEntry {
  std::string Key;
  int32_t Offset;
  uint16_t Size;
};

struct TBlockRead {
  bool Refused = false;              // the store must not open
  std::vector<TBlockEntry> Entries;  // in the order of the file
  std::vector<int> Percents;         // the progress values, the final 0 included
};

TBlockRead ReadIndexInBlocks(const std::vector<unsigned char>& Index, int64_t DataLength);
