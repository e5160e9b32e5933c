// Reading, adding, changing and deleting items.
#include <gtest/gtest.h>

#include <algorithm>

#include "FaultyFiles.h"
#include "TestFiles.h"

using namespace kvx;

namespace {

class ItemsTest : public ::testing::Test {
protected:
  void SetUp() override { Store.SetFileName(Dir / "items"); }
  // Once Save has written the bytes gathered in memory.
  int64_t DataLength() {
    Store.Save();
    return FileLength(Dir / "items.KVX");
  }
  void AddText(const std::string& Key, const std::string& Text) {
    Store.Add(Text.data(), static_cast<uint16_t>(Text.size()), Key);
  }
  std::string Current() {
    std::string B(Store.ItemSize(), '\0');
    Store.Get(B.data());
    return B;
  }

  TTempDir Dir;
  TKVX Store;
  TEventLog Events;
};

}  // namespace

TEST_F(ItemsTest, AddToAnEmptyStoreMakesTheItemCurrent) {
  Events.Attach(Store);
  std::string SeenInNavigate;
  Store.OnNavigate = [&](TObject*) {
    Events.Names.push_back("OnNavigate");
    SeenInNavigate = Current();  // already readable
  };
  AddText("Smith, John", "hello");
  EXPECT_EQ(Events.Joined(), "OnNavigate,OnAdded");
  EXPECT_EQ(SeenInNavigate, "hello");
  EXPECT_EQ(Store.Count(), 1);
  EXPECT_EQ(Store.ItemIndex(), 0);
  EXPECT_EQ(Store.Key(), "Smith, John");
  EXPECT_EQ(Store.ItemSize(), 5);
  EXPECT_EQ(Current(), "hello");
  EXPECT_EQ(DataLength(), 5);
}

TEST_F(ItemsTest, DuplicateInOtherLetterCaseIsRefused) {
  AddText("Smith, John", "one");
  AddText("Jones", "two");
  Store.Find("Smith, John");
  Events.Attach(Store);
  AddText("SMITH, JOHN", "three");
  EXPECT_EQ(Events.Joined(), "WarnDuplicate");
  EXPECT_EQ(DataLength(), 6);
  EXPECT_EQ(Store.Count(), 2);
  EXPECT_EQ(Store.Key(), "Smith, John");
  EXPECT_EQ(Current(), "one");
}

TEST_F(ItemsTest, DataFileGrowsByExactlyTheBytesWritten) {
  const Bytes Hundred(100, 'h');
  Store.Add(Hundred.data(), 100, "k");
  EXPECT_EQ(DataLength(), 100);
  Store.Add(nullptr, 0, "empty");
  EXPECT_EQ(DataLength(), 100);
  EXPECT_EQ(Store.ItemSize(), 0);
  char Untouched = 'u';
  Store.Get(&Untouched);
  EXPECT_EQ(Untouched, 'u');
  Store.Find("k");
  Events.Attach(Store);
  const Bytes Fifty(50, 'f');
  Store.Change(Fifty.data(), 50);
  EXPECT_EQ(Events.Joined(), "OnChanged");
  EXPECT_EQ(DataLength(), 150);  // appended even though it is shorter
  EXPECT_EQ(Current(), std::string(50, 'f'));
  EXPECT_EQ(Store.Key(), "k");
  EXPECT_EQ(Store.ItemIndex(), 1);
  EXPECT_EQ(Store.ItemSize(), 50);
  EXPECT_EQ(Store.MaxItemSize(), 100);
  const Bytes File = ReadFileBytes(Dir / "items.KVX");
  EXPECT_EQ(Bytes(File.begin(), File.begin() + 100), Hundred);  // the old bytes stay
  Store.Delete();
  EXPECT_EQ(DataLength(), 150);
  Store.SetFileName("");
  EXPECT_EQ(ParseIndex(ReadFileBytes(Dir / "items.KVI")), (std::vector<IndexEntry>{{"empty", 100, 0}}));
}

TEST_F(ItemsTest, DeleteMakesThePreviousItemCurrent) {
  for (int I = 0; I < 6; ++I) AddText(NumberedKey(I), "v" + std::to_string(I));
  Store.GoTo(3);
  Events.Attach(Store);
  Store.Delete();
  EXPECT_EQ(Events.Joined(), "OnNavigate,OnDeleted");
  EXPECT_EQ(Store.ItemIndex(), 2);
  EXPECT_EQ(Store.Key(), NumberedKey(2));
  EXPECT_EQ(Store.Count(), 5);
  Store.GoTo(0);
  Store.Delete();
  EXPECT_EQ(Store.ItemIndex(), 0);
  EXPECT_EQ(Store.Key(), NumberedKey(1));
  EXPECT_EQ(Current(), "v1");
}

