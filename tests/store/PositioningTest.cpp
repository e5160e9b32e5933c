// The current item: GoTo, KeyAt, SizeAt, Find and stepping.
#include <gtest/gtest.h>

#include "TestFiles.h"

using namespace kvx;

namespace {

class PositioningTest : public ::testing::Test {
protected:
  void SetUp() override {
    Store.SetFileName(Dir / "p");
    for (const std::string K : {"apple", "Banana", "cherry", "date", "elder"})
      Store.Add(K.data(), static_cast<uint16_t>(K.size()), K);
    Store.GoTo(0);
    Events.Attach(Store);
  }
  struct Position {
    int16_t Index;
    std::string Key;
    uint16_t Size;
  };
  Position Now() const { return {Store.ItemIndex(), Store.Key(), Store.ItemSize()}; }
  void ExpectAt(int16_t Index, const std::string& Key) {
    EXPECT_EQ(Store.ItemIndex(), Index);
    EXPECT_EQ(Store.Key(), Key);
    EXPECT_EQ(Store.ItemSize(), Key.size());
  }

  // Dir is declared before Store and so is destroyed after it: the store still writes its index on
  // the way out and needs the folder.
  TTempDir Dir;
  TKVX Store;
  TEventLog Events;
};

}  // namespace

TEST_F(PositioningTest, GoToSetsTheCurrentItemAndAnnouncesIt) {
  // This replaces the handler of the event log, so it has to add the name to the log itself.
  Store.OnNavigate = [&](TObject* Sender) {
    EXPECT_EQ(Sender, &Store);
    EXPECT_EQ(Store.Key(), "cherry");  // the new state is visible to the handler
    Events.Names.push_back("OnNavigate");
  };
  Store.GoTo(2);
  ExpectAt(2, "cherry");
  // Going to the position already current is announced like any other move.
  Store.GoTo(Store.ItemIndex());
  EXPECT_EQ(Events.Joined(), "OnNavigate,OnNavigate");
}

TEST_F(PositioningTest, GoToOutsideTheListWarnsAndMovesNothing) {
  Store.GoTo(1);
  Events.Clear();
  // Positions run from 0 to 4, so 5 is the first one past the end. Each bad position warns once
  // and fires no OnNavigate.
  for (int16_t Bad : {int16_t(-1), int16_t(5), int16_t(300)}) Store.GoTo(Bad);
  EXPECT_EQ(Events.Joined(), "WarnOutOfBounds,WarnOutOfBounds,WarnOutOfBounds");
  ExpectAt(1, "Banana");
}

TEST_F(PositioningTest, SteppingStopsAtTheEndsWithoutWrapping) {
  Store.Last();
  ExpectAt(4, "elder");
  Events.Clear();
  Store.Next();
  ExpectAt(4, "elder");
  Store.First();
  Store.Prev();
  ExpectAt(0, "apple");
  // Next at 4 warns, First moves, Prev at 0 warns; the log is read before the last Next.
  EXPECT_EQ(Events.Joined(), "WarnOutOfBounds,OnNavigate,WarnOutOfBounds");
  Store.Next();
  ExpectAt(1, "Banana");
}

TEST_F(PositioningTest, FilteredSteppingSkipsKeysThatDoNotMatch) {
  Store.SetFilter("<e>");  // apple, cherry, date, elder; not Banana
  Store.GoTo(1);           // Banana: current but not matching
  Store.Next();
  ExpectAt(2, "cherry");
  Store.GoTo(1);
  Store.Prev();
  ExpectAt(0, "apple");
  Store.SetFilter("<r");  // cherry? no: ends with r: elder
  Store.First();
  ExpectAt(4, "elder");
  Store.Last();
  ExpectAt(4, "elder");
  Events.Clear();
  Store.Next();
  Store.Prev();  // nothing before elder ends with r
  EXPECT_EQ(Events.Joined(), "WarnOutOfBounds,WarnOutOfBounds");
  ExpectAt(4, "elder");
}

