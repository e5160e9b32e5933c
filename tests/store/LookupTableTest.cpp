// The key list's lookup table: once made, every find it answers must agree
// with the binary search over the entries, also after the edits that keep it
// (an add, a delete, a change of an entry's extent), for every key in both
// letter cases, for keys that are not there, and for the extents it hands
// out in place of the entries' records.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "KVX.h"
#include "KeyOrder.h"
#include "TestFiles.h"

using namespace kvx;

namespace {

// Letter case turned in every letter that has another case, Windows-1252's
// accented ones too.
std::string OtherCase(const std::string& Key) {
  std::string T = Key;
  for (char& C : T) {
    const auto B = static_cast<uint8_t>(C);
    if ((B >= 'A' && B <= 'Z') || (B >= 0xC0 && B <= 0xDE && B != 0xD7)) C = static_cast<char>(B + 0x20);
    else if ((B >= 'a' && B <= 'z') || (B >= 0xE0 && B <= 0xFE && B != 0xF7)) C = static_cast<char>(B - 0x20);
  }
  return T;
}

// Keys of 1 to 40 characters from few letters, accented ones among them, so
// that many share their first bytes.
std::vector<std::string> MakeKeys(size_t Count, std::mt19937& Rng) {
  static const char kLetters[] = "aBcE\xE9\xC9\xFC\xDC, .-0";
  std::vector<std::string> Keys;
  std::vector<std::string> Seen;
  while (Keys.size() < Count) {
    std::string K;
    const size_t Len = 1 + Rng() % (Rng() % 4 == 0 ? 40 : 10);
    for (size_t I = 0; I < Len; ++I) K.push_back(kLetters[Rng() % (sizeof kLetters - 1)]);
    if (std::none_of(Keys.begin(), Keys.end(), [&](const std::string& O) { return KeyOrder::Compare(O, K) == 0; }))
      Keys.push_back(K);
  }
  return Keys;
}

// The list and what it should hold: keys in key order with their extents.
struct ListAndModel {
  TIndexList List;
  std::vector<std::string> Keys;
  std::vector<std::pair<int32_t, uint16_t>> Extents;
  int32_t NextOffset = 0;

  ListAndModel() {
    List.SetSorted(true);
    List.SetDuplicates(dupError);
  }
  bool ModelFind(const std::string& S, int& Index) const {
    const auto It = std::lower_bound(Keys.begin(), Keys.end(), S, [](const std::string& A, const std::string& B) {
      return KeyOrder::Compare(A, B) < 0;
    });
    Index = static_cast<int>(It - Keys.begin());
    return It != Keys.end() && KeyOrder::Compare(*It, S) == 0;
  }
  void Add(const std::string& K, uint16_t Size) {
    int At;
    ASSERT_FALSE(ModelFind(K, At));
    int Place;
    ASSERT_FALSE(List.Find(K, Place));
    ASSERT_EQ(Place, At);
    auto* Rec = new TIndex;
    Rec->Offset = NextOffset;
    Rec->Size = Size;
    List.InsertFound(Place, K, Rec);
    Keys.insert(Keys.begin() + At, K);
    Extents.insert(Extents.begin() + At, {NextOffset, Size});
    NextOffset += Size;
  }
  void Delete(int Index) {
    List.FreeIndex(List.IndexAt(Index));
    List.Delete(Index);
    Keys.erase(Keys.begin() + Index);
    Extents.erase(Extents.begin() + Index);
  }
  void Change(int Index, uint16_t Size) {
    TIndex* Rec = List.IndexAt(Index);
    Rec->Offset = NextOffset;
    Rec->Size = Size;
    List.ExtentChanged(Index);
    Extents[static_cast<size_t>(Index)] = {NextOffset, Size};
    NextOffset += Size;
  }
  // Enough finds for the table to be made, or kept through the next edit.
  void Use(std::mt19937& Rng, int Finds) {
    int Index;
    for (int I = 0; I < Finds; ++I) List.Find(Keys[Rng() % Keys.size()], Index);
  }
  // Every key in its own and the other letter case, and texts near them
  // that are not keys: found or not and the position as the model says;
  // what the find leaves for the entry found is its key and extent.
  void CheckAll(const char* After, bool ThroughTable = true) const {
    for (size_t I = 0; I < Keys.size(); ++I) {
      for (const std::string& S : {Keys[I], OtherCase(Keys[I])}) {
        int Index = -1;
        ASSERT_TRUE(List.Find(S, Index)) << After << ": " << S;
        ASSERT_EQ(Index, static_cast<int>(I)) << After << ": " << S;
        std::string_view Text;
        TStringList::TExtent E;
        if (!List.LastFound(Index, Text, E)) {
          ASSERT_FALSE(ThroughTable) << After << ": found without the table";
          continue;
        }
        EXPECT_EQ(Text, Keys[I]) << After;
        EXPECT_EQ(E.Offset, Extents[I].first) << After << ": " << S;
        EXPECT_EQ(E.Size, Extents[I].second) << After << ": " << S;
        EXPECT_FALSE(List.LastFound(Index + 1, Text, E));
      }
      for (const std::string& S : {Keys[I] + "\x01", Keys[I] + "z"}) {
        int Want, Got = -1;
        const bool Found = ModelFind(S, Want);
        ASSERT_EQ(List.Find(S, Got), Found) << After << ": " << S;
        ASSERT_EQ(Got, Want) << After << ": " << S;
      }
    }
  }
};

}  // namespace

