/*
 * Runs the tool's check command on index and data files built byte by byte, and compares its exit
 * code and messages with what each kind of damage should give. The expected codes are 0 for a
 * sound store, 5 for damage or a missing index, and 4 for a locked data file. The tests also hold
 * check to changing nothing, and to agreeing with the store about what cannot be opened.
 */
#include <gtest/gtest.h>

#include "ToolTestFiles.h"

using namespace kvx;

namespace {

// Joins raw bytes to a built index, for layouts that BuildIndex alone does not produce.
Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

// Entries enough to fill the first read up to byte 7920, with distinct keys
// and items of no bytes.
Bytes FillFirstRead() {
  std::vector<IndexEntry> Entries;
  // 660 entries of 12 bytes end at 7920, short of the 7930 at which a chunk closes, so the entry
  // put after them still belongs to the first read.
  for (int I = 0; I < 660; ++I) {
    char Key[8];
    std::snprintf(Key, sizeof Key, "k%04d", I);  // 5 bytes: entries of 12
    Entries.push_back({Key, 0, 0});
  }
  return BuildIndex(Entries);
}

// Findings are pieces of the output, so a case passes even if check reports more than they name.
// Code is the exit code expected.
struct Fixture {
  const char* Name;
  Bytes Index;
  int64_t DataLength;
  std::vector<const char*> Findings;  // each must be reported
  int Code;
};

TEST_F(ToolTest, CheckReportsEveryKindOfDamage) {
  // The index bytes in the messages follow from the entry length, key plus 7: "a" and "b" take 8
  // each, which puts "c" at 16, while "abc" takes 10 and "x" 8, which puts "ABC" at 18. In the
  // overlap case "a" covers bytes 0 to 3 and "c" 3 to 4, so they share byte 3. In the chunk case
  // the last entry runs from 7920 to 7920 + 307 = 8227, past 8192.
  const Fixture Cases[] = {
      {"sound", BuildIndex({{"a", 0, 2}, {"b", 2, 3}, {"empty", 5, 0}}), 5, {"no problems found (3 keys)"}, 0},
      {"sound, new", AsBytes(std::string(1, '\0')), 0, {"no problems found (0 keys)"}, 0},
      {"past the end",
       BuildIndex({{"a", 0, 2}, {"b", 2, 10}}),
       5,
       {"the entry of \"b\" (index byte 8) points past the end of the data file: bytes 2 to 11, but the data file is 5 "
        "bytes long"},
       5},
      {"negative offset",
       BuildIndex({{"a", -4, 2}}),
       5,
       {"the entry of \"a\" (index byte 0) has the negative offset -4"},
       5},
      {"overlap",
       BuildIndex({{"a", 0, 4}, {"b", 6, 2}, {"c", 3, 2}}),
       8,
       {"the entry of \"a\" (index byte 0) and the entry of \"c\" (index byte 16) share bytes: bytes 0 to 3 and bytes "
        "3 to 4"},
       5},
      {"duplicate keys",
       BuildIndex({{"abc", 0, 1}, {"x", 1, 1}, {"ABC", 2, 1}}),
       3,
       {"the key \"abc\" occurs 2 times (letter case ignored): \"abc\" at index byte 0, \"ABC\" at index byte 18"},
       5},
      {"key too long",
       BuildIndex({{std::string(300, 'k'), 0, 1}}),
       1,
       {"at byte 0 is 300 bytes long; a key has at most 255"},
       5},
      {"entry cut short", AsBytes(std::string("a\0\1\0", 4)), 1, {"the entry at byte 0 is cut short"}, 5},
      {"key without its end", AsBytes("abc"), 1, {"the key at byte 0 has no zero byte after it"}, 5},
      {"bytes after the end",
       Concat({BuildIndex({{"a", 0, 1}}), AsBytes(std::string("\0junk", 5))}),
       1,
       {"the index ends at the zero byte at byte 8, but 4 more bytes follow it"},
       5},
      {"chunk layout",
       Concat({FillFirstRead(), BuildIndex({{std::string(300, 'z'), 0, 0}})}),
       0,
       {"the entry at byte 7920 breaks the chunk layout: it runs past the 8192-byte read that begins at byte 0",
        "at byte 7920 is 300 bytes long"},
       5},
      {"several faults",
       BuildIndex({{"a", 0, 9}, {"A", 0, 1}, {std::string(256, 'k'), 0, 1}}),
       1,
       {"points past the end", "occurs 2 times", "256 bytes long", "4 problems found"},
       5},
  };
  for (const Fixture& C : Cases) {
    // Each case overwrites both files of the same store, so nothing carries over from the one
    // before.
    WriteFileBytes(At("s.KVI"), C.Index);
    WriteFileBytes(At("s.KVX"), Bytes(static_cast<size_t>(C.DataLength), 'd'));
    const TToolRun Run = Kvx({"check", "s"});
    EXPECT_EQ(Run.Code, C.Code) << C.Name << "\n" << Run.Out;
    for (const char* Finding : C.Findings)
      EXPECT_NE(Run.Out.find(Finding), std::string::npos) << C.Name << ": " << Finding << "\n" << Run.Out;
    // Check may only look: the index must keep its bytes and the data file its length, even when
    // damage was found.
    EXPECT_EQ(ReadFileBytes(At("s.KVI")), C.Index) << C.Name;
    EXPECT_EQ(FileLength(At("s.KVX")), C.DataLength) << C.Name;
  }
}

TEST_F(ToolTest, CheckReportsAMissingHalfAndALockedDataFile) {
  // Only the data file exists here. Check has to report the missing index without making one,
  // which the last expectation of this part verifies.
  WriteFileBytes(At("half.KVX"), AsBytes("abc"));
  const TToolRun Half = Kvx({"check", "half.kvx"});
  EXPECT_EQ(Half.Code, 5);
  EXPECT_NE(Half.Out.find("half.KVI: the index file is missing"), std::string::npos) << Half.Out;
  EXPECT_FALSE(PathExists(At("half.KVI")));

  MakeStore(At("s"), {{"a", "1"}});
  // Holder lives to the end of the test, so the store is still open while check runs.
  TKVX Holder;
  Holder.SetFileName(At("s"));
  // If the store did not open, nothing would hold the lock and the checks below would mean
  // nothing, so the test stops here.
  ASSERT_FALSE(Holder.FileName().empty());
  const TToolRun Locked = Kvx({"check", "s"});
  EXPECT_EQ(Locked.Code, 4);
  EXPECT_NE(Locked.Out.find("s.KVX: the data file is locked"), std::string::npos) << Locked.Out;
  EXPECT_NE(Locked.Out.find("1 problem found"), std::string::npos) << Locked.Out;
}

TEST_F(ToolTest, TheStoreRefusesWhatCheckFindsDamaged) {
  // A store that will not open sends the user to check, which says why.
  WriteFileBytes(At("s.KVI"), BuildIndex({{"a", 0, 2}}));
  // The entry claims bytes 0 and 1, but the data file has only one byte. The list command must
  // fail with the code that check uses for damage.
  WriteFileBytes(At("s.KVX"), AsBytes("1"));
  EXPECT_EQ(Kvx({"list", "s"}).Code, 5);
  EXPECT_NE(Kvx({"check", "s"}).Out.find("points past the end"), std::string::npos);
}

}  // namespace
