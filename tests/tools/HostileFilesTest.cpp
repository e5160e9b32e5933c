// The tool against files that are not what they seem, other programs that
// make the same store, interruptions and failing output.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>

#include "ToolTestFiles.h"

using namespace kvx;

namespace {

// The files in Folder, leaving out the runner's own (.stdin, .stdout, ...).
std::vector<std::string> FolderContent(const std::string& Folder) {
  std::vector<std::string> Names;
  if (DIR* D = ::opendir(Folder.c_str())) {
    while (const dirent* E = ::readdir(D))
      if (E->d_name[0] != '.') Names.push_back(E->d_name);
    ::closedir(D);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Waits until Folder holds a file whose name contains Part; false when
// none came within half a minute.
bool AwaitFile(const std::string& Folder, const std::string& Part) {
  for (int Waited = 0; Waited < 30000; ++Waited) {
    for (const std::string& Name : FolderContent(Folder))
      if (Name.find(Part) != std::string::npos) return true;
    ::usleep(1000);
  }
  return false;
}

std::string Shown(const std::vector<std::string>& Args) {
  std::string S;
  for (const std::string& A : Args) S += A + " ";
  return S;
}

// A dump of Count items of a few bytes each.
std::string DumpText(int From, int Count) {
  std::string Text;
  for (int I = From; I < From + Count; ++I) Text += "key item " + std::to_string(I) + "\ndata 3 abc\n";
  return Text;
}

TEST_F(ToolTest, EveryCommandReportsAFailedWriteOnStandardOutput) {
  MakeStore(At("s"), {{"a", "1"}});
  const std::vector<std::string> Cases[] = {
      {"--help"},    {"--version"},     {"help", "info"}, {"info", "--help"}, {"info", "s"},
      {"list", "s"}, {"get", "s", "a"}, {"check", "s"},   {"dump", "s"},      {"compact", "s", "t"},
  };
  for (const std::vector<std::string>& Args : Cases) {
    const TToolRun Run = RunKvxOn(Args, Dir.Path(), "/dev/null", "/dev/full");
    EXPECT_EQ(Run.Code, 1) << Shown(Args);
    EXPECT_EQ(Run.Err, "kvx: standard output: cannot be written: No space left on device\n") << Shown(Args);
  }
  // Commands that print nothing have nothing to fail on.
  EXPECT_EQ(RunKvxOn({"put", "s", "b", "s.KVI"}, Dir.Path(), "/dev/null", "/dev/full").Code, 0);
}

TEST_F(ToolTest, LoadStopsAtALineLongerThanAnyDumpHolds) {
  // Without a line break a device never ends its first line.
  const TToolRun Zero = Kvx({"load", "z", "/dev/zero"});
  EXPECT_EQ(Zero.Code, 1);
  EXPECT_NE(Zero.Err.find("/dev/zero: line 1: the line is longer than 262164 bytes"), std::string::npos) << Zero.Err;
  EXPECT_EQ(FolderContent(Dir.Path()), std::vector<std::string>{});

  // The longest valid line still loads: every byte of the largest item
  // escaped, its size written with leading zeros, a Windows line end.
  std::string Escaped;
  for (int I = 0; I < 65535; ++I) Escaped += "\\x01";
  const std::string Longest = "data 000000000000065535 " + Escaped;
  ASSERT_EQ(Longest.size(), 262164u);
  ASSERT_EQ(Kvx({"load", "l"}, "kvx dump 1\nkey k\n" + Longest + "\r\nend 1\n").Code, 0);
  EXPECT_EQ(ReadStore(At("l")), (TItems{{"k", std::string(65535, '\x01')}}));
}

TEST_F(ToolTest, SpecialFilesInPlaceOfStoreFilesAreRefusedWithoutWaiting) {
  MakeStore(At("s"), {{"a", "1"}});
  ASSERT_EQ(::mkfifo(At("fifo.KVI").c_str(), 0644), 0);
  WriteFileBytes(At("fifo.KVX"), AsBytes("1"));
  ASSERT_EQ(::mkfifo(At("pipedata.KVX").c_str(), 0644), 0);
  WriteFileBytes(At("pipedata.KVI"), BuildIndex({{"a", 0, 1}}));
  ASSERT_EQ(::mkdir(At("folder.KVI").c_str(), 0755), 0);
  WriteFileBytes(At("folder.KVX"), AsBytes("1"));
  ASSERT_EQ(::mkfifo(At("pipe").c_str(), 0644), 0);  // nobody at its other end
  struct Case {
    std::vector<std::string> Args;
    const char* Message;
  } const Cases[] = {
      {{"info", "fifo"}, "fifo.KVI: is a named pipe (FIFO), not a store file"},
      {{"list", "fifo"}, "fifo.KVI: is a named pipe (FIFO)"},
      {{"get", "fifo", "a"}, "fifo.KVI: is a named pipe (FIFO)"},
      {{"put", "fifo", "a"}, "fifo.KVI: is a named pipe (FIFO)"},
      {{"delete", "fifo", "a"}, "fifo.KVI: is a named pipe (FIFO)"},
      {{"check", "fifo"}, "fifo.KVI: is a named pipe (FIFO)"},
      {{"dump", "fifo"}, "fifo.KVI: is a named pipe (FIFO)"},
      {{"compact", "fifo", "t"}, "fifo.KVI: is a named pipe (FIFO)"},
      {{"list", "pipedata"}, "pipedata.KVX: is a named pipe (FIFO), not a store file"},
      {{"check", "pipedata"}, "pipedata.KVX: is a named pipe (FIFO)"},
      {{"list", "folder"}, "folder.KVI: is a folder, not a store file"},
      {{"check", "folder"}, "folder.KVI: is a folder"},
      {{"get", "s", "a", "-o", "pipe"}, "pipe: is a named pipe (FIFO) that no program reads from"},
      {{"dump", "s", "-o", "pipe"}, "pipe: is a named pipe (FIFO) that no program reads from"},
      {{"put", "s", "b", "pipe"}, "pipe: is a named pipe (FIFO) that no program writes to"},
      {{"load", "t", "pipe"}, "pipe: is a named pipe (FIFO) that no program writes to"},
      {{"put", "s", "b", "."}, ".: is a folder, not a file that can be read"},
      {{"dump", "s", "-o", "."}, ".: is a folder, not a file that can be written"},
  };
  for (const Case& C : Cases) {
    const TToolRun Run = Kvx(C.Args);
    EXPECT_EQ(Run.Code, 7) << Shown(C.Args) << Run.Err;
    EXPECT_NE(Run.Err.find(C.Message), std::string::npos) << Shown(C.Args) << Run.Err;
    EXPECT_EQ(Run.Out, "") << Shown(C.Args);
  }
  EXPECT_FALSE(PathExists(At("t.KVX")) || PathExists(At("t.KVI")));
  EXPECT_EQ(ReadStore(At("s")), (TItems{{"a", "1"}}));

  // Devices and pipes with a program at their other end are read and written.
  EXPECT_EQ(Kvx({"dump", "s", "-o", "/dev/null"}).Code, 0);
  TKvxProcess Load({"load", "t", "/dev/stdin"}, Dir.Path());
  Load.Feed("kvx dump 1\n" + DumpText(0, 2) + "end 2\n");
  const TToolRun Loaded = Load.Wait();
  EXPECT_EQ(Loaded.Code, 0) << Loaded.Err;
  EXPECT_EQ(ReadStore(At("t")).size(), 2u);
}

TEST_F(ToolTest, MakingAStoreNeverRemovesOrUsesAFileItDidNotMake) {
  MakeStore(At("s"), {{"a", "1"}});
  WriteFileBytes(At("s.txt"), AsBytes("kvx dump 1\n" + DumpText(0, 3) + "end 3\n"));
  // A link that leads nowhere is a file all the same.
  for (const char* Taken : {"t.KVX", "t.KVI"})
    for (const std::vector<std::string>& Args :
         {std::vector<std::string>{"load", "t", "s.txt"}, {"compact", "s", "t"}}) {
      ASSERT_EQ(::symlink("nowhere", At(Taken).c_str()), 0);
      const TToolRun Run = Kvx(Args);
      EXPECT_EQ(Run.Code, 1) << Shown(Args) << Taken;
      EXPECT_NE(Run.Err.find(std::string(Taken) + ": already exists"), std::string::npos) << Run.Err;
      struct stat St;
      EXPECT_EQ(::lstat(At(Taken).c_str(), &St), 0) << Shown(Args) << Taken << " was removed";
      ::unlink(At(Taken).c_str());
      EXPECT_EQ(FolderContent(Dir.Path()), (std::vector<std::string>{"s.KVI", "s.KVX", "s.txt"})) << Shown(Args);
    }

  // Another program makes the store while load reads its dump: the load
  // fails, and the other program's store is whole.
  TKvxProcess Load({"load", "t"}, Dir.Path());
  Load.Feed("kvx dump 1\n" + DumpText(0, 100));
  ASSERT_TRUE(AwaitFile(Dir.Path(), "t.partial-"));  // load is past its checks
  MakeStore(At("t"), {{"theirs", "their bytes"}});
  Load.Feed(DumpText(100, 100) + "end 200\n");
  const TToolRun Run = Load.Wait();
  EXPECT_EQ(Run.Code, 1);
  EXPECT_NE(Run.Err.find("t.KVI: already exists: it was made by someone else meanwhile"), std::string::npos) << Run.Err;
  EXPECT_EQ(ReadStore(At("t")), (TItems{{"theirs", "their bytes"}}));
  EXPECT_EQ(FolderContent(Dir.Path()), (std::vector<std::string>{"s.KVI", "s.KVX", "s.txt", "t.KVI", "t.KVX"}));
}

TEST_F(ToolTest, AnInterruptedCommandLeavesNoTemporaryFile) {
  // A store whose dump takes a while to write: 200 items of 65535 bytes,
  // each byte escaped.
  TItems Items;
  for (int I = 0; I < 200; ++I) Items.emplace_back("item " + std::to_string(I), std::string(65535, '\x01'));
  MakeStore(At("s"), Items);
  const std::vector<std::string> Before = FolderContent(Dir.Path());
  for (const int Signal : {SIGINT, SIGTERM}) {
    // dump -o: the signal comes as soon as the file being written appears.
    const int Watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(Watch, 0);
    ASSERT_GE(::inotify_add_watch(Watch, Dir.Path().c_str(), IN_CREATE), 0);
    TKvxProcess Dump({"dump", "s", "-o", "s.txt"}, Dir.Path());
    for (bool Seen = false; !Seen;) {
      alignas(inotify_event) char Events[4096];
      const ssize_t N = ::read(Watch, Events, sizeof Events);
      ASSERT_GT(N, 0);
      for (char* P = Events; P < Events + N; P += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(P)->len)
        if (std::string(reinterpret_cast<inotify_event*>(P)->name).rfind("s.txt.", 0) == 0) Seen = true;
    }
    ::kill(Dump.Pid(), Signal);
    ::close(Watch);
    const TToolRun Dumped = Dump.Wait();
    EXPECT_EQ(Dumped.Signal, Signal);
    EXPECT_EQ(FolderContent(Dir.Path()), Before) << "dump, signal " << Signal;

    // load: the signal comes while it waits for more of its dump.
    TKvxProcess Load({"load", "t"}, Dir.Path());
    Load.Feed("kvx dump 1\n" + DumpText(0, 10));
    ASSERT_TRUE(AwaitFile(Dir.Path(), "t.partial-"));
    ::kill(Load.Pid(), Signal);
    const TToolRun Loaded = Load.Wait();
    EXPECT_EQ(Loaded.Signal, Signal);
    EXPECT_EQ(FolderContent(Dir.Path()), Before) << "load, signal " << Signal;
  }
}

TEST_F(ToolTest, AnEmptyDataFileAloneIsANewStoreToEveryCommand) {
  WriteFileBytes(At("n.KVX"), {});
  struct Case {
    std::vector<std::string> Args;
    int Code;
    std::string Out;  // standard output begins with it
  } const Cases[] = {
      {{"list", "n"}, 0, ""},
      {{"get", "n", "a"}, 6, ""},
      {{"dump", "n"}, 0, "kvx dump 1\nend 0\n"},
      {{"info", "n"}, 0, "store:        " + At("n") + "\nkeys:         0\n"},
      {{"check", "n"}, 0, At("n.KVX") + ": no problems found (0 keys; a new store"},
      {{"compact", "n", "c"}, 0, "0 items; data file 0 bytes, was 0\n"},
  };
  for (const Case& C : Cases) {
    const TToolRun Run = Kvx(C.Args);
    EXPECT_EQ(Run.Code, C.Code) << Shown(C.Args) << Run.Err;
    EXPECT_EQ(Run.Out.substr(0, C.Out.size()), C.Out) << Shown(C.Args);
    EXPECT_FALSE(PathExists(At("n.KVI"))) << Shown(C.Args) << "made the index";
  }
  EXPECT_NE(Kvx({"info", "n"}).Out.find("index file:   not made yet"), std::string::npos);
  EXPECT_EQ(ReadStore(At("c")), TItems{});

  // A command that changes the store makes its index, as the store does.
  ASSERT_EQ(Kvx({"put", "n", "a"}, "bytes").Code, 0);
  EXPECT_EQ(ReadStore(At("n")), (TItems{{"a", "bytes"}}));

  // Held by another program, it is in use.
  WriteFileBytes(At("m.KVX"), {});
  TKVX Holder;
  Holder.SetFileName(At("m"));
  ASSERT_FALSE(Holder.FileName().empty());
  EXPECT_EQ(Kvx({"list", "m"}).Code, 4);
}

TEST_F(ToolTest, ListEscapesControlCharactersOnATerminalOnly) {
  if (!CanOpenTerminal()) GTEST_SKIP() << "this machine has no pseudo-terminals";
  MakeStore(At("s"), {{"a\x1B[2Jb", "1"}, {"back\\slash", "2"}, {"M\xFCller", "3"}});
  const TToolRun Terminal = RunKvxOnTerminal({"list", "s"}, Dir.Path(), true);
  EXPECT_EQ(Terminal.Code, 0);
  // The terminal ends each line with a carriage return too.
  EXPECT_NE(Terminal.Err.find("a\\x1B[2Jb\r\nback\\\\slash\r\nMüller\r\n"), std::string::npos) << Terminal.Err;
  EXPECT_EQ(Terminal.Err.find('\x1B'), std::string::npos);
  EXPECT_EQ(Kvx({"list", "s"}).Out, "a\x1B[2Jb\nback\\slash\nMüller\n");
}

}  // namespace

// With the current folder removed, a relative store name is refused: it
// never names a store under the root folder.
TEST_F(ToolTest, ARelativeStoreNameWithoutACurrentFolderIsRefused) {
  const std::string Name = "kvx-tool-test-" + std::to_string(::getpid());
  const std::string Gone = At("gone"), Err = At("err");
  ASSERT_EQ(::mkdir(Gone.c_str(), 0700), 0);
  const pid_t Pid = ::fork();
  if (Pid == 0) {
    const int E = ::open(Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (E < 0 || ::dup2(E, 2) < 0 || ::chdir(Gone.c_str()) != 0 || ::rmdir(Gone.c_str()) != 0) ::_exit(99);
    ::execl(KVX_TOOL_PATH, KVX_TOOL_PATH, "put", Name.c_str(), "key", "/dev/null", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(Pid, &Status, 0), Pid);
  const bool MadeAtRoot = ::access(("/" + Name + ".KVX").c_str(), F_OK) == 0;
  ::unlink(("/" + Name + ".KVX").c_str());
  ::unlink(("/" + Name + ".KVI").c_str());
  EXPECT_FALSE(MadeAtRoot);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 1);
  EXPECT_NE(AsText(ReadFileBytes(Err)).find("the current folder no longer exists"), std::string::npos)
      << AsText(ReadFileBytes(Err));
}