TEST_F(ItemsTest, DeletingTheOnlyItemEmptiesTheStore) {
  AddText("only", "x");
  Events.Attach(Store);
  Store.Delete();
  EXPECT_EQ(Events.Joined(), "WarnNoData,OnDeleted");
  EXPECT_EQ(Store.Count(), 0);
  EXPECT_EQ(Store.ItemIndex(), 0);
  EXPECT_EQ(Store.Key(), "");
  EXPECT_EQ(Store.ItemSize(), 0);
}

TEST_F(ItemsTest, WarningsOnAnEmptyStoreComeInEachOperationsOrder) {
  Events.Attach(Store);
  char B = 'b';
  Store.Get(&B);
  EXPECT_EQ(B, 'b');
  Store.Change("x", 1);
  Store.Delete();
  EXPECT_EQ(Events.Joined(), "WarnNoData,WarnNoData,WarnNoData");
  Events.Clear();
  Store.SetReadOnly(true);
  Store.Change("x", 1);
  Store.Delete();
  Store.Add("x", 1, "k");
  EXPECT_EQ(Events.Joined(), "WarnNoData,WarnReadOnly,WarnReadOnly");
}

TEST_F(ItemsTest, RefusedEditsChangeNothingCompletedOnesSetModified) {
  AddText("a", "1");
  Store.Save();
  TProgressLog Progress;
  Progress.Attach(Store);
  auto Modified = [&] {  // Save writes exactly when the list has changed
    Progress.Clear();
    Store.Save();
    return !Progress.Percents.empty();
  };
  Store.SetReadOnly(true);
  Store.Change("2", 1);
  Store.Delete();
  AddText("b", "2");
  EXPECT_FALSE(Modified());
  Store.SetReadOnly(false);
  AddText("A", "dup");
  EXPECT_FALSE(Modified());
  EXPECT_EQ(DataLength(), 1);
  AddText("b", "2");
  EXPECT_TRUE(Modified());
  Store.Change("3", 1);
  EXPECT_TRUE(Modified());
  Store.Delete();
  EXPECT_TRUE(Modified());
}

TEST_F(ItemsTest, KeysTheIndexCannotHoldAreRefused) {
  EXPECT_THROW(AddText("", "x"), EKVXError);
  EXPECT_THROW(AddText(std::string("a\0b", 3), "x"), EKVXError);
  EXPECT_EQ(Store.Count(), 0);
  EXPECT_EQ(DataLength(), 0);
  const std::string Long(300, 'L');
  AddText(Long, "x");
  EXPECT_EQ(Store.Key(), std::string(255, 'L'));
  EXPECT_TRUE(Store.Find(Long));  // a longer text finds the key it was cut to
}

// The check that the C interface, the Python module and the tool make
// before a key reaches Add, which refuse a longer key rather than cut it.
TEST(KeyFaultTest, TellsWhatKeepsATextFromBeingAKey) {
  std::string ZeroPastTheCut(300, 'k');
  ZeroPastTheCut[280] = '\0';
  const std::pair<std::string, TKeyFault> Cases[] = {
      {"", kfEmpty},
      {"a", kfNone},
      {std::string(255, 'k'), kfNone},
      {"M\xFCller \x80\xFF", kfNone},  // any byte but zero
      {std::string(256, 'k'), kfTooLong},
      {ZeroPastTheCut, kfTooLong},
      {std::string("a\0b", 3), kfZeroChar},
      {std::string(1, '\0'), kfZeroChar},
      {std::string(255, '\0'), kfZeroChar},
  };
  for (const auto& [Key, Fault] : Cases) EXPECT_EQ(KeyFault(Key), Fault) << Key.size() << " bytes";
}

TEST(ItemsNoStoreTest, AddWithNoStoreOpenFails) {
  TKVX Store;
  EXPECT_THROW(Store.Add("x", 1, "k"), EKVXFileError);
  TEventLog Events;
  Events.Attach(Store);
  char B = 0;
  Store.Get(&B);
  Store.Change("x", 1);
  EXPECT_EQ(Events.Joined(), "WarnNoData,WarnNoData");
}

TEST_F(ItemsTest, HandlerReadingAnotherItemDuringAddCannotMoveTheNewBytes) {
  AddText("first", "AAAA");
  AddText("second", "BBBBBBBB");
  Store.OnNavigate = [&](TObject*) {
    Store.OnNavigate = nullptr;
    Store.Find("first");
    EXPECT_EQ(Current(), "AAAA");
  };
  AddText("third", "CC");
  ASSERT_TRUE(Store.Find("third"));
  EXPECT_EQ(Current(), "CC");
  ASSERT_TRUE(Store.Find("second"));
  EXPECT_EQ(Current(), "BBBBBBBB");
}