TEST(LookupTableTest, EditsAfterTheTableIsMadeKeepItRightForEveryKeyInBothLetterCases) {
  std::mt19937 Rng(42);
  ListAndModel L;
  const std::vector<std::string> Keys = MakeKeys(900, Rng);
  for (size_t I = 0; I < 700; ++I) L.Add(Keys[I], static_cast<uint16_t>(1 + Rng() % 1000));
  L.Use(Rng, 200);
  ASSERT_TRUE(L.List.LookupMade());
  L.CheckAll("made");
  size_t Next = 700;
  struct Edit {
    const char* Name;
    std::function<void()> Do;
  };
  const Edit Edits[] = {
      {"change", [&] { L.Change(static_cast<int>(Rng() % L.Keys.size()), static_cast<uint16_t>(Rng() % 2000)); }},
      {"change to nothing", [&] { L.Change(static_cast<int>(Rng() % L.Keys.size()), 0); }},
      {"add", [&] { L.Add(Keys[Next++], static_cast<uint16_t>(1 + Rng() % 1000)); }},
      {"add a key of a character no other has", [&] { L.Add("\x01" + Keys[Next++], 9); }},
      {"delete", [&] { L.Delete(static_cast<int>(Rng() % L.Keys.size())); }},
      {"delete the first", [&] { L.Delete(0); }},
      {"delete the last", [&] { L.Delete(static_cast<int>(L.Keys.size()) - 1); }},
      {"new object",
       [&] {
         const int At = static_cast<int>(Rng() % L.Keys.size());
         auto* Rec = new TIndex;
         Rec->Offset = 123456;
         Rec->Size = 77;
         L.List.FreeIndex(L.List.IndexAt(At));
         L.List.PutObject(At, Rec);
         L.Extents[static_cast<size_t>(At)] = {123456, 77};
       }},
  };
  for (int Round = 0; Round < 3; ++Round)
    for (const Edit& E : Edits) {
      E.Do();
      ASSERT_TRUE(L.List.LookupMade()) << E.Name << ": the table was not kept";
      L.CheckAll(E.Name);
      L.Use(Rng, 8);  // finds between edits, as a store in use makes them
    }
}