TEST_F(PositioningTest, FilterMatchingNothingMovesNothing) {
  Store.GoTo(2);
  // The list has items, so the warning is the one for bounds and not the one for missing data.
  Store.SetFilter("zzz");
  Events.Clear();
  Store.First();
  Store.Last();
  Store.Next();
  Store.Prev();
  EXPECT_EQ(Events.Joined(), "WarnOutOfBounds,WarnOutOfBounds,WarnOutOfBounds,WarnOutOfBounds");
  ExpectAt(2, "cherry");
}

TEST_F(PositioningTest, FindIgnoresLetterCaseAndTheFilter) {
  // The filter hides "Banana" from stepping only; Find searches the whole list and announces the
  // move before the hit.
  Store.SetFilter("apple");
  EXPECT_TRUE(Store.Find("BANANA"));
  ExpectAt(1, "Banana");  // the stored spelling
  EXPECT_EQ(Events.Joined(), "OnNavigate,OnFound");
  Events.Clear();
  // A miss, also for an empty key, is told by the result alone: no warning and no move.
  EXPECT_FALSE(Store.Find("fig"));
  EXPECT_FALSE(Store.Find(""));
  EXPECT_EQ(Events.Joined(), "");
  ExpectAt(1, "Banana");
}

TEST_F(PositioningTest, KeyAtAndSizeAtOutsideANonEmptyListRaiseTheListError) {
  EXPECT_EQ(Store.KeyAt(4), "elder");
  EXPECT_EQ(Store.SizeAt(1), 6);
  // With items in the list a bad position raises an error instead of a warning. Only an empty
  // store answers these two with WarnNoData and an empty result.
  EXPECT_THROW(Store.KeyAt(5), EListError);
  EXPECT_THROW(Store.SizeAt(-1), EListError);
  EXPECT_EQ(Events.Joined(), "");
}

TEST(EmptyStoreTest, EveryPositioningWarnsNoDataFirst) {
  TTempDir Dir;
  TKVX Store;
  Store.SetFileName(Dir / "e");
  TEventLog Events;
  Events.Attach(Store);
  // Six moves and two reads make the eight warnings. The check for an empty list comes before
  // those for bounds and filter, so GoTo(-1) gives the same warning as First.
  for (bool Filtered : {false, true}) {
    Store.SetFilter(Filtered ? "<a>" : "");
    Events.Clear();
    Store.GoTo(3);
    Store.GoTo(-1);
    Store.First();
    Store.Prev();
    Store.Next();
    Store.Last();
    EXPECT_EQ(Store.KeyAt(0), "");
    EXPECT_EQ(Store.SizeAt(0), 0);
    EXPECT_EQ(Events.Names, std::vector<std::string>(8, "WarnNoData")) << Filtered;
  }
  EXPECT_EQ(Store.ItemIndex(), 0);
  EXPECT_EQ(Store.Key(), "");
}

TEST(UnhandledEventsTest, ResultsAreTheSameWithoutHandlers) {
  TTempDir Dir;
  // Six keys go in and the repeated one is refused. Find stops at 3, Next moves to 4 and Delete
  // leaves five keys. Of these only number 1 contains "1", so Last ends at position 1 with a count
  // of 5.
  auto Run = [&](bool WithHandlers, const std::string& Name) {
    TKVX Store;
    TEventLog Events;
    if (WithHandlers) Events.Attach(Store);
    Store.SetFileName(Dir / Name);
    for (int I = 0; I < 6; ++I) Store.Add("v", 1, NumberedKey(I));
    Store.Add("v", 1, NumberedKey(2));
    Store.GoTo(99);
    Store.Find(NumberedKey(3));
    Store.Next();
    Store.Delete();
    Store.SetFilter("<1>");
    Store.Last();
    return std::to_string(Store.ItemIndex()) + Store.Key() + std::to_string(Store.Count());
  };
  EXPECT_EQ(Run(true, "a"), Run(false, "b"));
}
