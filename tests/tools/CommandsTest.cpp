/*
 * Runs kvx command lines against small stores and checks the exit code, both output streams and
 * the files left behind. A test first builds its store, through put, with MakeStore, or from raw
 * bytes with WriteFileBytes and BuildIndex when the store must be faulty or laid out in a given
 * way. It then runs Kvx and reads the result back with ReadStore or ReadFileBytes, past the tool
 * itself. Setup steps mostly use ASSERT, so that a failed one ends the test before later checks
 * give misleading results.
 */
#include <gtest/gtest.h>

#include "ToolTestFiles.h"

using namespace kvx;

namespace {

std::string AllBytes() {
  std::string S;
  for (int I = 0; I < 256; ++I) S += static_cast<char>(I);
  return S;
}

TEST_F(ToolTest, PutGetListAndDeleteMoveKeysAndBytesExactly) {
  // "Müller" arrives in UTF-8 and is stored in Windows-1252.
  ASSERT_EQ(Kvx({"put", "s", "Müller"}, AllBytes()).Code, 0);
  // The length 4 is needed: the literal starts with a zero byte, and without the count the string
  // would be empty.
  WriteFileBytes(At("in.bin"), AsBytes(std::string("\0\r\n\xff", 4)));
  ASSERT_EQ(Kvx({"put", "s.kvx", "Smith", "in.bin"}).Code, 0);
  // The bare name, s.kvx and s.KVI must all reach the same store, which the three items read back
  // below confirm. The "--" ends the options, so that "-dash" is taken as a key; its item is
  // empty.
  ASSERT_EQ(Kvx({"put", "s.KVI", "--", "-dash"}, "").Code, 0);

  // Items come back in key order and not in the order of the puts. The key holds the single byte
  // \xFC here, while list below prints the same letter as UTF-8.
  EXPECT_EQ(ReadStore(At("s")),
            (TItems{{"-dash", ""}, {"M\xFCller", AllBytes()}, {"Smith", std::string("\0\r\n\xff", 4)}}));
  const TToolRun List = Kvx({"list", "s"});
  EXPECT_EQ(List.Code, 0);
  EXPECT_EQ(List.Out, "-dash\nMüller\nSmith\n");
  EXPECT_EQ(List.Err, "");

  const TToolRun Get = Kvx({"get", "s.KVX", "MÜLLER"});  // accented capitals fold too
  EXPECT_EQ(Get.Code, 0);
  EXPECT_EQ(Get.Out, AllBytes());
  // The key is found in lower case, and -o takes a name relative to the folder the tool runs in.
  ASSERT_EQ(Kvx({"get", "s", "smith", "-o", "out.bin"}).Code, 0);
  EXPECT_EQ(AsText(ReadFileBytes(At("out.bin"))), std::string("\0\r\n\xff", 4));

  ASSERT_EQ(Kvx({"delete", "s", "SMITH"}).Code, 0);
  EXPECT_EQ(Kvx({"list", "s"}).Out, "-dash\nMüller\n");
}

TEST_F(ToolTest, PutInAnotherLetterCaseReplacesTheItemAndKeepsTheKey) {
  ASSERT_EQ(Kvx({"put", "s", "Smith, John"}, "old bytes").Code, 0);
  ASSERT_EQ(Kvx({"put", "s", "SMITH, JOHN"}, "new").Code, 0);
  // One item remains, with the spelling of the first put and the bytes of the second. The 9 bytes
  // of "old bytes" stay in the data file, which is why info counts 9 dead bytes.
  EXPECT_EQ(ReadStore(At("s")), (TItems{{"Smith, John", "new"}}));
  const TToolRun Info = Kvx({"info", "s"});
  EXPECT_NE(Info.Out.find("keys:         1\n"), std::string::npos) << Info.Out;
  EXPECT_NE(Info.Out.find("dead bytes:   9\n"), std::string::npos) << Info.Out;
}

TEST_F(ToolTest, ListTakesTheStoresFilterPatterns) {
  // The four names tell the patterns apart: "Sm>" matches a beginning, "<smith" gives Blacksmith
  // but not Smith, and "<mit>" gives both. The expected text is in key order, unlike the items
  // here.
  MakeStore(At("s"), {{"Smith", "1"}, {"Smythe", "2"}, {"Jones", "3"}, {"Blacksmith", "4"}});
  const std::pair<const char*, const char*> Cases[] = {{"Sm>", "Smith\nSmythe\n"},
                                                       {"<smith", "Blacksmith\n"},
                                                       {"<mit>", "Blacksmith\nSmith\n"},
                                                       {"Jones", "Jones\n"},
                                                       {"<>", "Blacksmith\nJones\nSmith\nSmythe\n"}};
  for (const auto& [Pattern, Expected] : Cases) EXPECT_EQ(Kvx({"list", "s", Pattern}).Out, Expected) << Pattern;
}

TEST_F(ToolTest, ErrorsGiveTheirExitCodesAndNameTheProblem) {
  MakeStore(At("s"), {{"a", "1"}});
  WriteFileBytes(At("half.KVX"), AsBytes("abc"));  // an empty one alone would be a new store
  // MakeStore writes an index that gives the item 2 bytes; cutting the data file to 1 byte
  // afterwards leaves that index in place.
  MakeStore(At("bad"), {{"a", "12"}});
  WriteFileBytes(At("bad.KVX"), AsBytes("1"));  // the entry now lies past the end
  // One byte more than the largest item, 65535.
  WriteFileBytes(At("big.bin"), Bytes(65536, 'x'));
  // The entries give key, offset and length. "a" and "A" are the same key once letter case is
  // ignored, a state that put cannot make because it would replace the first item.
  WriteFileBytes(At("dup.KVI"), BuildIndex({{"a", 0, 1}, {"A", 1, 1}}));  // the store loads both
  WriteFileBytes(At("dup.KVX"), AsBytes("12"));
  struct Case {
    std::vector<std::string> Args;
    int Code;
    const char* Message;
  } const Cases[] = {
      {{}, 2, "no command given"},
      {{"frob", "s"}, 2, "unknown command \"frob\""},
      {{"get", "s"}, 2, "too few arguments"},
      {{"delete", "s", "a", "b"}, 2, "too many arguments"},
      {{"list", "s", "--bogus"}, 2, "unknown option \"--bogus\""},
      {{"get", "s", "-o"}, 2, "-o needs a file name"},
      {{"get", "s", "中文"}, 2, "U+4E2D \"中\" has no Windows-1252 form"},
      // An argument is shown with what a terminal would act on, and bytes
      // that are not UTF-8, as \xNN.
      {{"get", "s", "\x1B[2J中"}, 2, "key \"\\x1B[2J中\": the character U+4E2D"},
#ifndef _WIN32  // Windows hands a program its arguments as UTF-16: each is UTF-8 to it
      {{"get", "s", "ab\xFF"}, 2, "key \"ab\\xFF\": the text is not valid UTF-8 (at byte 3)"},
#endif
      {{"put", "s", std::string(256, 'k')}, 2, "256 characters long; a key has at most 255"},
      {{"get", "s", "zz"}, 6, "s.KVX: there is no key \"zz\""},
      {{"delete", "s", "zz"}, 6, "there is no key \"zz\""},
      {{"list", "nothing"}, 3, "nothing.KVX: no such store"},
      {{"delete", "nothing", "a"}, 3, "no such store"},
      {{"list", "half"}, 5, "half.KVI: the index file is missing"},
      {{"get", "bad", "a"}, 5, "bad.KVI: the store is damaged and cannot be opened; \"kvx check bad\""},
      {{"compact", "s", "s.KVX"}, 1, "s.KVX: already exists"},
      {{"load", "s"}, 1, "s.KVX: already exists"},
      {{"put", "s", "b", "big.bin"}, 1, "big.bin: the item is longer than 65535 bytes"},
      {{"put", "s", "b", "absent.bin"}, 1, "absent.bin: cannot be read"},
      {{"put", "no/such/folder/s", "b"}, 1, "s.KVX: cannot be created"},
      {{"get", "s", "a", "-o", "s.KVX"}, 2, "s.KVX: is a file of the store itself"},
      {{"dump", "s", "-o", "no/such/folder/out.txt"}, 1, "out.txt: cannot be created"},
      {{"compact", "dup", "copy"}, 5, "occurs more than once; \"kvx check dup\" tells more"},
  };
  // Message is looked for anywhere in the error text, so a case gives just the part that matters.
  // Standard output must stay empty, so that a script reading it never takes an error for data.
  for (const Case& C : Cases) {
    const TToolRun Run = Kvx(C.Args);
    std::string Shown;
    for (const std::string& A : C.Args) Shown += A + " ";
    EXPECT_EQ(Run.Code, C.Code) << Shown << Run.Err;
    EXPECT_NE(Run.Err.find(C.Message), std::string::npos) << Shown << Run.Err;
    EXPECT_EQ(Run.Out, "") << Shown;
  }
  // The failed puts, deletes and the refused -o onto s.KVX ran against this store, and it must be
  // unchanged. The compact of "dup" must not leave half a copy either.
  EXPECT_EQ(ReadStore(At("s")), (TItems{{"a", "1"}}));
  EXPECT_FALSE(PathExists(At("copy.KVX")) || PathExists(At("copy.KVI")));
}

TEST_F(ToolTest, AStoreOpenElsewhereIsReportedInUse) {
  MakeStore(At("s"), {{"a", "1"}});
  // Holder keeps the store open in the test's own process until the test ends. Without the check
  // of its file name, a failed open would show up later as wrong exit codes.
  TKVX Holder;
  Holder.SetFileName(At("s"));
  ASSERT_FALSE(Holder.FileName().empty());
  // The first list names its type because the loop takes the element type from it; the other lists
  // are converted to that type.
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"list", "s"}, {"get", "s", "a"}, {"put", "s", "b"}, {"info", "s"}}) {
    const TToolRun Run = Kvx(Args);
    EXPECT_EQ(Run.Code, 4) << Args[0];
    EXPECT_NE(Run.Err.find("s.KVX: the store is in use by another program"), std::string::npos) << Run.Err;
  }
}

