/*
 * Walks the bytes of an index entry by entry and collects the entries along with every breach it
 * meets. The outer loop stands for the loader's reads, the inner one for the entries that begin in
 * a read. A fault that hides where the next entry begins ends the walk; an overlong key or a
 * broken chunk layout is noted and the entry kept.
 */
#include "IndexFile.h"

#include <cstring>

#include "IndexFormat.h"
#include "Quoting.h"
#include "Windows1252.h"

using namespace kvx;

namespace {

constexpr auto kRead = static_cast<int64_t>(IndexFormat::kBlock);               // bytes the loader reads at once
constexpr auto kEntriesBegin = static_cast<int64_t>(IndexFormat::kChunkLimit);  // entries of a read begin before this
constexpr auto kMaxKey = static_cast<int64_t>(IndexFormat::kMaxKey);
constexpr auto kEntryTail = static_cast<int64_t>(IndexFormat::kEntryTail);

std::string At(int64_t Position) { return "byte " + std::to_string(Position); }

}  // namespace

TIndexFile ReadIndexFile(const std::vector<unsigned char>& Bytes) {
  TIndexFile Index;
  const auto Length = static_cast<int64_t>(Bytes.size());
  Index.Length = Length;
  int64_t ReadStart = 0;
  bool Done = Length == 0;
  while (!Done) {
    int64_t P = ReadStart;
    while (P - ReadStart < kEntriesBegin) {
      // Ending right after a whole entry is no problem: the closing zero byte may be absent.
      if (P >= Length) {
        Done = true;
        break;
      }
      if (Bytes[P] == 0) {
        if (P + 1 < Length)
          Index.Problems.push_back("the index ends at the zero byte at " + At(P) + ", but " +
                                   std::to_string(Length - P - 1) + " more bytes follow it");
        Done = true;
        break;
      }
      // The search runs to the end of the file, so an overlong key is found whole and can be
      // reported.
      const void* Zero = std::memchr(&Bytes[P], 0, static_cast<size_t>(Length - P));
      if (!Zero) {
        Index.Problems.push_back("the key at " + At(P) + " has no zero byte after it: the file ends within it");
        Done = true;
        break;
      }
      const int64_t KeyEnd = static_cast<const unsigned char*>(Zero) - Bytes.data();
      // Must come before the offset and size are fetched, to keep those reads inside Bytes.
      if (KeyEnd + kEntryTail > Length) {
        Index.Problems.push_back("the entry at " + At(P) + " is cut short: the file ends " +
                                 std::to_string(KeyEnd + kEntryTail - Length) + " bytes before its end");
        Done = true;
        break;
      }
      TIndexFileEntry E;
      E.Position = P;
      E.Key.assign(reinterpret_cast<const char*>(&Bytes[P]), static_cast<size_t>(KeyEnd - P));
      const unsigned char* const Tail = Bytes.data() + KeyEnd + 1;  // the offset, then the size
      E.Offset = IndexFormat::GetLE32(Tail);
      E.Size = IndexFormat::GetLE16(Tail + 4);
      if (KeyEnd - P > kMaxKey)
        Index.Problems.push_back("the key " + QuoteKey(E.Key) + " at " + At(P) + " is " + std::to_string(KeyEnd - P) +
                                 " bytes long; a key has at most 255");
      // A key within the limit cannot cause this: begun at 7929, the last place allowed, 255 key
      // bytes and a 7-byte tail end at 8191.
      if (KeyEnd + kEntryTail - ReadStart > kRead)
        Index.Problems.push_back("the entry at " + At(P) + " breaks the chunk layout: it runs past the " +
                                 std::to_string(kRead) + "-byte read that begins at " + At(ReadStart));
      if (P == ReadStart) ++Index.Chunks;
      Index.Entries.push_back(std::move(E));
      P = KeyEnd + kEntryTail;
    }
    // The next read begins at the first entry not yet taken, not 8192 bytes on.
    ReadStart = P;
  }
  return Index;
}
