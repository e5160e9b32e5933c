/*
 * Checks that dump, load and compact carry a store's content over exactly, and that a faulty dump
 * is refused whole. The round trip goes from a store to dump text, into a second store and out
 * again, comparing both the items and the text. Other tests pin the text format itself and the
 * message and line number for each kind of fault. The compact test compares the new store with the
 * live items of the old one and the old files with their earlier bytes.
 */
#include <gtest/gtest.h>

#include "ToolTestFiles.h"

using namespace kvx;

namespace {

TEST_F(ToolTest, DumpAndLoadRoundTripAnyKeyAndAnyBytes) {
  std::string All;
  for (int I = 0; I < 256; ++I) All += static_cast<char>(I);
  std::string Large(65535, '\0');
  // 7 is odd, so any 256 bytes in a row hold every byte value once: position 37 gives 259, which
  // is stored as 3. The length 65535 is the largest an item can have.
  for (size_t I = 0; I < Large.size(); ++I) Large[I] = static_cast<char>(I * 7);
  const TItems Items = {
      {"plain", "text with spaces"},
      {"M\xFC"
       "ller \x80 \x9C",
       ""},                                          // accented, euro sign, oe ligature
      {"\x81\x8D\x8F\x90\x9D", "unassigned bytes"},  // no character in the code page
      {"back\\slash\ttab\nline\x7F", "\r\n"},
      {" spaced ", "ends with a space "},
      {std::string(255, 'k'), All},
      {"large", Large},
  };
  MakeStore(At("s"), Items);
  const TToolRun Dump = Kvx({"dump", "s"});
  ASSERT_EQ(Dump.Code, 0) << Dump.Err;
  ASSERT_EQ(Kvx({"load", "t"}, Dump.Out).Code, 0);
  EXPECT_EQ(ReadStore(At("t")), ReadStore(At("s")));
  // Two stores that both lost an item would still be equal, so the count is compared with the list
  // as well.
  EXPECT_EQ(ReadStore(At("t")).size(), Items.size());
  // Equal stores must give equal text, whatever order their items were added in.
  EXPECT_EQ(Kvx({"dump", "t"}).Out, Dump.Out);

  // Lines ended the Windows way read the same, and -o writes a file.
  std::string Crlf;
  // This changes line ends and nothing else, since a line break inside a key or item is written as
  // an escape.
  for (const char C : Dump.Out) Crlf += C == '\n' ? std::string("\r\n") : std::string(1, C);
  WriteFileBytes(At("crlf.txt"), AsBytes(Crlf));
  ASSERT_EQ(Kvx({"load", "u", "crlf.txt"}).Code, 0);
  ASSERT_EQ(Kvx({"dump", "u", "-o", "u.txt"}).Code, 0);
  EXPECT_EQ(AsText(ReadFileBytes(At("u.txt"))), Dump.Out);
}

TEST_F(ToolTest, DumpWritesTheDocumentedLines) {
  // The number after "data" counts the item's bytes before escaping: "back\slash", a space, \xE9
  // and a space make 13. The last space is written \x20 so that it can be seen and survives
  // trimming. "empty" comes before "Müller" because the order ignores letter case.
  MakeStore(At("s"), {{"Smith, John", "Tel. 555\r\n1"}, {"M\xFCller\x01", "back\\slash \xE9 "}, {"empty", ""}});
  EXPECT_EQ(Kvx({"dump", "s"}).Out,
            "kvx dump 1\n"
            "key empty\n"
            "data 0\n"
            "key Müller\\x01\n"
            "data 13 back\\\\slash \\xE9\\x20\n"
            "key Smith, John\n"
            "data 11 Tel. 555\\r\\n1\n"
            "end 3\n");
}

TEST_F(ToolTest, LoadRefusesAFaultyDumpAndLeavesNoStore) {
  struct Case {
    std::string Text;
    const char* Message;
  } const Cases[] = {
      {"", "line 1: this is not a kvx dump"},
      {"kvx dump 2\nend 0\n", "line 1: this is not a kvx dump"},
      {"kvx dump 1\nkey a\ndata 1 x\n", "line 4: the dump ends early"},
      {"kvx dump 1\nkey a\n", "line 3: the dump ends early"},
      {"kvx dump 1\nkey a\ndata 1 x\nend 2\n", "line 4: the end line gives 2 items, but the dump holds 1"},
      {"kvx dump 1\nkey a\nsize 1 x\nend 1\n", "line 3: a \"data\" line was expected"},
      {"kvx dump 1\nkey a\ndata 2 x\nend 1\n", "line 3: the data line gives 2 bytes but holds 1"},
      {"kvx dump 1\nkey a\ndata 1 \\q\nend 1\n", "line 3: unknown escape \\q"},
      {"kvx dump 1\nkey a\ndata 1 \\x4\nend 1\n", "line 3: \\x must be followed by two hex digits"},
      {"kvx dump 1\nkey a\\\ndata 0\nend 1\n", "line 2: a backslash ends the line"},
      {"kvx dump 1\nkey 中\ndata 0\nend 1\n", "line 2: key: the character U+4E2D"},
      {"kvx dump 1\nkey\ndata 0\nend 1\n", "line 2: the key is empty"},
      {"kvx dump 1\nkey a\\x00b\ndata 0\nend 1\n", "line 2: the key \"a\\x00b\" is not a key a store can hold"},
      {"kvx dump 1\nkey " + std::string(256, 'k') + "\ndata 0\nend 1\n", "line 2: the key"},
      {"kvx dump 1\nkey a\ndata 65536 " + std::string(65536, 'x') + "\nend 1\n", "line 3: the item is 65536 bytes"},
      {"kvx dump 1\nkey Abc\ndata 0\nkey aBC\ndata 0\nend 2\n", "line 4: the key \"aBC\" occurs twice"},
      {"kvx dump 1\nend 0\nkey a\n", "line 3: there is text after the end line"},
      {"kvx dump 1\nkey a\ndata 1 " + std::string(300000, 'x') + "\nend 1\n",
       "line 3: the line is longer than 262164 bytes"},
  };
  // The cases share the name "t". That nothing is left behind also matters to the next case, which
  // would otherwise fail with "already exists".
  for (const Case& C : Cases) {
    const TToolRun Run = Kvx({"load", "t"}, C.Text);
    EXPECT_EQ(Run.Code, 1) << C.Message;
    EXPECT_NE(Run.Err.find(std::string("standard input: ") + C.Message), std::string::npos) << Run.Err;
    EXPECT_FALSE(PathExists(At("t.KVX")) || PathExists(At("t.KVI"))) << C.Message;
  }
}

TEST_F(ToolTest, CompactKeepsTheLiveItemsOnlyAndLeavesTheSourceAlone) {
  TItems Items;
  // Lengths run from 0 to 96, so empty items are among them.
  for (int I = 0; I < 1500; ++I)
    Items.emplace_back("key " + std::to_string(I), std::string(I % 97, static_cast<char>(I)));
  MakeStore(At("s"), Items);
  for (const char* Key : {"key 5", "key 700", "key 1499"}) ASSERT_EQ(Kvx({"put", "s", Key}, "changed").Code, 0);
  for (const char* Key : {"key 6", "key 800"}) ASSERT_EQ(Kvx({"delete", "s", Key}).Code, 0);
  // Taken after the puts and deletes, so that any later difference comes from compact.
  const Bytes Data = ReadFileBytes(At("s.KVX")), Index = ReadFileBytes(At("s.KVI"));

  const TToolRun Run = Kvx({"compact", "s", "t"});
  ASSERT_EQ(Run.Code, 0) << Run.Err;
  const TItems Live = ReadStore(At("s"));
  // Of the 1500 keys the three replaced ones stay and the two deleted ones go, which leaves 1498.
  EXPECT_EQ(Live.size(), 1498u);
  EXPECT_EQ(ReadStore(At("t")), Live);
  // If the new data file is as long as the live items together, it has no gaps and no dead bytes.
  int64_t LiveBytes = 0;
  for (const auto& Item : Live) LiveBytes += static_cast<int64_t>(Item.second.size());
  EXPECT_EQ(FileLength(At("t.KVX")), LiveBytes);
  EXPECT_NE(Kvx({"info", "t"}).Out.find("dead bytes:   0\n"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(At("s.KVX")), Data);
  EXPECT_EQ(ReadFileBytes(At("s.KVI")), Index);
}

}  // namespace
