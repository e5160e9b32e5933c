// Assigning a file name, opening, creating, closing and saving.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "FaultyFiles.h"
#include "TestFiles.h"

using namespace kvx;

namespace {

// Runs F with the current directory set to Dir.
template <class Fn>
void InDirectory(const std::string& Dir, Fn F) {
  char Old[4096];
  ASSERT_NE(::getcwd(Old, sizeof Old), nullptr);
  ASSERT_EQ(::chdir(Dir.c_str()), 0);
  // A failed ASSERT inside F returns from F alone, so the way back to the old folder below still
  // runs.
  F();
  ASSERT_EQ(::chdir(Old), 0);
}

}  // namespace

TEST(ComponentStateTest, NewComponentDefaults) {
  TKVX Store;
  EXPECT_EQ(Store.Count(), 0);
  EXPECT_EQ(Store.ItemIndex(), 0);
  EXPECT_EQ(Store.Key(), "");
  EXPECT_EQ(Store.ItemSize(), 0);
  EXPECT_EQ(Store.MaxItemSize(), 0);
  EXPECT_FALSE(Store.ReadOnly());
  EXPECT_EQ(Store.FileName(), "");
  EXPECT_EQ(Store.Filter(), "");
  EXPECT_EQ(Store.AboutVersion(), "0.90");
  // The text is kept as the component gives it, so the check after the setters shows that it did
  // not change, whatever it says.
  const std::string Author = Store.AboutAuthor();
  EXPECT_LE(Author.size(), 40u);
  // Both setters must have no effect even in the loading state, where a form's stored values would
  // be put back.
  Store.SetLoading(true);  // also while a form is loaded
  Store.SetAboutVersion("9.99");
  Store.SetAboutAuthor("someone else");
  EXPECT_EQ(Store.AboutVersion(), "0.90");
  EXPECT_EQ(Store.AboutAuthor(), Author);
}

// For code -1 the given text is itself the message, with a %s in it replaced by the file name. The
// other codes here bring an empty text and are answered by number. A code without a message of its
// own, negative or positive, is named by its number.
TEST(ComponentStateTest, FileErrorMessages) {
  struct Case {
    int16_t Code;
    const char* Text;
    const char* Name;
    const char* Want;
  };
  const Case Cases[] = {
      {-1, "Either the index or the data file is missing", "/s.kvx", "Either the index or the data file is missing"},
      {-1, "%s is not of KVX format", "/s.kvx", "/s.kvx is not of KVX format"},
      {-2, "", "/s.kvx", "Could not find /s.kvx"},
      {-3, "", "/s.kvx", "Is your disk door open?"},
      {-4, "", "/s.kvx", "No more find handles available"},
      {-5, "", "/s.kvx", "/s.kvx seems to be in use"},
      {-5, "", "", " seems to be in use"},
      {-101, "", "/s.kvx", "Disk is full"},
      {-12, "", "/s.kvx", "Unknown error code -12"},
      {7, "", "/s.kvx", "Unknown error code 7"},
  };
  for (const Case& C : Cases) EXPECT_EQ(KVXFileErrorMessage(C.Code, C.Text, C.Name), C.Want) << C.Code;
}

TEST(OpenCloseTest, AnyExtensionOrNoneNamesTheSamePair) {
  TTempDir Dir;
  for (const std::string Name : {"a", "a.kvx", "a.KVI", "a.txt", "a.KVX"}) {
    // The store goes at the end of each round and releases the pair. The first name makes the
    // files and the later ones must open the same two, as the folder listing below shows.
    TKVX Store;
    Store.SetFileName(Dir / Name);
    EXPECT_EQ(Store.FileName(), Dir / "a.kvx") << Name;
  }
  // The names as they stand in the folder: in capitals, also where names
  // are not told apart by case.
  std::set<std::string> Names;
  for (const auto& E : std::filesystem::directory_iterator(Dir.Path())) Names.insert(E.path().filename().string());
  EXPECT_EQ(Names, (std::set<std::string>{"a.KVI", "a.KVX"}));
}

