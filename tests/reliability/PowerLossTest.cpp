// Power failures: random edits, saves and closes over files in memory that
// keep what a disk would keep, the bytes and names as their last flush left
// them; the power fails at a random file call.  The disk must then hold a
// store that opens, with every entry inside its data file, holding what the
// last finished save or close published or what the one in progress was
// publishing.  This is what the order of the flushes is for: the item bytes
// before the index that points at them, the new index before it replaces
// the old one, the folder after the replacement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include "MemoryFiles.h"
#include "TestFiles.h"

using namespace kvx;

namespace {

const std::string kBase = "/disk/s";

using Content = std::map<std::string, Bytes>;  // key -> bytes


}  // namespace

TEST(PowerLossTest, TheDiskHoldsWhatWasPublished) {
  const char* Wanted = std::getenv("KVX_POWER_RUNS");  // scripts/crash-test runs more
  const int Runs = Wanted && *Wanted ? std::atoi(Wanted) : 1500;
  int Failures = 0, DuringWrite = 0, NewOnes = 0;
  for (int Run = 0; Run < Runs; ++Run) {
    std::mt19937 Rng(static_cast<uint32_t>(Run) * 2654435761u);
    auto Pick = [&](uint32_t N) { return static_cast<uint32_t>(Rng() % N); };
    TMemoryFiles Mem;
    {
      TKVX Made(nullptr, &Mem);
      Made.SetFileName(kBase);
      ASSERT_FALSE(Made.FileName().empty());
    }
    Mem.FlushAll();  // the empty store is on the disk
    Mem.PowerFailAtCall(Pick(160));
    TKVX Store(nullptr, &Mem);
    Store.SetFileName(kBase);
    Content Live, Published, InFlight;
    bool Writing = false;
    for (int Op = 0; Op < 60 && !Mem.PoweredOff(); ++Op) {
      const uint32_t R = Pick(10);
      try {
        if (Store.FileName().empty()) {
          Store.SetFileName(kBase);
          if (!Mem.PoweredOff()) Live = StoreItems(Store);
        } else if (R < 4) {
          const std::string K = "k" + std::to_string(Pick(30));
          const Bytes B = ItemBytes(static_cast<int>(Rng() % 1000), 1 + Pick(3000));
          const bool Fresh = !Live.count(K);
          Store.Add(B.data(), static_cast<uint16_t>(B.size()), K);
          if (Fresh) Live[K] = B;
        } else if (R < 6 && !Live.empty()) {
          auto It = std::next(Live.begin(), Pick(static_cast<uint32_t>(Live.size())));
          ASSERT_TRUE(Store.Find(It->first));
          const Bytes B = ItemBytes(static_cast<int>(Rng() % 1000), 1 + Pick(3000));
          Store.Change(B.data(), static_cast<uint16_t>(B.size()));
          It->second = B;
        } else if (R < 7 && !Live.empty()) {
          auto It = std::next(Live.begin(), Pick(static_cast<uint32_t>(Live.size())));
          ASSERT_TRUE(Store.Find(It->first));
          Store.Delete();
          Live.erase(It);
        } else if (R < 9) {
          Writing = true;
          InFlight = Live;
          Store.Save();
          Writing = false;
          Published = Live;
        } else {
          Writing = true;
          InFlight = Live;
          Store.SetFileName("");
          if (!Mem.PoweredOff()) {
            Writing = false;
            Published = Live;
          }
        }
      } catch (const EKVXError&) {
        ASSERT_TRUE(Mem.PoweredOff()) << "run " << Run << ": an error with the power on";
      }
    }
    if (!Mem.PoweredOff()) continue;  // the run ended first
    ++Failures;
    if (Writing) ++DuringWrite;

    TMemoryFiles Disk;
    Mem.Disk(Disk);
    const Bytes Data = Disk.File(kBase + ".KVX");
    for (const IndexEntry& E : ParseIndex(Disk.File(kBase + ".KVI")))
      ASSERT_TRUE(E.Offset >= 0 && int64_t{E.Offset} + E.Size <= static_cast<int64_t>(Data.size()))
          << "run " << Run << ": " << E.Key << " points outside the data file";
    TKVX After(nullptr, &Disk);
    After.SetFileName(kBase);
    ASSERT_FALSE(After.FileName().empty()) << "run " << Run << ": the store does not open";
    const Content Now = StoreItems(After);
    const bool Ok = Now == Published || (Writing && Now == InFlight);
    ASSERT_TRUE(Ok) << "run " << Run << ": " << Now.size() << " items where " << Published.size() << " were published"
                    << (Writing ? " and " + std::to_string(InFlight.size()) + " being written" : "");
    if (Writing && Now == InFlight && Now != Published) ++NewOnes;
  }
  std::printf("power loss: %d failures, %d during a save or close (%d of them had already published); nothing lost\n",
              Failures, DuringWrite, NewOnes);
  // Without failures inside a save or close, nothing above was tested.
  EXPECT_GT(DuringWrite, 0) << "no power failure struck a save or close in " << Runs << " runs";
}