TEST_F(ItemsTest, ItemsSurviveCloseAndOpenWithMaxItemSizeBoundingThem) {
  for (int I = 0; I < 300; ++I) {
    const Bytes B = ItemBytes(I, static_cast<size_t>(7 + (I * 37) % 1282));
    Store.Add(B.data(), static_cast<uint16_t>(B.size()), NumberedKey(I));
  }
  Store.Find(NumberedKey(10));
  const Bytes New = ItemBytes(9999, 2000);
  Store.Change(New.data(), 2000);
  Store.SetFileName("");
  Store.SetFileName(Dir / "items");
  ASSERT_EQ(Store.Count(), 300);
  EXPECT_EQ(Store.MaxItemSize(), 2000);
  std::vector<unsigned char> Buffer(Store.MaxItemSize());
  for (int I = 0; I < 300; ++I) {
    ASSERT_TRUE(Store.Find(NumberedKey(I)));
    Store.Get(Buffer.data());
    const Bytes Want = I == 10 ? New : ItemBytes(I, static_cast<size_t>(7 + (I * 37) % 1282));
    ASSERT_EQ(Bytes(Buffer.begin(), Buffer.begin() + Store.ItemSize()), Want) << I;
  }
}

TEST(FullStoreTest, HoldsExactly16368ItemsAndRefusesOneMore) {
  TTempDir Dir;
  {
    TKVX Store;
    Store.SetFileName(Dir / "full");
    for (int I = 0; I < TKVX::MaxItems; ++I) {
      const Bytes B = ItemBytes(I);
      Store.Add(B.data(), static_cast<uint16_t>(B.size()), NumberedKey(I));
    }
    ASSERT_EQ(Store.Count(), 16368);
    TEventLog Events;
    Events.Attach(Store);
    try {
      Store.Add("x", 1, "one too many");
      ADD_FAILURE() << "no error";
    } catch (const EKVXIndexError& E) {
      EXPECT_STREQ(E.what(), "Index cannot be extended");
    }
    Store.Add("x", 1, NumberedKey(5));  // a duplicate is still a duplicate
    EXPECT_EQ(Events.Joined(), "WarnDuplicate");
    EXPECT_EQ(Store.Count(), 16368);
  }
  TKVX Store;
  Store.SetFileName(Dir / "full");
  ASSERT_EQ(Store.Count(), 16368);
  std::vector<unsigned char> Buffer(Store.MaxItemSize());
  for (int I = 0; I < TKVX::MaxItems; ++I) {
    Store.GoTo(static_cast<int16_t>(I));
    ASSERT_EQ(Store.Key(), NumberedKey(I));
    Store.Get(Buffer.data());
    ASSERT_EQ(Bytes(Buffer.begin(), Buffer.begin() + Store.ItemSize()), ItemBytes(I)) << I;
  }
}

// The entries of an index are taken in one run while the room reserved for
// them lasts; one entry past the most a store holds must still be refused.
TEST(FullStoreTest, AnIndexOfOneEntryTooManyDoesNotOpenAndIsLeftAsItIs) {
  TTempDir Dir;
  std::vector<IndexEntry> Entries;
  for (int I = 0; I <= TKVX::MaxItems; ++I) Entries.push_back({NumberedKey(I), I, 1});
  const Bytes Index = BuildIndex(Entries), Data(TKVX::MaxItems + 1, 'd');
  WriteFileBytes(Dir / "over.KVI", Index);
  WriteFileBytes(Dir / "over.KVX", Data);
  TFaultyFiles Files;
  TKVX Store(nullptr, &Files);
  Store.SetFileName(Dir / "over");
  EXPECT_EQ(Store.FileName(), "");
  EXPECT_EQ(Store.OpenFailure().Reason, orDamaged);  // not a want of memory
  EXPECT_EQ(Store.OpenFailure().File, sfIndex);
  EXPECT_EQ(Store.Count(), 0);
  EXPECT_EQ(Files.OpenHandles(), 0);
  EXPECT_EQ(ReadFileBytes(Dir / "over.KVI"), Index);
  EXPECT_EQ(ReadFileBytes(Dir / "over.KVX"), Data);

  Entries.pop_back();  // the most it holds opens, in key order
  WriteFileBytes(Dir / "over.KVI", BuildIndex(Entries));
  Store.SetFileName(Dir / "over");
  ASSERT_EQ(Store.Count(), TKVX::MaxItems);
  Store.Last();
  EXPECT_EQ(Store.Key(), NumberedKey(TKVX::MaxItems - 1));
}