TEST(OpenCloseTest, AssigningTheOpenStoreAgainDoesNothing) {
  TTempDir Dir;
  // The bare name "same" is resolved against the current directory, so the test has to run inside
  // Dir for it to match the full path.
  InDirectory(Dir.Path(), [&] {
    TKVX Store;
    TEventLog Events;
    Events.Attach(Store);
    TProgressLog Progress;
    Progress.Attach(Store);
    Store.SetFileName("same");
    EXPECT_EQ(Events.Joined(), "OnFileAssigned");
    Events.Clear();
    Progress.Clear();
    Store.SetFileName(Dir / "same.kvx");
    // The folder "sub" is never made, so this name matches only if the path is folded as text and
    // not looked up on disk.
    Store.SetFileName("./sub/../same.KVX");
    Store.SetFileName("same");
    EXPECT_EQ(Events.Joined(), "");
    EXPECT_TRUE(Progress.Percents.empty());  // no index written
    Store.SetFileName("");
    EXPECT_EQ(Events.Joined(), "OnFileAssigned");
    Events.Clear();
    Store.SetFileName("");  // empty to a closed store: nothing
    EXPECT_EQ(Events.Joined(), "");
  });
}

TEST(OpenCloseTest, OnlyOneFileOfThePairOrAMissingFolderOpensNothing) {
  TTempDir Dir;
  WriteFileBytes(Dir / "half.KVI", {0});
  WriteFileBytes(Dir / "other.KVX", {'x'});
  // A zero character ends the name for the file calls: no store of that name.
  const std::string Cut = Dir / std::string("victim\0/../elsewhere", 20);
  for (const std::string& Name : {std::string("half"), std::string("other"), Dir / "no/such/folder/s", Cut}) {
    TKVX Store;
    TEventLog Events;
    Events.Attach(Store);
    // The last two names were built with Dir and start with a slash; the first two get the folder
    // here.
    Store.SetFileName(Name.front() == '/' ? Name : Dir / Name);
    EXPECT_EQ(Store.FileName(), "") << Name;
    EXPECT_EQ(Events.Joined(), "") << Name;
  }
  // A refused open must neither make the absent half of a pair nor touch the half that is there.
  EXPECT_FALSE(PathExists(Dir / "half.KVX"));
  EXPECT_FALSE(PathExists(Dir / "other.KVI"));
  EXPECT_EQ(ReadFileBytes(Dir / "half.KVI"), Bytes{0});
  EXPECT_FALSE(PathExists(Dir / "no"));
  EXPECT_FALSE(PathExists(Dir / "victim.KVX"));
  EXPECT_FALSE(PathExists(Dir / "victim.KVI"));

  // Assigned over an open store, it closes that one as any other name does.
  TKVX Store;
  Store.SetFileName(Dir / "open");
  Store.Add("x", 1, "k");
  Store.SetFileName(Cut);
  EXPECT_EQ(Store.FileName(), "");
  // The one entry takes 8 bytes: the key "k", its closing zero, four bytes of offset and two of
  // size. An index with no entries is a single zero byte, so this size shows that the old store
  // was written out when the name was replaced.
  EXPECT_EQ(ReadFileBytes(Dir / "open.KVI").size(), 1u + 1 + 4 + 2);
  EXPECT_FALSE(PathExists(Dir / "victim.KVX"));
}

TEST(OpenCloseTest, AnEmptyDataFileAloneIsANewStoreWhoseMakingWasCutShort) {
  TTempDir Dir;
  WriteFileBytes(Dir / "cut.KVX", {});
  TKVX Store;
  Store.SetFileName(Dir / "cut");
  ASSERT_NE(Store.FileName(), "");
  EXPECT_EQ(Store.Count(), 0);
  // The index is made at the open itself, before the first add, so the pair is complete from then
  // on.
  EXPECT_EQ(ReadFileBytes(Dir / "cut.KVI"), Bytes{0});
  Store.Add("x", 1, "k");
  Store.SetFileName("");
  EXPECT_EQ(ParseIndex(ReadFileBytes(Dir / "cut.KVI")), (std::vector<IndexEntry>{{"k", 0, 1}}));
}

