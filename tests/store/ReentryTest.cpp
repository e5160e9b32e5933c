// Handlers that call back into the store while it reads or writes its index.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "TestFiles.h"

using namespace kvx;

namespace {

constexpr int kKeys = 2000;  // an index of several chunks: progress comes in between

void MakeFullStore(const std::string& Base) {
  TKVX Store;
  Store.SetFileName(Base);
  ASSERT_FALSE(Store.FileName().empty());
  for (int I = 0; I < kKeys; ++I) {
    const Bytes B = ItemBytes(I);
    Store.Add(B.data(), static_cast<uint16_t>(B.size()), NumberedKey(I));
  }
}

std::set<std::string> KeysOnDisk(const std::string& Base) {
  std::set<std::string> Keys;
  for (const IndexEntry& E : ParseIndex(ReadFileBytes(Base + ".KVI"))) EXPECT_TRUE(Keys.insert(E.Key).second) << E.Key;
  return Keys;
}

// Every call a handler might make that would open, close, save or edit.
struct Mutation {
  const char* Name;
  std::function<void(TKVX&, const std::string& Other)> Run;
};
const Mutation kMutations[] = {
    {"Add", [](TKVX& S, const std::string&) { S.Add("x", 1, "a new key"); }},
    {"Change", [](TKVX& S, const std::string&) { S.Change("x", 1); }},
    {"Delete", [](TKVX& S, const std::string&) { S.Delete(); }},
    {"Save", [](TKVX& S, const std::string&) { S.Save(); }},
    {"close", [](TKVX& S, const std::string&) { S.SetFileName(""); }},
    {"open another", [](TKVX& S, const std::string& Other) { S.SetFileName(Other); }},
};

// Makes Store's ProgressUpdate try Mutation once, at the first report of
// Kind that is not the first or last one; counts the refusals.
void TryFromProgress(TKVX& Store, TProgressOrigin Kind, const Mutation& M, const std::string& Other, int& Refused,
                     bool Catch) {
  // The store calls a copy of the handler: the count lives outside it.
  auto Seen = std::make_shared<int>(0);
  Store.ProgressUpdate = [&Store, Kind, &M, Other, &Refused, Catch, Seen](TObject*, TPercentage, TProgressOrigin K) {
    if (K != Kind || ++*Seen != 2) return;
    try {
      M.Run(Store, Other);
    } catch (const EKVXError&) {
      ++Refused;
      if (!Catch) throw;
    }
  };
}

}  // namespace

// Each call is refused while the index is being read: a handler that closes
// the store half way no longer leaves keys behind for the next store.
TEST(ReentryTest, CallsThatWouldChangeTheStoreAreRefusedWhileItsIndexIsRead) {
  TTempDir Dir;
  MakeFullStore(Dir / "full");
  const Bytes Before = ReadFileBytes(Dir / "full.KVI");
  for (const Mutation& M : kMutations)
    for (const bool Catch : {true, false}) {
      SCOPED_TRACE(std::string(M.Name) + (Catch ? ", caught" : ", not caught"));
      TKVX Store;
      int Refused = 0;
      int16_t CountSeen = -1;
      TryFromProgress(Store, poLoading, M, Dir / "other", Refused, Catch);
      auto Inner = Store.ProgressUpdate;
      Store.ProgressUpdate = [&](TObject* S, TPercentage P, TProgressOrigin K) {
        if (CountSeen < 0) CountSeen = Store.Count();
        Inner(S, P, K);
      };
      Store.SetFileName(Dir / "full");
      EXPECT_EQ(Refused, 1);
      EXPECT_EQ(CountSeen, 0);  // the store being opened looks closed until it is read
      EXPECT_FALSE(PathExists(Dir / "other.KVX"));
      if (Catch) {
        EXPECT_EQ(Store.FileName(), ChangeFileExt(Dir / "full", ".kvx"));
        EXPECT_EQ(Store.Count(), kKeys);
      } else {
        EXPECT_EQ(Store.FileName(), "");
        EXPECT_EQ(Store.Count(), 0);
        EXPECT_EQ(ReadFileBytes(Dir / "full.KVI"), Before);
        // The next store opened holds its own keys only.
        Store.ProgressUpdate = nullptr;
        Store.SetFileName(Dir / "fresh");
        EXPECT_EQ(Store.Count(), 0);
        Store.SetFileName("");
      }
      Store.ProgressUpdate = nullptr;
      Store.SetFileName("");
      EXPECT_EQ(KeysOnDisk(Dir / "full").size(), static_cast<size_t>(kKeys));
    }
}