TEST(LookupTableTest, ARunOfEditsDropsTheTableAndFindsMakeItAgain) {
  std::mt19937 Rng(7);
  ListAndModel L;
  const std::vector<std::string> Keys = MakeKeys(800, Rng);
  for (size_t I = 0; I < 600; ++I) L.Add(Keys[I], 10);
  L.Use(Rng, 100);
  ASSERT_TRUE(L.List.LookupMade());
  const size_t TableBytes = L.List.LookupBytes();
  EXPECT_LE(TableBytes, 32 * 600 + 2048u);                // four in five slots used
  for (size_t I = 600; I < 700; ++I) L.Add(Keys[I], 20);  // each with the find of its add only
  EXPECT_FALSE(L.List.LookupMade());
  for (int I = 0; I < 10; ++I) L.Delete(static_cast<int>(Rng() % L.Keys.size()));
  L.CheckAll("searched", false);
  L.Use(Rng, 100);
  ASSERT_TRUE(L.List.LookupMade());
  L.CheckAll("made again");
  L.List.ClearIndexes();
  EXPECT_FALSE(L.List.LookupMade());
  EXPECT_EQ(L.List.LookupBytes(), 0u);
}

// Through the store: finds answered by the table, each read with Get, after
// every kind of edit, and the items on disk after the close.
TEST(LookupTableTest, AStoreFindsAndReadsEveryItemThroughTheTableAfterEachEdit) {
  TTempDir Dir;
  std::mt19937 Rng(3);
  const std::vector<std::string> Keys = MakeKeys(700, Rng);
  std::map<std::string, Bytes> Want;  // by the key as stored
  TKVX Store;
  Store.SetFileName(Dir / "t");
  for (size_t I = 0; I < 600; ++I) {
    const Bytes B = ItemBytes(static_cast<int>(I), 1 + I % 300);
    Store.Add(B.data(), static_cast<uint16_t>(B.size()), Keys[I]);
    Want[Keys[I]] = B;
  }
  Store.Save();  // the items read from the data file's map, not from memory
  auto CheckAll = [&](const char* After) {
    for (const auto& [K, B] : Want)
      for (const std::string& S : {K, OtherCase(K)}) {
        ASSERT_TRUE(Store.Find(S)) << After << ": " << S;
        EXPECT_EQ(Store.Key(), K) << After;
        ASSERT_EQ(Store.ItemSize(), B.size()) << After << ": " << S;
        Bytes Got(B.size() + 1, 0xEE);
        Store.Get(Got.data());
        EXPECT_EQ(Got.back(), 0xEE) << After << ": read past the item";
        Got.pop_back();
        EXPECT_EQ(Got, B) << After << ": " << S;
      }
    for (const auto& [K, B] : Want) EXPECT_FALSE(Store.Find(K + "\x01")) << After;
  };
  CheckAll("made");
  ASSERT_GT(Store.LookupTableBytes(), 0u);
  size_t Next = 600;
  for (int Round = 0; Round < 4; ++Round) {
    // Change: the current item's new bytes, read back through the table.
    auto It = std::next(Want.begin(), static_cast<long>(Rng() % Want.size()));
    ASSERT_TRUE(Store.Find(It->first));
    It->second = ItemBytes(1000 + Round, 17 + static_cast<size_t>(Round));
    Store.Change(It->second.data(), static_cast<uint16_t>(It->second.size()));
    CheckAll("change");
    // Add.
    const Bytes B = ItemBytes(2000 + Round, 40);
    Store.Add(B.data(), static_cast<uint16_t>(B.size()), Keys[Next]);
    Want[Keys[Next++]] = B;
    CheckAll("add");
    // Delete.
    It = std::next(Want.begin(), static_cast<long>(Rng() % Want.size()));
    ASSERT_TRUE(Store.Find(OtherCase(It->first)));
    Store.Delete();
    Want.erase(It);
    CheckAll("delete");
    EXPECT_GT(Store.LookupTableBytes(), 0u) << "the table was not kept";
  }
  Store.SetFileName("");
  Store.SetFileName(Dir / "t");
  EXPECT_EQ(StoreItems(Store), Want);
}