TEST(OpenCloseTest, SecondOpenerIsRefusedAndTheFirstKeepsItsStore) {
  TTempDir Dir;
  TKVX First;
  First.SetFileName(Dir / "shared");
  First.Add("one", 3, "one");
  {
    // Both stores live in one process, so the lock has to hold between two components and not just
    // between two programs.
    TKVX Second;
    TEventLog Events;
    Events.Attach(Second);
    Second.SetFileName(Dir / "shared");
    EXPECT_EQ(Second.FileName(), "");
    EXPECT_EQ(Events.Joined(), "");
  }  // the second one going must not write the first one's index
  First.Add("two", 3, "two");
  First.SetFileName("");
  TKVX Third;
  Third.SetFileName(Dir / "shared");
  // Two items show that the refused store wrote nothing over the index and that the first could
  // still add after the refusal.
  EXPECT_EQ(Third.Count(), 2);
}

TEST(OpenCloseTest, InUseCodeComesFromTheFileServices) {
  TTempDir Dir;
  TKVX First;
  First.SetFileName(Dir / "s");
  const int Code = SystemFileServices().Open(Dir / "s.KVX", TOpenMode::ReadWrite);
  // The three failures are told apart by code: a file held by another opener, a missing file in a
  // folder that exists, and a missing folder.
  EXPECT_EQ(Code, DosError::AccessDenied);
  EXPECT_EQ(SystemFileServices().Open(Dir / "none.KVX", TOpenMode::Read), DosError::FileNotFound);
  EXPECT_EQ(SystemFileServices().Open(Dir / "no/dir.KVX", TOpenMode::Read), DosError::PathNotFound);
}

TEST(OpenCloseTest, CloseRewritesTheIndexEvenWithoutChanges) {
  TTempDir Dir;
  WriteFileBytes(Dir / "s.KVI", BuildIndex({{"a", 0, 1}, {"b", 1, 1}, {"c", 2, 1}}));
  WriteFileBytes(Dir / "s.KVX", {'1', '2', '3'});
  {
    TKVX Store;
    Store.SetFileName(Dir / "s");
    Store.SetReadOnly(true);
  }
  // Closing writes the entries from the last key to the first, so the a, b, c put there by hand
  // comes back as c, b, a. Being read-only does not hold this write back, as it concerns the index
  // and no item.
  EXPECT_EQ(ReadFileBytes(Dir / "s.KVI"), BuildIndex({{"c", 2, 1}, {"b", 1, 1}, {"a", 0, 1}}));
}

TEST(OpenCloseTest, SaveWritesOnlyWhenChangedAndKeepsTheCurrentItem) {
  TTempDir Dir;
  TKVX Store;
  TProgressLog Progress;
  Progress.Attach(Store);
  Store.SetFileName(Dir / "s");
  // The open may report progress too. It is cleared so that an empty log after Save means that no
  // index was written.
  Progress.Clear();
  Store.Save();
  EXPECT_TRUE(Progress.Percents.empty());
  EXPECT_EQ(ReadFileBytes(Dir / "s.KVI"), Bytes{0});
  Store.Add("b", 1, "b");
  Store.Add("a", 1, "a");
  // Adding "a" put it at position 0 and moved "b" to 1. Going to 1 makes the current item differ
  // from the one added last, so a Save that moved it would show.
  Store.GoTo(1);
  Store.Save();
  EXPECT_EQ(Progress.Kinds.back(), poSaving);
  // Save writes in ascending key order, the reverse of a close. The offsets follow the order of
  // adding: "b" came first and lies at 0, "a" at 1.
  EXPECT_EQ(ReadFileBytes(Dir / "s.KVI"), BuildIndex({{"a", 1, 1}, {"b", 0, 1}}));
  EXPECT_EQ(Store.ItemIndex(), 1);
  EXPECT_EQ(Store.Key(), "b");
  Progress.Clear();
  Store.Save();  // nothing changed since
  EXPECT_TRUE(Progress.Percents.empty());
}

