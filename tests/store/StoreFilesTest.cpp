// The two files of a store: their bytes, the index reader and the writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "BlockIndexReader.h"
#include "KeyOrder.h"
#include "TestFiles.h"

using namespace kvx;

namespace {

// Entries whose keys need many chunks, with large offsets and sizes.
std::vector<IndexEntry> ManyEntries(int N) {
  std::vector<IndexEntry> E;
  for (int I = 0; I < N; ++I) {
    std::string Key = "entry " + std::to_string(I) + std::string(static_cast<size_t>(I % 200), 'x');
    E.push_back({Key, 32768 + I * 3, static_cast<uint16_t>(I == 7 ? 65535 : I % 1000)});
  }
  return E;
}

void MakeStore(const TTempDir& Dir, const std::string& Base, const std::vector<IndexEntry>& E, int64_t DataLength) {
  WriteFileBytes(Dir / (Base + ".KVI"), BuildIndex(E));
  WriteFileBytes(Dir / (Base + ".KVX"), {});
  ASSERT_EQ(::truncate((Dir / (Base + ".KVX")).c_str(), static_cast<off_t>(DataLength)), 0);
}

std::vector<IndexEntry> Sorted(std::vector<IndexEntry> E, bool Descending) {
  std::sort(E.begin(), E.end(), [&](const IndexEntry& A, const IndexEntry& B) {
    const int C = KeyOrder::Compare(A.Key, B.Key);
    return Descending ? C > 0 : C < 0;
  });
  return E;
}

}  // namespace

TEST(StoreFilesTest, NewStoreIsAnEmptyDataFileAndAOneByteIndex) {
  TTempDir Dir;
  {
    TKVX Store;
    TProgressLog Progress;
    Progress.Attach(Store);
    Store.SetFileName(Dir / "new");
    ASSERT_EQ(Store.FileName(), Dir / "new.kvx");
    EXPECT_EQ(ReadFileBytes(Dir / "new.KVX"), Bytes{});
    EXPECT_EQ(ReadFileBytes(Dir / "new.KVI"), Bytes{0});
    EXPECT_EQ(Store.Count(), 0);
    EXPECT_EQ(Progress.Percents, (std::vector<int>{0, 0}));
    EXPECT_EQ(Progress.Kinds, (std::vector<TProgressOrigin>{poLoading, poLoading}));
    Progress.Clear();
    Store.SetFileName("");
    EXPECT_EQ(Progress.Percents, (std::vector<int>{0}));
    EXPECT_EQ(Progress.Kinds, (std::vector<TProgressOrigin>{poClosing}));
  }
  EXPECT_TRUE(PathExists(Dir / "new.KVI"));
  EXPECT_EQ(FileLength(Dir / "new.KVI"), 0);  // an empty store closed leaves 0 bytes
  EXPECT_EQ(FileLength(Dir / "new.KVX"), 0);
  EXPECT_EQ(NewIndexFilesIn(Dir.Path()), std::vector<std::string>{});

  TKVX Again;  // and a 0-byte index opens as an empty store
  Again.SetFileName(Dir / "new.kvx");
  EXPECT_EQ(Again.FileName(), Dir / "new.kvx");
  EXPECT_EQ(Again.Count(), 0);
}

TEST(StoreFilesTest, ManyChunkIndexRoundTripsWithOffsetsAndSizesIntact) {
  TTempDir Dir;
  const auto Entries = ManyEntries(400);
  MakeStore(Dir, "big", Entries, 32768 + 400 * 3 + 65535);
  uint16_t Max = 0;
  {
    TKVX Store;
    Store.SetFileName(Dir / "big");
    ASSERT_FALSE(Store.FileName().empty());
    EXPECT_EQ(Store.Count(), 400);
    EXPECT_EQ(Store.MaxItemSize(), 65535);
    Max = Store.MaxItemSize();
    auto Keys = Store.GetKeyList();
    ASSERT_EQ(Keys->Count(), 400);
    for (int I = 1; I < Keys->Count(); ++I) EXPECT_LT(KeyOrder::Compare(Keys->View(I - 1), Keys->View(I)), 0);
  }
  EXPECT_EQ(Max, 65535);
  std::vector<size_t> Chunks;
  const auto Written = ParseIndex(ReadFileBytes(Dir / "big.KVI"), &Chunks);
  EXPECT_EQ(Written, Sorted(Entries, /*Descending=*/true));
  ASSERT_GT(Chunks.size(), 5u);
  for (size_t I = 0; I + 1 < Chunks.size(); ++I) {
    EXPECT_GE(Chunks[I], 7930u);
    EXPECT_LE(Chunks[I], 8191u);
  }
  EXPECT_LE(Chunks.back(), 8191u);
}

