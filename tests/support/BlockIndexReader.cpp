/*
 * Parses a whole index held in memory the way a block-wise reader would, and gives its entries,
 * its progress values and whether it must be refused. Each round copies up to 8192 bytes, takes
 * entries from them, and sets the position back so that the next round starts on an entry
 * boundary.
 */
#include "BlockIndexReader.h"

#include <algorithm>
#include <cstring>

TBlockRead ReadIndexInBlocks(const std::vector<unsigned char>& Index, int64_t DataLength) {
  TBlockRead Out;
  const auto Size = static_cast<uint64_t>(Index.size());
  // With 16383 bytes the step is 819200 / 16384 = 50, so the blocks report 0, 50 and so on; the
  // cast below keeps only the low 8 bits.
  const auto Step = static_cast<uint32_t>((uint64_t{8192} * 100) / (Size + 1));
  size_t Position = 0;  // of the file
  uint32_t Block = 0;
  for (;;) {
    Out.Percents.push_back(static_cast<uint8_t>(Block * Step));
    ++Block;
    unsigned char Buffer[8192] = {};
    const size_t N = std::min<size_t>(8192, Index.size() - Position);
    if (N) std::memcpy(Buffer, Index.data() + Position, N);
    Position += N;
    size_t P = 0;
    bool Done = false;
    // An entry takes its key plus 7 bytes (a zero, 4 of offset, 2 of size). One that begins at
    // 7929 with a 255-byte key ends at 8191, so an allowed entry always fits in the buffer.
    while (P < 7930) {
      // Either a zero byte in the file or the zero fill after its last byte ends the index. Past
      // this test P is below N, so N - P cannot wrap.
      if (Buffer[P] == 0) {
        Done = true;
        break;
      }
      const void* Zero = std::memchr(Buffer + P, 0, N - P);
      const size_t End = Zero ? static_cast<size_t>(static_cast<const unsigned char*>(Zero) - Buffer) : N;
      const int32_t Offset = End + 7 <= N
                                 ? static_cast<int32_t>(Buffer[End + 1] | Buffer[End + 2] << 8 | Buffer[End + 3] << 16 |
                                                        static_cast<uint32_t>(Buffer[End + 4]) << 24)
                                 : 0;
      const auto ItemSize = static_cast<uint16_t>(End + 7 <= N ? Buffer[End + 5] | Buffer[End + 6] << 8 : 0);
      // What the file format cannot hold, and more entries than a store does.
      if (!Zero || End - P > 255 || End + 7 > N || Offset < 0 || Offset + int64_t{ItemSize} > DataLength ||
          Out.Entries.size() == 16368) {
        Out.Refused = true;
        Out.Percents.push_back(0);
        return Out;
      }
      Out.Entries.push_back({std::string(reinterpret_cast<const char*>(Buffer + P), End - P), Offset, ItemSize});
      P = End + 7;
    }
    // P never exceeds N here: with 8192 bytes read and P at 7950, the position goes back 242.
    Position -= N - P;  // back to the first entry not taken
    if (Done) break;
  }
  Out.Percents.push_back(0);
  return Out;
}
