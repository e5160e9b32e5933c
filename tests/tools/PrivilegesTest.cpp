// What the tool may write: nothing for a reading command, and for -o a file
// with the rights and owner of the one it replaces, put in place as durably
// as the store puts its index.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "ToolTestFiles.h"

using namespace kvx;

namespace {

const std::vector<std::vector<std::string>> kReadingCommands = {
    {"info", "s"}, {"list", "s"}, {"get", "s", "a"}, {"dump", "s"}, {"export", "s", "--jsonl"}, {"check", "s"}};

std::map<std::string, struct stat> Listing(const std::string& Folder) {
  std::map<std::string, struct stat> Out;
  for (const std::string Name : {"s.KVX", "s.KVI"}) {
    struct stat St {};
    ::stat((Folder + "/" + Name).c_str(), &St);
    Out[Name] = St;
  }
  return Out;
}

std::vector<std::string> FilesIn(const std::string& Folder) {
  std::vector<std::string> Names;
  if (DIR* D = ::opendir(Folder.c_str())) {
    while (const dirent* E = ::readdir(D))
      if (std::string(E->d_name) != "." && std::string(E->d_name) != "..") Names.push_back(E->d_name);
    ::closedir(D);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Whether every folder on the way to Path lets others through.
bool OthersMayEnter(std::string Path) {
  while (Path.size() > 1) {
    Path.resize(Path.find_last_of('/') == 0 ? 1 : Path.find_last_of('/'));
    struct stat St;
    if (::stat(Path.c_str(), &St) != 0 || !(St.st_mode & S_IXOTH)) return false;
  }
  return true;
}

#ifdef SYNC_SHIM
// Runs kvx with the library that writes down its file calls in Folder;
// gives the lines, paths relative to Folder.
std::vector<std::string> WatchedRun(const std::vector<std::string>& Args, const std::string& Folder,
                                    const std::string& LogFolder, TToolRun& Run) {
  const std::string Log = LogFolder + "/calls.log";
  ::unlink(Log.c_str());
  ::setenv("LD_PRELOAD", SYNC_SHIM, 1);
  ::setenv("KVX_SHIM_DIR", Folder.c_str(), 1);
  ::setenv("KVX_SHIM_LOG", Log.c_str(), 1);
  ::setenv("KVX_SHIM_OPENS", "1", 1);
  Run = RunKvx(Args, Folder);
  for (const char* Name : {"LD_PRELOAD", "KVX_SHIM_DIR", "KVX_SHIM_LOG", "KVX_SHIM_OPENS"}) ::unsetenv(Name);
  std::vector<std::string> Lines;
  std::ifstream In(Log);
  for (std::string Line; std::getline(In, Line);) {
    for (size_t At; (At = Line.find(Folder + "/")) != std::string::npos;) Line.erase(At, Folder.size() + 1);
    // The runner's own streams are not the tool's doing.
    if (Line.find(" .std") == std::string::npos) Lines.push_back(Line);
  }
  return Lines;
}
#endif

}  // namespace

// Files of mode 0444 in a folder of mode 0555: every reading command works,
// and no file is made, written or replaced.  Root passes mode bits, so as
// root the commands run as nobody.
TEST_F(ToolTest, ReadingCommandsWorkOnAStoreTheyMayNotWrite) {
  MakeStore(At("s"), {{"a", "1"}, {"b", "22"}});
  ASSERT_EQ(::chmod(At("s.KVX").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(At("s.KVI").c_str(), 0444), 0);
  const bool Root = ::geteuid() == 0;
  TTempDir Streams;
  if (Root) {
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root, without setpriv";
    if (!OthersMayEnter(Dir.Path()) || !OthersMayEnter(KVX_TOOL_PATH))
      GTEST_SKIP() << "nobody cannot reach " << Dir.Path() << " or the tool";
    ASSERT_EQ(::chmod(Streams.Path().c_str(), 0777), 0);
  }
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0555), 0);
  const auto Before = Listing(Dir.Path());
  const std::vector<std::string> Names = FilesIn(Dir.Path());
  for (const auto& Args : kReadingCommands) {
    const TToolRun R = Root ? RunKvxAsNobody(Args, Dir.Path(), Streams.Path()) : RunKvx(Args, Dir.Path());
    EXPECT_EQ(R.Code, 0) << Args[0] << ": " << R.Err;
  }
  const TToolRun Get =
      Root ? RunKvxAsNobody({"get", "s", "B"}, Dir.Path(), Streams.Path()) : RunKvx({"get", "s", "B"}, Dir.Path());
  EXPECT_EQ(Get.Out, "22");
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  EXPECT_EQ(FilesIn(Dir.Path()), Names);
  const auto After = Listing(Dir.Path());
  for (const auto& [Name, St] : Before) {
    EXPECT_EQ(After.at(Name).st_ino, St.st_ino) << Name;
    EXPECT_EQ(After.at(Name).st_mtim.tv_nsec, St.st_mtim.tv_nsec) << Name;
    EXPECT_EQ(After.at(Name).st_mtime, St.st_mtime) << Name;
  }
}

#ifdef SYNC_SHIM
// For root too, whom mode bits do not stop: the open flags tell.
TEST_F(ToolTest, ReadingCommandsOpenNothingForWriting) {
  MakeStore(At("s"), {{"a", "1"}});
  TTempDir Logs;
  for (const auto& Args : kReadingCommands) {
    TToolRun R;
    EXPECT_EQ(WatchedRun(Args, Dir.Path(), Logs.Path(), R), std::vector<std::string>{}) << Args[0];
    EXPECT_EQ(R.Code, 0) << Args[0] << ": " << R.Err;
  }
}

// The output is written, flushed, renamed over the old file and the folder
// flushed, as an index is; and made open to nobody but its owner until it
// has the rights it is to keep.
TEST_F(ToolTest, OutputIsPublishedAsTheStorePublishesItsIndex) {
  MakeStore(At("s"), {{"a", "1"}});
  WriteFileBytes(At("out.txt"), AsBytes("old"));
  ASSERT_EQ(::chmod(At("out.txt").c_str(), 0600), 0);
  TTempDir Logs;
  for (const auto& Args : std::vector<std::vector<std::string>>{{"dump", "s", "-o", "out.txt"},
                                                                {"get", "s", "a", "-o", "out.txt"},
                                                                {"export", "s", "--jsonl", "-o", "out.txt"}}) {
    TToolRun R;
    std::vector<std::string> Calls = WatchedRun(Args, Dir.Path(), Logs.Path(), R);
    ASSERT_EQ(R.Code, 0) << R.Err;
    // out.txt.XXXXXX: the name of the file being written
    for (std::string& C : Calls)
      if (size_t At = C.find("out.txt."); At != std::string::npos) C.replace(At, 14, "NEW");
    Calls.erase(std::unique(Calls.begin(), Calls.end()), Calls.end());
    // (The writes go through the C library's own calls, which the watcher
    // does not see; the bytes are flushed by the sync.)
    EXPECT_EQ(Calls, (std::vector<std::string>{"create NEW 0600", "writable NEW", "chmod NEW 0600", "sync NEW",
                                               "rename NEW out.txt", "syncdir " + Dir.Path()}))
        << Args[0];
    EXPECT_EQ(FileLength(At("out.txt")) > 0, true) << Args[0];
  }
}
#endif

// -o over a file keeps its rights and its owner; a new file gets the rights
// the umask leaves.
TEST_F(ToolTest, OutputKeepsTheRightsAndOwnerOfTheFileItReplaces) {
  MakeStore(At("s"), {{"a", "1"}});
  const mode_t Umask = ::umask(027);
  struct stat St;
  for (const mode_t Rights : {0600, 0640, 0664}) {
    WriteFileBytes(At("out.txt"), AsBytes("old"));
    ASSERT_EQ(::chmod(At("out.txt").c_str(), Rights), 0);
    const TToolRun R = Kvx({"dump", "s", "-o", "out.txt"});
    ASSERT_EQ(R.Code, 0) << R.Err;
    ASSERT_EQ(::stat(At("out.txt").c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, Rights);
    EXPECT_NE(AsText(ReadFileBytes(At("out.txt"))), "old");
  }
  EXPECT_EQ(Kvx({"get", "s", "a", "-o", "new.txt"}).Code, 0);
  ASSERT_EQ(::stat(At("new.txt").c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0640u);
  ::umask(Umask);

  if (::geteuid() == 0) {
    const passwd* Nobody = ::getpwnam("nobody");
    if (!Nobody) GTEST_SKIP() << "no user nobody";
    ASSERT_EQ(::chown(At("out.txt").c_str(), Nobody->pw_uid, Nobody->pw_gid), 0);
    ASSERT_EQ(Kvx({"export", "s", "--jsonl", "-o", "out.txt"}).Code, 0);
    ASSERT_EQ(::stat(At("out.txt").c_str(), &St), 0);
    EXPECT_EQ(St.st_uid, Nobody->pw_uid);
    EXPECT_EQ(St.st_gid, Nobody->pw_gid);
    EXPECT_EQ(St.st_mode & 07777, 0664u);
  }
}