TEST(StoreFilesTest, CloseWritesDescendingAndSaveAscending) {
  TTempDir Dir;
  TKVX Store;
  Store.SetFileName(Dir / "order");
  const std::vector<std::string> Keys = {"Mango", "apple", "Cherry", "banana"};
  for (const auto& K : Keys) Store.Add(K.data(), static_cast<uint16_t>(K.size()), K);
  Store.Save();
  auto Saved = ParseIndex(ReadFileBytes(Dir / "order.KVI"));
  std::vector<std::string> SavedKeys;
  for (auto& E : Saved) SavedKeys.push_back(E.Key);
  EXPECT_EQ(SavedKeys, (std::vector<std::string>{"apple", "banana", "Cherry", "Mango"}));
  EXPECT_EQ(Store.Count(), 4);  // the list is kept
  Store.SetFileName("");
  auto Closed = ParseIndex(ReadFileBytes(Dir / "order.KVI"));
  std::vector<std::string> ClosedKeys;
  for (auto& E : Closed) ClosedKeys.push_back(E.Key);
  EXPECT_EQ(ClosedKeys, (std::vector<std::string>{"Mango", "Cherry", "banana", "apple"}));
  std::sort(Saved.begin(), Saved.end(), [](auto& A, auto& B) { return A.Key < B.Key; });
  std::sort(Closed.begin(), Closed.end(), [](auto& A, auto& B) { return A.Key < B.Key; });
  EXPECT_EQ(Saved, Closed);
}

TEST(StoreFilesTest, LongestAndShortestKeysLoadWhole) {
  TTempDir Dir;
  const std::string Long(255, 'k');
  MakeStore(Dir, "keys", {{Long, 0, 3}, {"x", 3, 1}}, 4);
  EXPECT_EQ(BuildIndex({{Long, 0, 3}}).size(), 262u);
  EXPECT_EQ(BuildIndex({{"x", 3, 1}}).size(), 8u);
  TKVX Store;
  Store.SetFileName(Dir / "keys");
  ASSERT_EQ(Store.Count(), 2);
  EXPECT_EQ(Store.KeyAt(0), Long);
  EXPECT_EQ(Store.KeyAt(1), "x");
  EXPECT_EQ(Store.SizeAt(0), 3);
}

// The writer ends a chunk as soon as it reaches 7930 bytes, so a store can
// end with a chunk that starts 7930 or more bytes into the last read and is
// shorter than the rest of that read.  Those entries must load too.
TEST(StoreFilesTest, ShortLastChunkAfterAFullOneIsRead) {
  TTempDir Dir;
  std::vector<IndexEntry> E;
  for (int I = 0; I < 218; ++I) {  // 30-byte keys: 215 entries (7955 bytes), then 3 more
    std::string Key = "k" + std::to_string(1000 + I);
    Key.resize(30, '.');
    E.push_back({Key, 0, 0});
  }
  MakeStore(Dir, "tail", Sorted(E, true), 0);
  ASSERT_EQ(FileLength(Dir / "tail.KVI"), 218 * 37);
  TKVX Store;
  Store.SetFileName(Dir / "tail");
  EXPECT_EQ(Store.Count(), 218);
}

TEST(StoreFilesTest, LoadProgressIsSentBeforeEachReadThenZero) {
  TTempDir Dir;
  const auto Entries = ManyEntries(400);
  MakeStore(Dir, "prog", Entries, 32768 + 400 * 3 + 65535);
  const auto Size = static_cast<int64_t>(BuildIndex(Entries).size());
  const int Step = static_cast<int>(819200 / (Size + 1));
  TKVX Store;
  TProgressLog Log;
  Log.Attach(Store);
  Store.SetFileName(Dir / "prog");
  ASSERT_GE(Log.Percents.size(), 3u);
  for (size_t I = 0; I + 1 < Log.Percents.size(); ++I) EXPECT_EQ(Log.Percents[I], static_cast<int>(I) * Step);
  EXPECT_EQ(Log.Percents.back(), 0);
  EXPECT_LE(*std::max_element(Log.Percents.begin(), Log.Percents.end()), 103);
  for (auto K : Log.Kinds) EXPECT_EQ(K, poLoading);
}

// An index longer than the store reads in one go (512 KiB) is taken as reads
// of 8192 bytes would take it, also where such a read spans the border of
// what was read at once, and also when it breaks the layout there.
TEST(StoreFilesTest, LongIndexLoadsAsBlockReadsWould) {
  const auto Entries = ManyEntries(5000);
  const Bytes Whole = BuildIndex(Sorted(Entries, true));
  ASSERT_GT(Whole.size(), 570000u);
  Bytes CutShort = Whole;
  CutShort.resize(530000);  // an entry cut off after the first 512 KiB
  Bytes Marked = BuildIndex(Entries);
  Marked[524290] = 0;  // a zero byte in the middle of a key there
  struct Case {
    const char* Name;
    Bytes Index;
  };
  for (const Case& C : {Case{"descending", Whole}, Case{"cut short", CutShort}, Case{"file order", Marked}}) {
    TTempDir Dir;
    const int64_t DataLength = 32768 + 5000 * 3 + 65535;
    WriteFileBytes(Dir / "big.KVI", C.Index);
    WriteFileBytes(Dir / "big.KVX", {});
    ASSERT_EQ(::truncate((Dir / "big.KVX").c_str(), DataLength), 0);
    const TBlockRead Want = ReadIndexInBlocks(C.Index, DataLength);
    TKVX Store;
    TProgressLog Log;
    Log.Attach(Store);
    Store.SetFileName(Dir / "big");
    EXPECT_EQ(Store.FileName().empty(), Want.Refused) << C.Name;
    EXPECT_EQ(Log.Percents, Want.Percents) << C.Name;
    std::vector<IndexEntry> Got;
    for (int16_t I = 0; I < Store.Count(); ++I) {
      Store.GoTo(I);
      Got.push_back({Store.Key(), 0, Store.ItemSize()});
    }
    std::vector<IndexEntry> Expected;
    if (!Want.Refused)
      for (const TBlockEntry& E : Want.Entries) Expected.push_back({E.Key, 0, E.Size});
    EXPECT_EQ(Got, Sorted(Expected, false)) << C.Name;
  }
}

