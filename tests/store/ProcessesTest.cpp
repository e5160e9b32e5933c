// Who may write a store: the rights of the files a store makes, a store open
// for reading only, and a child process that inherits an open store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <set>

#include "FaultyFiles.h"
#include "TestFiles.h"

using namespace kvx;

namespace {

#ifndef _WIN32
mode_t RightsOf(const std::string& Path) {
  struct stat St;
  return ::stat(Path.c_str(), &St) == 0 ? St.st_mode & 0777 : 07777;
}
#endif

// The calls of the log that could change a file or make one.
std::vector<std::string> Writes(const TFaultyFiles& Files) {
  std::vector<std::string> Out;
  for (const auto& E : Files.Log()) {
    const bool Writing = E.Call == FileCall::Create || E.Call == FileCall::Write || E.Call == FileCall::WriteAt ||
                         E.Call == FileCall::Sync || E.Call == FileCall::Rename || E.Call == FileCall::Remove ||
                         (E.Call == FileCall::Open && E.ForWriting);
    if (Writing) Out.push_back(std::string(FileCallName(E.Call)) + " " + E.Path);
  }
  return Out;
}

}  // namespace

#ifdef _WIN32
TEST(NewFileRightsTest, TheFilesOfANewStoreAndEachNewIndexHaveTheirRightsFromTheirCreate) {
  GTEST_SKIP() << "Windows gives a new file the access rules (ACL) of its folder, not mode bits";
}
#else
// Another user polling the folder must never find a new store's files open
// to him: the rights are those of the create itself, not of a chmod after.
TEST(NewFileRightsTest, TheFilesOfANewStoreAndEachNewIndexHaveTheirRightsFromTheirCreate) {
  TTempDir Dir;
  const mode_t Umask = ::umask(022);
  for (const unsigned Rights : {0600u, 0640u, 0666u}) {
    const std::string Base = Dir / ("s" + std::to_string(Rights));
    TFaultyFiles Files;
    {
      TKVX Store(nullptr, &Files);
      if (Rights != kDefaultRights) Store.SetNewFileRights(Rights);
      Store.SetFileName(Base);
      ASSERT_EQ(Store.FileName(), Base + ".kvx");
      Store.Add("secret", 6, "PIN");
      Store.Save();
    }
    std::set<std::string> Made;
    for (const auto& E : Files.Log()) {
      if (E.Call != FileCall::Create) continue;
      Made.insert(E.Path.substr(Base.size()));
      if (E.Path.find(".new-") != std::string::npos)
        EXPECT_EQ(E.Rights, kOwnerOnlyRights) << "a new index is its owner's alone until it takes the old one's rights";
      else EXPECT_EQ(E.Rights, Rights) << E.Path;
    }
    EXPECT_TRUE(Made.count(".KVX") && Made.count(".KVI")) << "both files made by the open";
    EXPECT_EQ(std::count_if(Made.begin(), Made.end(),
                            [](const std::string& M) { return M.find(".new-") != std::string::npos; }),
              2)
        << "a save and a close";
    EXPECT_EQ(RightsOf(Base + ".KVX"), Rights & ~0022u);
    EXPECT_EQ(RightsOf(Base + ".KVI"), Rights & ~0022u) << "the index written afresh keeps them";
  }
  ::umask(Umask);
}
#endif

