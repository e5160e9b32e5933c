// What `kvx check` finds wrong with the entries of an index read by the
// strict reader, and the figures `kvx info` shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IndexFile.h"

// Breaches of the store's rules among the entries: more entries than a
// store holds, entries outside the data file, entries that share bytes,
// keys that occur more than once (letter case ignored).
std::vector<std::string> CheckEntries(const TIndexFile& Index, int64_t DataLength);

struct TStoreFigures {
  int64_t Keys = 0;
  int64_t DataLength = 0;
  int64_t LiveBytes = 0;  // bytes of the data file that some entry points at
  int64_t DeadBytes = 0;  // the rest: old or deleted items
  int64_t LargestItem = 0;
  std::string LargestKey;
  int64_t IndexLength = 0;
  int Chunks = 0;
};
TStoreFigures MeasureStore(const TIndexFile& Index, int64_t DataLength);
