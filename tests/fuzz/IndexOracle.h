// What the index fuzz target checks its stores against.  Built without
// coverage feedback: only the store's own code should steer the fuzzer.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "MemoryFiles.h"

using namespace kvx;

using Content = TMemoryFiles::Content;

struct Entry {
  std::string Key;
  Content Bytes;
};

// The longest data file, filled with bytes that tell their offset: no
// stretch of a few bytes repeats.
const Content& DataPattern();

// Where each key of a given length stands in the index file followed by a
// zero byte: the place of that zero byte.
class TKeyPlaces {
public:
  explicit TKeyPlaces(const Content& Index);
  std::vector<size_t> Find(const std::string& Key);

private:
  const Content& FIndex;
  std::vector<size_t> FZeros;
  std::map<size_t, std::unordered_multimap<std::string_view, size_t>> FByLength;
};

// The entry came from the index file: somewhere its key stands followed by a
// zero byte, an offset and the size, and the bytes read are the data file's
// bytes at that offset, inside the file.
bool FromIndex(const Entry& E, const Content& Index, TKeyPlaces& Places, size_t DataLength);

// The same entries, in any order among keys that compare equal.
bool SameEntries(std::vector<Entry> A, std::vector<Entry> B);