// While the index is written, by a close or by Save, and while the keys are
// listed, the same calls are refused, and every key reaches the disk once:
// also when the handler lets the refusal out of a close.
TEST(ReentryTest, CallsThatWouldChangeTheStoreAreRefusedWhileItsIndexIsWrittenOrListed) {
  for (const TProgressOrigin Kind : {poClosing, poSaving, poListing})
    for (const Mutation& M : kMutations)
      for (const bool Catch : {true, false}) {
        SCOPED_TRACE(std::string(M.Name) + " during " + std::to_string(Kind) + (Catch ? ", caught" : ", not caught"));
        TTempDir Dir;
        MakeFullStore(Dir / "s");
        TKVX Store;
        Store.SetFileName(Dir / "s");
        ASSERT_EQ(Store.Count(), kKeys);
        Store.GoTo(5);
        Store.Add("new", 3, "added before");  // so that Save has work to do
        int Refused = 0;
        TryFromProgress(Store, Kind, M, Dir / "other", Refused, Catch);
        bool Raised = false;
        try {
          if (Kind == poSaving) Store.Save();
          if (Kind == poListing) {
            EXPECT_EQ(Store.GetKeyList()->Count(), kKeys + 1);
          }
        } catch (const EKVXError&) {
          Raised = true;
        }
        EXPECT_EQ(Refused, Kind == poClosing ? 0 : 1);
        EXPECT_EQ(Raised, !Catch && Kind != poClosing);
        EXPECT_EQ(Store.Count(), kKeys + 1);
        if (Kind == poSaving && Catch) {
          EXPECT_EQ(KeysOnDisk(Dir / "s").size(), static_cast<size_t>(kKeys + 1));
        }
        Store.SetFileName("");
        if (Kind == poClosing) {
          EXPECT_EQ(Refused, 1);
        }
        EXPECT_EQ(Store.FileName(), "");
        EXPECT_FALSE(PathExists(Dir / "other.KVX"));
        const auto Keys = KeysOnDisk(Dir / "s");
        EXPECT_EQ(Keys.size(), static_cast<size_t>(kKeys + 1));
        EXPECT_EQ(Keys.count("added before"), 1u);
        TKVX Again;
        Again.SetFileName(Dir / "s");
        EXPECT_EQ(Again.Count(), kKeys + 1);
      }
}

// A refused Save leaves the list marked as changed, so the close still
// writes it; a handler may read while the index is written.
TEST(ReentryTest, HandlersMayReadWhileTheIndexIsWritten) {
  TTempDir Dir;
  MakeFullStore(Dir / "s");
  TKVX Store;
  Store.SetFileName(Dir / "s");
  std::vector<std::string> Read;
  Store.ProgressUpdate = [&](TObject*, TPercentage, TProgressOrigin K) {
    if (K != poSaving) return;
    Read.push_back(Store.KeyAt(0));
    Bytes B(Store.MaxItemSize());
    ASSERT_TRUE(Store.Find(NumberedKey(3)));
    Store.Get(B.data());
    EXPECT_EQ(Bytes(B.begin(), B.begin() + Store.ItemSize()), ItemBytes(3));
    Store.SetFilter("key01>");
    EXPECT_EQ(Store.GetKeyList()->Count(), 1000);  // listing while saving is reading too
  };
  Store.Delete();
  Store.Save();
  EXPECT_EQ(Read.size(), 11u);
  EXPECT_EQ(Read.front(), NumberedKey(1));  // key00000 was deleted
}
