// The order of the store's writes, flushes and renames on real files, as the
// file services are asked for them (their fault-injecting wrapper writes each
// call down), on every system: the item bytes written and flushed, then the
// new index written and flushed, renamed over the old one, and the folder
// flushed; the old index is never written in place.  (On Linux the
// durability test also watches the system calls themselves.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FaultyFiles.h"
#include "TestFiles.h"

using namespace kvx;

namespace {

// What the calls since the log was cleared did to the store's files, each as
// a word for its file ("data", "index", "new" for the new index); a run of
// the same call on the same file is one word.  Opens, reads and closes change
// nothing on the disk and are left out.
std::string Writes(const TFaultyFiles& Files, const std::string& Base) {
  auto Name = [&](const std::string& P) {
    if (P == Base + ".KVX") return std::string("data");
    if (P == Base + ".KVI") return std::string("index");
    if (P.rfind(Base + ".KVI.new-", 0) == 0) return std::string("new");
    return P;
  };
  std::vector<std::string> Words;
  for (const auto& E : Files.Log()) {
    std::string W;
    switch (E.Call) {
      case FileCall::Write:
      case FileCall::WriteAt: W = "write " + Name(E.Path); break;
      case FileCall::Sync: W = "flush " + Name(E.Path); break;
      case FileCall::Rename: W = "rename to " + Name(E.Path); break;
      case FileCall::SyncDir: W = "flush folder"; break;
      case FileCall::Create: W = "create " + Name(E.Path); break;
      case FileCall::Remove: W = "remove " + Name(E.Path); break;
      default: continue;
    }
    if (Words.empty() || Words.back() != W) Words.push_back(W);
  }
  std::string S;
  for (const auto& W : Words) S += (S.empty() ? "" : ", ") + W;
  return S;
}

}  // namespace

TEST(FlushOrderTest, ItemBytesThenTheNewIndexAreFlushedBeforeItReplacesTheOldAndTheFolderAfter) {
  TTempDir Dir;
  const std::string Base = ExpandFileName(Dir / "s");
  TFaultyFiles Files;
  TKVX Store(nullptr, &Files);
  Store.SetFileName(Base);
  ASSERT_FALSE(Store.FileName().empty());
  for (const char* Key : {"Lee, Ann", "Smith, John", "Jones, Mary"}) Store.Add(Key, uint16_t(std::strlen(Key)), Key);
  // The new index's file is made first (making it publishes nothing).
  const std::string Changed = "create new, write data, flush data, write new, flush new, rename to index, flush folder";
  Files.ClearLog();
  Store.Save();
  EXPECT_EQ(Writes(Files, Base), Changed);

  Files.ClearLog();
  Store.Add("555 0101", 8, "Other, Ann");
  ASSERT_TRUE(Store.Find("Lee, Ann"));
  Store.Change("Ann Lee, 2 Mill Lane", 20);
  EXPECT_EQ(Writes(Files, Base), "");  // gathered in memory
  Store.SetFileName("");
  EXPECT_EQ(Writes(Files, Base), Changed);

  Store.SetFileName(Base);
  ASSERT_EQ(Store.Count(), 4);
  Files.ClearLog();
  Store.SetFileName("");
  EXPECT_EQ(Writes(Files, Base), "");  // its index already as a close writes it

  TKVX After;
  After.SetFileName(Base);
  ASSERT_TRUE(After.Find("lee, ann"));
  std::string Item(After.ItemSize(), '\0');
  After.Get(Item.data());
  EXPECT_EQ(Item, "Ann Lee, 2 Mill Lane");
  EXPECT_EQ(NewIndexFilesIn(Dir.Path()), std::vector<std::string>{});
}
