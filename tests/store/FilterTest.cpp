/*
 * Checks which keys a pattern of '<' and '>' lets through, first in MatchesFilter alone, then in
 * an open store. Setting a filter must leave the current item alone, while GetKeyList and stepping
 * with First and Next must agree on the keys that pass. The logs are attached after the items are
 * added, so they hold nothing from the setup.
 */
#include <gtest/gtest.h>

#include "TestFiles.h"

using namespace kvx;

TEST(MatchesFilterTest, Patterns) {
  struct Case {
    const char* Pattern;
    const char* Key;
    bool Want;
  };
  // Text outside the marks is ignored: "9<23>9" finds 9239x by its 23 and rejects 99. A '>' ahead
  // of the '<' opens nothing, so "1>2<3" asks for keys that end in 3.
  const Case Cases[] = {
      {"1234", "1234", true},   {"1234", "12345", false},  {"1234", "x1234", false}, {"12>", "1234", true},
      {"12>", "12ab", true},    {"12>", "312", false},     {"<34", "1234", true},    {"<34", "ab34", true},
      {"<34", "345", false},    {"<23>", "1234", true},    {"<23>", "a23b", true},   {"<23>", "2x3", false},
      {"<>", "anything", true}, {"<", "x", true},          {">", "x", true},         {"ab<>cd", "zz", true},
      {"9<23>9", "1234", true}, {"9<23>9", "9239x", true}, {"9<23>9", "99", false},  {"12>ab", "12", true},
      {"12>ab", "1ab", false},  {"ab>", "ABc", false},     {"ab>", "abc", true},     {"<toolong>", "tool", false},
      {"<12", "12312", true},   {"1>2<3", "xx3", true},    {"1>2<3", "1>2", false},  {"<a<b>", "xa<bx", true},
      {"<a<b>", "ab", false},   {"", "x", false},          {"a", "A", false},
  };
  for (const Case& C : Cases) EXPECT_EQ(MatchesFilter(C.Key, C.Pattern), C.Want) << C.Pattern << " vs " << C.Key;
}

TEST(FilterPropertyTest, EmptyPatternTurnsFilteringOffAndNothingMoves) {
  TTempDir Dir;
  TKVX Store;
  Store.SetFileName(Dir / "f");
  Store.Add("", 0, "b");
  Store.Add("", 0, "a");
  TEventLog Events;
  Events.Attach(Store);
  Store.SetFilter("zz");
  EXPECT_EQ(Store.Filter(), "zz");
  EXPECT_EQ(Store.Key(), "a");  // the current item stays
  EXPECT_EQ(Events.Joined(), "");
  EXPECT_EQ(Store.GetKeyList()->Count(), 0);
  // MatchesFilter lets "x" fail an empty pattern, yet here both keys are listed, so the store has
  // to treat an empty filter as none.
  Store.SetFilter("");
  EXPECT_EQ(Store.GetKeyList()->Count(), 2);
  Store.SetFilter(std::string(300, '<'));
  EXPECT_EQ(Store.Filter().size(), 255u);
}

TEST(GetKeyListTest, KeepsTheMatchingKeysInOrderAndReportsProgress) {
  TTempDir Dir;
  TKVX Store;
  Store.SetFileName(Dir / "k");
  for (int I = 0; I < 25; ++I) Store.Add("", 0, NumberedKey(I));
  TProgressLog Progress;
  Progress.Attach(Store);
  auto All = Store.GetKeyList();
  ASSERT_EQ(All->Count(), 25);
  for (int I = 0; I < 25; ++I) EXPECT_EQ(All->Strings(I), NumberedKey(I));
  EXPECT_EQ(All->Objects(0), nullptr);
  EXPECT_FALSE(All->Sorted());
  // The figures fit one report per 25 / 10 + 1 = 3 keys: keys 3, 6 and on to 24 give eight, then a
  // 0 ends the run.
  EXPECT_EQ(Progress.Percents, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 0}));
  for (auto K : Progress.Kinds) EXPECT_EQ(K, poListing);

  Store.SetFilter("<1>");
  auto Some = Store.GetKeyList();
  std::vector<std::string> Stepped;
  Store.OnNavigate = [&](TObject*) { Stepped.push_back(Store.Key()); };
  Store.First();
  // Calls past the last match must raise no OnNavigate, or Stepped would outgrow the list.
  for (int I = 0; I < 25; ++I) Store.Next();
  ASSERT_EQ(Some->Count(), static_cast<int>(Stepped.size()));
  for (int I = 0; I < Some->Count(); ++I) EXPECT_EQ(Some->Strings(I), Stepped[static_cast<size_t>(I)]);
  Some->Clear();  // the caller's own: the store is untouched
  EXPECT_EQ(Store.Count(), 25);
}

TEST(GetKeyListTest, ProgressForSmallAndEmptyStores) {
  struct Case {
    int Keys;
    std::vector<int> Want;
  };
  // By the same reckoning 10 keys go in steps of 2 and 5 keys in steps of 1, five reports either
  // way.
  const Case Cases[] = {{5, {10, 20, 30, 40, 50, 0}}, {10, {10, 20, 30, 40, 50, 0}}, {0, {0}}};
  for (const Case& C : Cases) {
    TTempDir Dir;
    TKVX Store;
    Store.SetFileName(Dir / "k");
    for (int I = 0; I < C.Keys; ++I) Store.Add("", 0, NumberedKey(I));
    TProgressLog Progress;
    Progress.Attach(Store);
    EXPECT_EQ(Store.GetKeyList()->Count(), C.Keys);
    EXPECT_EQ(Progress.Percents, C.Want) << C.Keys;
  }
}
