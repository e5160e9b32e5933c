// A strict reader of a store's index file, for the tool's check and info.
//
// It takes the file's bytes as they are and walks them the way the store's
// loader does, in reads of 8192 bytes whose entries must begin in the first
// 7930 bytes, but instead of refusing the first fault it notes every one and
// carries on where it can.  It never looks past the bytes it was given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TIndexFileEntry {
  int64_t Position = 0;  // of the key's first byte in the index file
  std::string Key;       // Windows-1252 bytes, as stored
  int32_t Offset = 0;
  uint16_t Size = 0;
};

struct TIndexFile {
  std::vector<TIndexFileEntry> Entries;  // every entry that could be read whole
  std::vector<std::string> Problems;     // breaches of the file format, each naming its byte
  int64_t Length = 0;
  int Chunks = 0;  // reads of entries, as the loader makes them
};

TIndexFile ReadIndexFile(const std::vector<unsigned char>& Bytes);