#ifdef _WIN32
TEST(OpenCloseTest, TheIndexKeepsItsAccessRightsWhenWrittenAfresh) {
  GTEST_SKIP() << "Windows gives a new file the access rules (ACL) of its folder, not mode bits";
}
#else
// The index is written afresh at every save and close: the new file gets
// the rights of the one it replaces, whatever the umask would give.
TEST(OpenCloseTest, TheIndexKeepsItsAccessRightsWhenWrittenAfresh) {
  TTempDir Dir;
  // Under 022 a file newly made with 0666 would get 0644. That is wider than 0600 and 0640 and
  // narrower than 0666, so none of the three modes can come out right by chance.
  const mode_t Umask = ::umask(022);
  for (const mode_t Mode : {0600, 0640, 0666}) {
    // Each mode gets a store of its own. The number is written in decimal, so 0600 gives "s384".
    const std::string Base = Dir / ("s" + std::to_string(Mode));
    TKVX Store;
    Store.SetFileName(Base);
    ASSERT_EQ(::chmod((Base + ".KVI").c_str(), Mode), 0);
    Store.Add("a", 1, "a");
    Store.Save();
    struct stat St;
    ASSERT_EQ(::stat((Base + ".KVI").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, Mode) << "after a save";
    Store.Add("b", 1, "b");
    Store.SetFileName("");
    ASSERT_EQ(::stat((Base + ".KVI").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, Mode) << "after a close";
  }
  ::umask(Umask);
}
#endif

TEST(OpenCloseTest, SaveKeepsTheDataFileOpenAndLocked) {
  TTempDir Dir;
  TFaultyFiles Files;
  TKVX Store(nullptr, &Files);
  Store.SetFileName(Dir / "s");
  Store.Add("x", 1, "x");
  Files.ClearLog();
  Store.Save();
  // Save may create files for the new index, but it must not close the data file or open any file,
  // since the lock would be lost in between.
  for (const auto& E : Files.Log()) {
    EXPECT_FALSE(E.Call == FileCall::Close && E.Path == Dir / "s.KVX") << "data file closed by Save";
    EXPECT_FALSE(E.Call == FileCall::Open) << "file opened by Save: " << E.Path;
  }
  TKVX Other;
  Other.SetFileName(Dir / "s");
  EXPECT_EQ(Other.FileName(), "");
  // The add and the read after Save show that the data file is still usable through the handle
  // opened at the start.
  Store.Add("y", 1, "y");
  char B[1];
  ASSERT_TRUE(Store.Find("x"));
  Store.Get(B);
  EXPECT_EQ(B[0], 'x');
}

TEST(OpenCloseTest, ReadOnlyIsClearedByOpeningAndClosing) {
  TTempDir Dir;
  TKVX Store;
  // Set while no store is open, the flag must not carry over to the store opened next.
  Store.SetReadOnly(true);
  Store.SetFileName(Dir / "s");
  EXPECT_FALSE(Store.ReadOnly());
  Store.SetReadOnly(true);
  EXPECT_TRUE(Store.ReadOnly());
  Store.SetFileName("");
  EXPECT_FALSE(Store.ReadOnly());
}

TEST(OpenCloseTest, DesigningRecordsTheNameAndTouchesNoFile) {
  TTempDir Dir;
  {
    TKVX Store;
    Store.SetDesigning(true);
    TEventLog Events;
    Events.Attach(Store);
    Store.SetFileName(Dir / "design");
    EXPECT_EQ(Store.FileName(), Dir / "design.kvx");
    EXPECT_EQ(Events.Joined(), "OnFileAssigned");
  }
  EXPECT_FALSE(PathExists(Dir / "design.KVX"));
  EXPECT_FALSE(PathExists(Dir / "design.KVI"));

  // A store opened at run time and destroyed while designing writes nothing.
  WriteFileBytes(Dir / "s.KVI", BuildIndex({{"a", 0, 1}, {"b", 1, 1}}));
  WriteFileBytes(Dir / "s.KVX", {'1', '2'});
  {
    TKVX Store;
    Store.SetFileName(Dir / "s");
    Store.SetDesigning(true);
  }
  // An ordinary close would have turned the order to b, a. Finding a, b unchanged shows that no
  // index was written.
  EXPECT_EQ(ReadFileBytes(Dir / "s.KVI"), BuildIndex({{"a", 0, 1}, {"b", 1, 1}}));
}

TEST(OpenCloseTest, DestroyingAnOpenStoreWritesItsIndex) {
  TTempDir Dir;
  {
    TKVX Store;
    Store.SetFileName(Dir / "s");
    Store.Add("abc", 3, "k");
  }
  // The item starts at offset 0 because the data file has no header: it holds the three bytes of
  // the item and nothing else.
  EXPECT_EQ(ReadFileBytes(Dir / "s.KVI"), BuildIndex({{"k", 0, 3}}));
  EXPECT_EQ(ReadFileBytes(Dir / "s.KVX"), (Bytes{'a', 'b', 'c'}));
}

TEST(OpenCloseTest, MaxItemSizeSurvivesCloseAndIsRecomputedOnOpen) {
  TTempDir Dir;
  TKVX Store;
  Store.SetFileName(Dir / "a");
  const Bytes Big(1000, 'b');
  Store.Add(Big.data(), 1000, "big");
  Store.Delete();
  // The value is a high-water mark while the store is open: deleting the largest item does not
  // lower it.
  EXPECT_EQ(Store.MaxItemSize(), 1000);
  Store.SetFileName("");
  EXPECT_EQ(Store.MaxItemSize(), 1000);
  Store.SetFileName(Dir / "a");
  // The open works it out from the entries in the index. The big item was deleted before the
  // close, so none is left and the result is 0.
  EXPECT_EQ(Store.MaxItemSize(), 0);
  Store.Add("12345", 5, "small");
  Store.SetFileName(Dir / "b");
  Store.SetFileName(Dir / "a");
  // Going to another store and back reads a's index again, where the one item of 5 bytes sets the
  // value.
  EXPECT_EQ(Store.MaxItemSize(), 5);
}

TEST(OpenCloseTest, SwitchingStoresClosesTheOldOneFirst) {
  TTempDir Dir;
  TKVX Store;
  TEventLog Events;
  Events.Attach(Store);
  Store.SetFileName(Dir / "one");
  Store.Add("1", 1, "in one");
  Events.Clear();
  Store.SetFileName(Dir / "two");
  // Closing the old store as part of a switch fires no event of its own; the one heard here
  // belongs to the new store.
  EXPECT_EQ(Events.Joined(), "OnFileAssigned");
  EXPECT_EQ(Store.Count(), 0);
  EXPECT_EQ(ParseIndex(ReadFileBytes(Dir / "one.KVI")).size(), 1u);
  TKVX Other;
  Other.SetFileName(Dir / "one");  // no longer held
  EXPECT_EQ(Other.Count(), 1);
  Events.Clear();
  // The old store is closed before the new one is tried, so a refusal leaves the component with no
  // store and does not bring back "two".
  Store.SetFileName(Dir / "one");  // held by Other now: closes two, opens nothing
  EXPECT_EQ(Store.FileName(), "");
  EXPECT_EQ(Events.Joined(), "");
}

TEST(OpenCloseTest, IndexAlreadyAsClosingWritesIsKeptByAnUnchangedClose) {
  TTempDir Dir;
  {
    TKVX Store;
    Store.SetFileName(Dir / "s");
    for (int I = 0; I < 30; ++I) Store.Add("v", 1, NumberedKey(I));
  }
  // These bytes are in the order a close writes, which is what lets the next close leave the file
  // alone.
  const Bytes Closed = ReadFileBytes(Dir / "s.KVI");
  TFaultyFiles Files;
  TKVX Store(nullptr, &Files);
  TProgressLog Progress;
  Progress.Attach(Store);
  Store.SetFileName(Dir / "s");
  Progress.Clear();
  Files.ClearLog();
  Store.SetFileName("");
  // A new index would start with a Create, so a log without one shows that the file was kept.
  for (const auto& E : Files.Log()) EXPECT_NE(E.Call, FileCall::Create) << E.Path;
  EXPECT_EQ(ReadFileBytes(Dir / "s.KVI"), Closed);
  // With 30 entries and a report at every fourth, entries 0, 4 and so on to 28 give eight reports,
  // from 0 to 70 in tens; the last 0 ends the run. Progress is reported although no file is
  // written.
  EXPECT_EQ(Progress.Percents, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 0}));  // step 4
  EXPECT_EQ(Progress.Kinds.front(), poClosing);

  // A change, or an index in another order, is written as always.
  Store.SetFileName(Dir / "s");
  Store.Add("w", 1, "new");
  // Save leaves the index in ascending order with no change pending. The close must still write
  // it, because the order is not its own, and the last key, "new", then stands in front.
  Store.Save();
  Files.ClearLog();
  Store.SetFileName("");
  EXPECT_EQ(ParseIndex(ReadFileBytes(Dir / "s.KVI")).front().Key, "new");
}