TEST_F(ToolTest, ReadingCommandsNeitherCreateNorChangeFiles) {
  for (const std::vector<std::string>& Args : {std::vector<std::string>{"info", "ghost"},
                                               {"list", "ghost"},
                                               {"get", "ghost", "a"},
                                               {"check", "ghost"},
                                               {"dump", "ghost"}}) {
    // The files are looked for after each command, so that one which made them is named in the
    // failure.
    EXPECT_EQ(Kvx(Args).Code, 3) << Args[0];
    EXPECT_FALSE(PathExists(At("ghost.KVX")) || PathExists(At("ghost.KVI"))) << Args[0];
  }
  // An index in ascending order is not what closing would write, so a store
  // that was closed after reading would have rewritten it.
  WriteFileBytes(At("s.KVX"), AsBytes("xyz"));
  // "a" is the byte at 0 and "b" the two bytes at 1, which together fill "xyz", so that check
  // finds nothing wrong and also exits with 0.
  const Bytes Index = BuildIndex({{"a", 0, 1}, {"b", 1, 2}});
  WriteFileBytes(At("s.KVI"), Index);
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"info", "s"}, {"list", "s"}, {"get", "s", "b"}, {"check", "s"}, {"dump", "s"}}) {
    EXPECT_EQ(Kvx(Args).Code, 0) << Args[0];
    EXPECT_EQ(ReadFileBytes(At("s.KVI")), Index) << Args[0];
    EXPECT_EQ(AsText(ReadFileBytes(At("s.KVX"))), "xyz") << Args[0];
  }
}