TEST(StoreFilesTest, WriteProgressGoesUpInTensOfTheEntries) {
  TTempDir Dir;
  TKVX Store;
  Store.SetFileName(Dir / "w");
  for (int I = 0; I < 25; ++I) Store.Add("x", 1, NumberedKey(I));
  TProgressLog Log;
  Log.Attach(Store);
  Store.Save();  // step 25 div 10 + 1 = 3: entries 0, 3, ... 24
  EXPECT_EQ(Log.Percents, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 0}));
  EXPECT_EQ(Log.Kinds.front(), poSaving);
  Log.Clear();
  Store.SetFileName("");
  EXPECT_EQ(Log.Percents, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 0}));
  EXPECT_EQ(Log.Kinds.back(), poClosing);
}

TEST(StoreFilesTest, IndexThatBreaksTheLayoutIsRefused) {
  const std::string Long(256, 'k');
  Bytes Truncated = BuildIndex({{"abc", 0, 1}});
  Truncated.pop_back();
  Bytes NoTerminator = {'a', 'b', 'c'};
  Bytes Garbage(9000, 0xFF);
  struct Case {
    const char* Name;
    Bytes Index;
    int64_t DataLength;
  };
  const std::vector<Case> Cases = {
      {"key over 255 bytes", BuildIndex({{Long, 0, 1}}), 10},
      {"entry cut short", Truncated, 10},
      {"key without terminator", NoTerminator, 10},
      {"garbage", Garbage, 10},
      {"item past the data file", BuildIndex({{"a", 5, 6}}), 10},
      {"negative offset", BuildIndex({{"a", -4, 1}}), 10},
  };
  for (const Case& C : Cases) {
    TTempDir Dir;
    WriteFileBytes(Dir / "bad.KVI", C.Index);
    WriteFileBytes(Dir / "bad.KVX", Bytes(static_cast<size_t>(C.DataLength), 'd'));
    TKVX Store;
    TEventLog Events;
    Events.Attach(Store);
    Store.SetFileName(Dir / "bad");
    EXPECT_EQ(Store.FileName(), "") << C.Name;
    EXPECT_EQ(Store.Count(), 0) << C.Name;
    EXPECT_EQ(Events.Joined(), "") << C.Name;
    EXPECT_EQ(ReadFileBytes(Dir / "bad.KVI"), C.Index) << C.Name;  // left as it was
    TKVX Other;                                                    // nothing is left open or locked
    Other.SetFileName(Dir / "bad");
    EXPECT_EQ(Other.FileName(), "") << C.Name;
  }
}

TEST(StoreFilesTest, ZeroByteEndsTheIndexAndDuplicatesBothLoad) {
  TTempDir Dir;
  Bytes Index = BuildIndex({{"b", 0, 1}, {"a", 1, 1}, {"B", 2, 1}});
  Index.push_back(0);
  Index.insert(Index.end(), {'j', 'u', 'n', 'k'});
  WriteFileBytes(Dir / "s.KVI", Index);
  WriteFileBytes(Dir / "s.KVX", {'1', '2', '3'});
  TKVX Store;
  Store.SetFileName(Dir / "s");
  ASSERT_EQ(Store.Count(), 3);
  EXPECT_EQ(Store.KeyAt(0), "a");
}

// Stores closed before accented letters filed as their letters hold their
// entries in the old descending order; they open, and the next close writes
// the dictionary order.
TEST(StoreFilesTest, IndexInAnEarlierOrderOpensAndClosesInDictionaryOrder) {
  TTempDir Dir;
  MakeStore(Dir, "old", {{"\xC4hre", 0, 1}, {"Azur", 1, 1}, {"Abend", 2, 1}}, 3);  // Ähre Azur Abend
  TKVX Store;
  Store.SetFileName(Dir / "old");
  ASSERT_EQ(Store.Count(), 3);
  EXPECT_EQ(Store.KeyAt(1), "\xC4hre");
  EXPECT_TRUE(Store.Find("\xE4HRE"));
  Store.SetFileName("");
  std::vector<std::string> Closed;
  for (auto& E : ParseIndex(ReadFileBytes(Dir / "old.KVI"))) Closed.push_back(E.Key);
  EXPECT_EQ(Closed, (std::vector<std::string>{"Azur", "\xC4hre", "Abend"}));
}