// A failed open keeps the message of what stopped it, for the program to
// show; the next assignment that goes through forgets it.
TEST(OpenCloseTest, AFailedOpenKeepsItsReason) {
  TTempDir Dir;
  WriteFileBytes(Dir / "half.KVI", {0});
  // The four nines make an offset of 151587081, while the data file holds one byte.
  WriteFileBytes(Dir / "bad.KVI", {'k', 0, 9, 9, 9, 9, 1, 0});  // points past the data file's end
  WriteFileBytes(Dir / "bad.KVX", {'x'});
  ASSERT_TRUE(std::filesystem::create_directory(Dir / "dir.KVX"));
  WriteFileBytes(Dir / "dir.KVI", {0});
  // An empty data file alone would be taken for a new store. The folder standing in the place of
  // its index is what stops this one.
  WriteFileBytes(Dir / "empty.KVX", {});
  ASSERT_TRUE(std::filesystem::create_directory(Dir / "empty.KVI"));
  TKVX Holder;
  // Holder stays open to the end of the test, so the "held" case is refused as in use.
  Holder.SetFileName(Dir / "held");
  ASSERT_NE(Holder.FileName(), "");
  const struct {
    const char* Name;
    std::string Want;
  } Cases[] = {
      {"half", "Either the index or the data file is missing"},
      {"bad", Dir / "bad.kvx is not of KVX format"},
      {"held", Dir / "held.kvx seems to be in use"},
      {"dir", "Either the index or the data file is missing"},  // a folder is no file
      {"empty",
       "One of the files of " + Dir / "empty.kvx is not a regular file (a folder or a device stands in its place)"},
  };
  for (const auto& C : Cases) {
    TKVX Store;
    Store.SetFileName(Dir / C.Name);
    EXPECT_EQ(Store.FileName(), "") << C.Name;
    EXPECT_EQ(Store.OpenError(), C.Want) << C.Name;
    // The same component must recover from the failure. The first round makes "fine" and later
    // rounds open it again, as each round's store releases it when it goes.
    Store.SetFileName(Dir / "fine");
    EXPECT_NE(Store.FileName(), "") << C.Name;
    EXPECT_EQ(Store.OpenError(), "") << C.Name;
  }
}
