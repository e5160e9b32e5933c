// The layout of a store's index file, for the store's reader and writer
// (IndexFormat.cpp) and for the tool's strict reader: internal, not
// installed.
//
// The file is a run of entries, each a key of 1 to 255 bytes, a zero byte,
// the item's offset in the data file (4 bytes) and its size (2 bytes), both
// little-endian; one zero byte where a key would begin ends it.  It is read
// and written in blocks of 8192 bytes: a block holds the entries that begin
// in its first 7930 bytes (so that the longest entry still ends inside it),
// and the next block begins at the first entry not taken.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx::IndexFormat {

constexpr size_t kBlock = 8192;   // bytes of a read, or of a chunk written
constexpr size_t kMaxKey = 255;   // bytes of the longest key
constexpr size_t kEntryTail = 7;  // after a key: its zero, offset and size
constexpr size_t kLongestEntry = kMaxKey + kEntryTail;
constexpr size_t kChunkLimit = kBlock - kLongestEntry;  // a block's entries begin before this
static_assert(kChunkLimit == 7930, "where the entries taken from a block end");

// The byte helpers have internal linkage, as the constants have: the store
// library exports nothing of the format.
namespace {

inline int32_t GetLE32(const unsigned char* P) {
  return static_cast<int32_t>(static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 |
                              static_cast<uint32_t>(P[2]) << 16 | static_cast<uint32_t>(P[3]) << 24);
}
inline uint16_t GetLE16(const unsigned char* P) { return static_cast<uint16_t>(P[0] | P[1] << 8); }
inline void PutLE32(unsigned char* P, int32_t V) {
  const auto U = static_cast<uint32_t>(V);
  P[0] = static_cast<unsigned char>(U);
  P[1] = static_cast<unsigned char>(U >> 8);
  P[2] = static_cast<unsigned char>(U >> 16);
  P[3] = static_cast<unsigned char>(U >> 24);
}
inline void PutLE16(unsigned char* P, uint16_t V) {
  P[0] = static_cast<unsigned char>(V);
  P[1] = static_cast<unsigned char>(V >> 8);
}

}  // namespace

}  // namespace kvx::IndexFormat