// Items are read through a map of the data file that follows it as it grows
// (made after the first 3 reads, and made again when the file outgrows it),
// or, where the file cannot be mapped, with
// one read each; items not yet written, from memory: the same bytes every
// way, before and after a close.
TEST(ItemsMapTest, ItemsReadTheSameThroughAGrowingMapAndFromTheFile) {
  struct Case {
    const char* Name;
    bool Refuse;
    bool FailMap;
  };
  for (const Case& C :
       {Case{"mapped", false, false}, Case{"maps refused", true, false}, Case{"map fails", false, true}}) {
    TTempDir Dir;
    TFaultyFiles Files;
    Files.RefuseMaps(C.Refuse);
    if (C.FailMap) Files.Inject({FileCall::Map, ".KVX", 0, TFaultyFiles::Effect::Error, -1012});
    const bool Mapped = !C.Refuse && !C.FailMap;
    {
      TKVX Store(nullptr, &Files);
      Store.SetFileName(Dir / "m");
      EXPECT_EQ(Files.LiveMaps(), 0) << C.Name;  // not for the first few reads
      // Past the first page, and far past the length the file had when it
      // was mapped.
      for (int I = 0; I < 40; ++I) {
        const Bytes B = ItemBytes(I, 100 + static_cast<size_t>(I) * 1500);
        Store.Add(B.data(), static_cast<uint16_t>(B.size()), NumberedKey(I));
      }
      // Gathered items are read from memory, without a file call.
      Files.ClearLog();
      ASSERT_TRUE(Store.Find(NumberedKey(39)));
      Bytes Gathered(Store.ItemSize());
      Store.Get(Gathered.data());
      EXPECT_EQ(Gathered, ItemBytes(39, 100 + 39 * 1500)) << C.Name;
      EXPECT_EQ(Files.Log().size(), 0u) << C.Name;
      Store.Save();
      Files.ClearLog();
      for (int I = 0; I < 40; ++I) {
        ASSERT_TRUE(Store.Find(NumberedKey(I)));
        Bytes Got(Store.ItemSize());
        Store.Get(Got.data());
        EXPECT_EQ(Got, ItemBytes(I, 100 + static_cast<size_t>(I) * 1500)) << C.Name << " " << I;
      }
      const auto Reads = std::count_if(Files.Log().begin(), Files.Log().end(),
                                       [](const auto& E) { return E.Call == FileCall::ReadAt; });
      EXPECT_EQ(Reads, Mapped ? 3 : 40) << C.Name;
      EXPECT_EQ(Files.LiveMaps(), Mapped ? 1 : 0) << C.Name;
    }
    EXPECT_EQ(Files.LiveMaps(), 0) << C.Name;
    TKVX Store(nullptr, &Files);
    Store.SetFileName(Dir / "m");
    ASSERT_TRUE(Store.Find(NumberedKey(39)));
    Bytes Got(Store.ItemSize());
    Store.Get(Got.data());
    EXPECT_EQ(Got, ItemBytes(39, 100 + 39 * 1500)) << C.Name;
  }
}

// A map made while the data file was short covers little more than the file
// then: items written past it later are read through a longer map that
// replaces it, and items read through the first map read the same after.
TEST(ItemsMapTest, AMapOutgrownByTheFileIsMadeAgainLonger) {
  TTempDir Dir;
  TFaultyFiles Files;
  TKVX Store(nullptr, &Files);
  Store.SetFileName(Dir / "g");
  auto Check = [&](int I, size_t Length) {
    ASSERT_TRUE(Store.Find(NumberedKey(I)));
    Bytes Got(Store.ItemSize());
    Store.Get(Got.data());
    EXPECT_EQ(Got, ItemBytes(I, Length)) << I;
  };
  for (int I = 0; I < 4; ++I) Store.Add(ItemBytes(I, 50).data(), 50, NumberedKey(I));
  Store.Save();
  for (int I = 0; I < 4; ++I) Check(I, 50);
  EXPECT_EQ(Files.LiveMaps(), 1);
  // 2.4 MB more, far past a map of twice the 200 bytes there were.
  for (int I = 4; I < 44; ++I) Store.Add(ItemBytes(I, 60000).data(), 60000, NumberedKey(I));
  Store.Save();
  Files.ClearLog();
  for (int I = 43; I >= 0; --I) Check(I, I < 4 ? 50 : 60000);
  const auto Maps =
      std::count_if(Files.Log().begin(), Files.Log().end(), [](const auto& E) { return E.Call == FileCall::Map; });
  EXPECT_EQ(Maps, 1);  // made again once, long enough for all of them
  EXPECT_EQ(Files.LiveMaps(), 1);
  const auto Reads =
      std::count_if(Files.Log().begin(), Files.Log().end(), [](const auto& E) { return E.Call == FileCall::ReadAt; });
  EXPECT_EQ(Reads, 0);
}