TEST_F(ToolTest, InfoGivesTheStoresFigures) {
  // The data file grows from 5 + 1 + 2 = 8 bytes to 11 with the new item of "c". Its old 2 bytes
  // and the 1 byte of "b" are dead, which leaves 11 - 3 = 8 live.
  MakeStore(At("s"), {{"a", "12345"}, {"b", "1"}, {"c", "xy"}});
  ASSERT_EQ(Kvx({"put", "s", "c"}, "abc").Code, 0);  // 2 dead bytes
  ASSERT_EQ(Kvx({"delete", "s", "b"}).Code, 0);      // 1 more
  const TToolRun Info = Kvx({"info", "s"});
  EXPECT_EQ(Info.Code, 0);
  for (const char* Line : {"keys:         2\n", "data file:    11 bytes", "live bytes:   8\n", "dead bytes:   3\n",
                           "largest item: 5 bytes (\"a\")", "index file:   16 bytes in 1 chunk"})
    EXPECT_NE(Info.Out.find(Line), std::string::npos) << Line << "\n" << Info.Out;
}

TEST_F(ToolTest, HelpDescribesEveryCommand) {
  const TToolRun Help = Kvx({"--help"});
  EXPECT_EQ(Help.Code, 0);
  for (const char* Command : {"info", "list", "get", "put", "delete", "check", "compact", "dump", "load"}) {
    // The spaces on both sides make the name stand as a word of its own in the list, not as part
    // of a longer one.
    EXPECT_NE(Help.Out.find(std::string("  ") + Command + " "), std::string::npos) << Command;
    const TToolRun One = Kvx({Command, "--help"});
    EXPECT_EQ(One.Code, 0) << Command;
    // With 0 as its position, rfind tries just the start of the text, so the help must begin with
    // the usage line.
    EXPECT_EQ(One.Out.rfind(std::string("Usage: kvx ") + Command, 0), 0u) << One.Out;
    EXPECT_NE(One.Out.find("Example: kvx " + std::string(Command)), std::string::npos) << One.Out;
  }
  EXPECT_NE(Help.Out.find("Exit codes"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ToolTest, AProgressBarShowsOnATerminalOnly) {
  if (!CanOpenTerminal()) GTEST_SKIP() << "this machine has no pseudo-terminals";
  TItems Items;
  for (int I = 0; I < 12000; ++I) Items.emplace_back("a key of some length " + std::to_string(I), "x");
  MakeStore(At("s"), Items);
  // The terminal's text comes back in Err. The command reads the index first and then writes the
  // dump, and a bar is expected for both.
  const TToolRun OnTerminal = RunKvxOnTerminal({"dump", "s", "-o", "s.txt"}, Dir.Path());
  EXPECT_EQ(OnTerminal.Code, 0);
  for (const char* Shown : {"\rloading    [", "\rdumping    [", "] 100%"})
    EXPECT_NE(OnTerminal.Err.find(Shown), std::string::npos) << Shown;
  // At the end the bar is overwritten with 50 spaces between two carriage returns, which leaves an
  // empty line with the cursor at its start.
  const std::string Wiped = "\r" + std::string(50, ' ') + "\r";
  // Without this check a shorter text would make the subtraction below wrap round, and substr
  // would throw.
  ASSERT_GE(OnTerminal.Err.size(), Wiped.size());
  EXPECT_EQ(OnTerminal.Err.substr(OnTerminal.Err.size() - Wiped.size()), Wiped);

  // The same command without a terminal must write no bar at all, or logs and pipes would fill
  // with carriage returns.
  const TToolRun Piped = Kvx({"dump", "s", "-o", "s.txt"});
  EXPECT_EQ(Piped.Code, 0);
  EXPECT_EQ(Piped.Err, "");
}

}  // namespace
