// Opens a store whose index file holds arbitrary bytes, against a data file
// of arbitrary length.  Input: 3 bytes of data-file length (little-endian,
// taken modulo 2^17 + 1), then the index file's bytes.
//
// Whatever the bytes, opening either fails cleanly (no name, no item, no file
// left open, both files untouched) or gives a store whose every entry is a
// valid key whose bytes lie in the data file (a key that the file holds
// twice loads twice); closing it writes an index that opens again to the
// same entries, and the data file is never changed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BlockIndexReader.h"
#include "IndexOracle.h"
#include "KVX.h"
#include "KeyOrder.h"
#include "MemoryFiles.h"

using namespace kvx;

namespace {

const std::string kBase = MemoryPath("/fuzz/s");
const std::string kData = kBase + ".KVX";
const std::string kIndex = kBase + ".KVI";

// A broken promise stops the run, naming the line that found it.
#define Check(Ok) ((Ok) ? void() : Broken(__LINE__, #Ok))
[[noreturn]] void Broken(int Line, const char* What) {
  std::fprintf(stderr, "FuzzIndexLoad.cpp:%d: %s does not hold\n", Line, What);
  std::abort();
}

// Every entry of an open store, in key order, checked on the way.
std::vector<Entry> Entries(TKVX& Store, size_t DataLength) {
  std::vector<Entry> Out;
  Check(Store.Count() >= 0 && Store.Count() <= TKVX::MaxItems);
  uint16_t Max = 0;
  for (int16_t I = 0; I < Store.Count(); ++I) {
    Store.GoTo(I);
    Check(Store.ItemIndex() == I);
    Entry E{Store.Key(), Content(Store.ItemSize())};
    Check(!E.Key.empty() && E.Key.size() <= 255 && E.Key.find('\0') == std::string::npos);
    Check(Store.ItemSize() <= DataLength);
    Store.Get(E.Bytes.data());
    // In key order; an index file that holds a key twice loads both.
    if (!Out.empty()) Check(KeyOrder::Compare(Out.back().Key, E.Key) <= 0);
    if (Store.ItemSize() > Max) Max = Store.ItemSize();
    Out.push_back(std::move(E));
  }
  Check(Store.MaxItemSize() >= Max);
  return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 3) return 0;
  const size_t DataLength = (Data[0] | Data[1] << 8 | Data[2] << 16) % DataPattern().size();
  const Content DataFile(DataPattern().begin(), DataPattern().begin() + static_cast<long>(DataLength));
  const Content IndexFile(Data + 3, Data + Size);

  TMemoryFiles Files;
  Files.SetFile(kData, DataFile);
  Files.SetFile(kIndex, IndexFile);
  TKVX Store(nullptr, &Files);
  std::vector<int> Percents;
  Store.ProgressUpdate = [&](TObject*, TPercentage Percent, TProgressOrigin) { Percents.push_back(Percent); };
  Store.SetFileName(kBase);  // never raises
  Store.ProgressUpdate = nullptr;

  // Exactly what reads of 8192 bytes each would take, and the same progress.
  const TBlockRead Blocks = ReadIndexInBlocks(IndexFile, static_cast<int64_t>(DataLength));
  Check(Blocks.Refused == Store.FileName().empty());
  Check(Blocks.Percents == Percents);
  if (!Blocks.Refused) {
    std::vector<Entry> Expected;
    for (const TBlockEntry& B : Blocks.Entries)
      Expected.push_back({B.Key, Content(DataFile.begin() + B.Offset, DataFile.begin() + B.Offset + B.Size)});
    std::vector<Entry> Got;
    for (int16_t I = 0; I < Store.Count(); ++I) {
      Store.GoTo(I);
      Entry E{Store.Key(), Content(Store.ItemSize())};
      Store.Get(E.Bytes.data());
      Got.push_back(std::move(E));
    }
    Check(SameEntries(Got, Expected));
  }

  if (Store.FileName().empty()) {
    Check(Store.Count() == 0 && Files.OpenHandles() == 0);
    Check(Files.File(kData) == DataFile && Files.File(kIndex) == IndexFile);
    return 0;
  }
  Check(Files.OpenHandles() == 1);
  const std::vector<Entry> Loaded = Entries(Store, DataLength);
  TKeyPlaces Places(IndexFile);
  for (const Entry& E : Loaded) Check(FromIndex(E, IndexFile, Places, DataLength));

  // Closing writes the entries back; they open again as they were.
  Store.SetFileName("");
  Check(Store.FileName().empty() && Store.Count() == 0 && Files.OpenHandles() == 0);
  Check(Files.File(kData) == DataFile);
  Check(Files.Names().size() == 2);  // no new index left beside the two
  Store.SetFileName(kBase);
  Check(!Store.FileName().empty());
  Check(SameEntries(Entries(Store, DataLength), Loaded));

  // And the store goes on working: an item added and saved is there next time.
  const char Bytes[] = "added";
  const bool Full = Loaded.size() == TKVX::MaxItems;
  const bool Fresh = !Store.Find("fuzz added item");
  try {
    Store.Add(Bytes, 5, "fuzz added item");
    Check(!Full || !Fresh);
  } catch (const EKVXIndexError&) {
    Check(Full && Fresh);
  }
  Store.Save();
  Store.SetFileName("");
  Store.SetFileName(kBase);
  Check(!Store.FileName().empty());
  Check(Store.Find("FUZZ ADDED ITEM") == (Fresh ? !Full : true));
  Store.SetFileName("");
  Check(Files.OpenHandles() == 0);
  return 0;
}