#ifdef _WIN32
TEST(ReadOpenOnlyTest, NothingIsOpenedForWritingMadeOrWritten) {
  GTEST_SKIP() << "needs a folder and files made read-only by mode bits, which Windows does not keep";
}
#else
// Opened for reading only, the store opens both files for reading, makes
// nothing and writes nothing, at the open, by an edit or at the close; so it
// also opens files of mode 0444 in a folder nobody may write (the check for
// root, whom mode bits do not stop, is the open flags in the log).
TEST(ReadOpenOnlyTest, NothingIsOpenedForWritingMadeOrWritten) {
  TTempDir Dir;
  const std::string Base = Dir / "s";
  {
    TKVX Writer;
    Writer.SetFileName(Base);
    Writer.Add("1", 1, "one");
    Writer.Add("22", 2, "two");
    Writer.Save();  // an index in ascending order: an ordinary close would write it afresh
  }
  const Bytes IndexBefore = ReadFileBytes(Base + ".KVI");
  struct stat Before;
  ASSERT_EQ(::stat((Base + ".KVI").c_str(), &Before), 0);
  ASSERT_EQ(::chmod((Base + ".KVX").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((Base + ".KVI").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0555), 0);

  TFaultyFiles Files;
  {
    TKVX Store(nullptr, &Files);
    Store.SetReadOpenOnly(true);
    Store.SetFileName(Base);
    ASSERT_EQ(Store.FileName(), Base + ".kvx");
    EXPECT_EQ(Store.Count(), 2);
    EXPECT_TRUE(Store.ReadOnly());
    Store.SetReadOnly(false);
    EXPECT_TRUE(Store.ReadOnly()) << "the files are open for reading only";
    int Refused = 0;
    Store.WarnReadOnly = [&](TObject*) { ++Refused; };
    Store.Add("x", 1, "three");
    ASSERT_TRUE(Store.Find("two"));
    char Item[2];
    Store.Get(Item);
    EXPECT_EQ(std::string(Item, 2), "22");
    Store.Change("x", 1);
    Store.Delete();
    EXPECT_EQ(Refused, 3);
    EXPECT_EQ(Store.Count(), 2);
    TKVX Second;
    Second.SetFileName(Base);
    EXPECT_EQ(Second.FileName(), "") << "held with exclusive sharing all the same";
    Store.SetFileName("");
  }
  EXPECT_EQ(Writes(Files), std::vector<std::string>{});
  struct stat After;
  ASSERT_EQ(::stat((Base + ".KVI").c_str(), &After), 0);
  EXPECT_EQ(After.st_ino, Before.st_ino) << "the index was not written afresh";
  EXPECT_EQ(ReadFileBytes(Base + ".KVI"), IndexBefore);
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
}
#endif

TEST(ReadOpenOnlyTest, NoStoreIsMadeAndANewStoreCutShortReadsAsEmpty) {
  TTempDir Dir;
  TFaultyFiles Files;
  TKVX Store(nullptr, &Files);
  Store.SetReadOpenOnly(true);
  Store.SetFileName(Dir / "none");
  EXPECT_EQ(Store.FileName(), "");
  EXPECT_FALSE(PathExists(Dir / "none.KVX") || PathExists(Dir / "none.KVI"));

  WriteFileBytes(Dir / "half.KVI", {0});
  Store.SetFileName(Dir / "half");
  EXPECT_EQ(Store.FileName(), "") << "one file of the pair";

  WriteFileBytes(Dir / "cut.KVX", {});
  Store.SetFileName(Dir / "cut");
  ASSERT_EQ(Store.FileName(), Dir / "cut.kvx");
  EXPECT_EQ(Store.Count(), 0);
  Store.SetFileName("");
  EXPECT_FALSE(PathExists(Dir / "cut.KVI")) << "the reader made no index";
  EXPECT_EQ(Writes(Files), std::vector<std::string>{});

  // The setting serves the opens that follow; off again, a store is made.
  Store.SetReadOpenOnly(false);
  Store.SetFileName(Dir / "none");
  EXPECT_EQ(Store.FileName(), Dir / "none.kvx");
  EXPECT_FALSE(Store.ReadOnly());
}

#ifdef _WIN32
TEST(ForkTest, AChildNeverWritesTheStoreItsParentOpened) { GTEST_SKIP() << "Windows has no fork"; }
#else
// A child made by fork that ends normally closes its copy of the store: were
// that to write the index as it stood at the fork, it would undo what the
// parent did since.
TEST(ForkTest, AChildNeverWritesTheStoreItsParentOpened) {
  TTempDir Dir;
  const std::string Base = Dir / "s";
  auto Store = std::make_unique<TKVX>();
  Store->SetFileName(Base);
  Store->Add("b", 1, "Before fork");
  Store->Save();
  Store->Add("u", 1, "Unsaved at the fork");
  const Bytes IndexAtFork = ReadFileBytes(Base + ".KVI");

  int ToChild[2];
  ASSERT_EQ(::pipe(ToChild), 0);
  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0) {
    // Failures are told by the exit status: 10 + the check that failed.
    ::close(ToChild[1]);
    int Refused = 0;
    Store->WarnReadOnly = [&](TObject*) { ++Refused; };
    if (!Store->Inherited() || !Store->ReadOnly()) ::_exit(10);
    Store->Add("c", 1, "In the child");
    Store->Save();  // the parent's pending edit is not the child's to write
    if (Refused != 2 || Store->Count() != 2) ::_exit(11);
    char Item[1];
    if (!Store->Find("before fork")) ::_exit(12);
    Store->Get(Item);
    if (Item[0] != 'b') ::_exit(13);
    char Go;
    if (::read(ToChild[0], &Go, 1) != 1) ::_exit(14);  // the parent has added and saved meanwhile
    Store.reset();                                     // as its exit would
    ::_exit(0);
  }
  ::close(ToChild[0]);
  EXPECT_FALSE(Store->Inherited());
  Store->Add("a", 1, "After fork");
  Store->Save();
  const Bytes IndexSaved = ReadFileBytes(Base + ".KVI");
  ASSERT_EQ(::write(ToChild[1], "g", 1), 1);
  ::close(ToChild[1]);
  int Status = 0;
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0);
  EXPECT_EQ(ReadFileBytes(Base + ".KVI"), IndexSaved) << "the child's close wrote the index";
  EXPECT_NE(IndexSaved, IndexAtFork);
  Store->Add("l", 1, "Last");
  Store.reset();

  TKVX Again;
  Again.SetFileName(Base);
  ASSERT_EQ(Again.FileName(), Base + ".kvx") << "the child left nothing held";
  std::vector<std::string> Keys;
  for (int16_t I = 0; I < Again.Count(); ++I) Keys.push_back(Again.KeyAt(I));
  EXPECT_EQ(Keys, (std::vector<std::string>{"After fork", "Before fork", "Last", "Unsaved at the fork"}));
}
#endif
