// kvx export and kvx import: SQLite and JSON Lines, both ways.
#include <dirent.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>

#include "ToolTestFiles.h"
#include "Utf8Cases.h"

using namespace kvx;

namespace {

// Holds each byte value once, in order. It is not valid UTF-8, so even an export with --text has
// to write it as base64.
std::string AllBytes() {
  std::string S;
  for (int I = 0; I < 256; ++I) S += static_cast<char>(I);
  return S;
}

// Keys and items that every way out and back must carry exactly.
TItems Awkward() {
  // The largest item a store takes. Multiplying by 7 runs through all 256 byte values before
  // repeating, so a lost or shifted byte shows.
  std::string Large(65535, '\0');
  for (size_t I = 0; I < Large.size(); ++I) Large[I] = static_cast<char>(I * 7);
  // The list is not in key order, so tests compare with what ReadStore gives for the store made
  // from it. In "bad utf-8" the byte \xE9 would start a longer UTF-8 sequence, but the text ends
  // there.
  return {
      {"plain", "text with spaces"},
      {"M\xFC"
       "ller \x80 \x9C",
       "Stra\xC3\x9F"
       "e 5\r\n"},                                   // accented, euro sign, oe; the item is UTF-8
      {"\x81\x8D\x8F\x90\x9D", "unassigned bytes"},  // no character in the code page
      {"quote \" back\\slash\ttab\x01", "\"{}\"\n"},
      {std::string(255, 'k'), AllBytes()},
      {"empty", ""},
      {"large", Large},
      {"bad utf-8", "caf\xE9"},
  };
}

// Names that start with a dot are included, except the folder's own two entries, so a hidden
// leftover is noticed too. A folder that cannot be opened gives an empty list.
std::vector<std::string> FilesIn(const std::string& Dir) {
  std::vector<std::string> Names;
  if (DIR* D = ::opendir(Dir.c_str())) {
    while (const dirent* E = ::readdir(D))
      if (std::string(E->d_name) != "." && std::string(E->d_name) != "..") Names.push_back(E->d_name);
    ::closedir(D);
  }
  // readdir gives names in no fixed order, and callers compare whole lists.
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Runs SQL on the database at Path, made when missing.
void RunSql(const std::string& Path, const std::string& Sql) {
  // The ASSERT leaves this function and not the calling test, which goes on and fails at its own
  // checks.
  sqlite3* Db = nullptr;
  ASSERT_EQ(sqlite3_open(Path.c_str(), &Db), SQLITE_OK);
  char* Error = nullptr;
  // Runs several statements separated by semicolons. Error stays null on success, so it is tested
  // before it is printed; freeing a null pointer does nothing.
  EXPECT_EQ(sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, &Error), SQLITE_OK) << (Error ? Error : "") << "\n" << Sql;
  sqlite3_free(Error);
  sqlite3_close(Db);
}

int64_t CountRows(const std::string& Path, const std::string& Table) {
  sqlite3* Db = nullptr;
  // Opened for reading, so that counting in a missing database does not make one.
  sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* S = nullptr;
  // -1 stays when the table cannot be read, which no expected count can match. An empty table
  // gives 0.
  int64_t N = -1;
  if (sqlite3_prepare_v2(Db, ("SELECT count(*) FROM \"" + Table + "\"").c_str(), -1, &S, nullptr) == SQLITE_OK &&
      sqlite3_step(S) == SQLITE_ROW)
    N = sqlite3_column_int64(S, 0);
  // The statement must be finalized before the connection is closed, or SQLite keeps the database
  // open. A null statement, left by a failed prepare, is accepted.
  sqlite3_finalize(S);
  sqlite3_close(Db);
  return N;
}

#ifndef _WIN32
// Runs a shell command in Folder; its exit code.
int Shell(const std::string& Folder, const std::string& Command) {
  // The && keeps the command from running in the wrong folder when cd fails; the exit code is then
  // that of cd.
  const int Status = std::system(("cd '" + Folder + "' && " + Command).c_str());
  // A command ended by a signal has no exit code and gives -1.
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// "command -v" takes a full path as well as a name to be found on the search path, so both forms
// used below work.
bool Have(const char* Program) { return Shell("/", std::string("command -v ") + Program + " >/dev/null 2>&1") == 0; }
#endif

TEST_F(ToolTest, ExportAndImportCarryEveryKeyAndByteBothWays) {
  MakeStore(At("s"), Awkward());
  // Read back from the store rather than taken from Awkward, because this has the key order in
  // which the new stores are read as well.
  const TItems Items = ReadStore(At("s"));
  const std::vector<std::vector<std::string>> Ways[] = {
      {{"export", "s", "--sqlite", "s.db"}, {"import", "a", "--sqlite", "s.db"}},
      {{"export", "s", "--jsonl", "-o", "s.jsonl"}, {"import", "b", "--jsonl", "s.jsonl"}},
      {{"export", "s", "--jsonl", "--text", "-o", "t.jsonl"}, {"import", "c", "--jsonl", "t.jsonl"}},
  };
  // A way is an export and the import that reads its file, so the two must run in this order.
  // Way[1][1] is the name of the new store; Way[0][3] merely labels a failure.
  for (const auto& Way : Ways) {
    const TToolRun Out = Kvx(Way[0]);
    ASSERT_EQ(Out.Code, 0) << Way[0][3] << ": " << Out.Err;
    const TToolRun In = Kvx(Way[1]);
    ASSERT_EQ(In.Code, 0) << Way[1][3] << ": " << In.Err;
    EXPECT_EQ(ReadStore(At(Way[1][1])), Items) << Way[0][3];
  }
  // Standard output and input serve as well.
  const TToolRun Lines = Kvx({"export", "s", "--jsonl"});
  ASSERT_EQ(Lines.Code, 0);
  // The file written with -o must match standard output byte for byte.
  EXPECT_EQ(AsText(ReadFileBytes(At("s.jsonl"))), Lines.Out);
  ASSERT_EQ(Kvx({"import", "d", "--jsonl"}, Lines.Out).Code, 0);
  EXPECT_EQ(ReadStore(At("d")), Items);

  // The documented lines: base64, or with --text the UTF-8 text where the
  // bytes are text.
  const std::string Text = AsText(ReadFileBytes(At("t.jsonl")));
  // Keys are stored in Windows-1252 and written as UTF-8, so \x80 comes out as the euro sign. The
  // 4 bytes of "caf\xE9" are not UTF-8 and become the 8 base64 characters Y2Fm6Q==, under "value"
  // instead of "text".
  EXPECT_NE(Text.find("{\"key\": \"plain\", \"text\": \"text with spaces\"}\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("{\"key\": \"Müller € œ\", \"text\": \"Straße 5\\r\\n\"}\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("{\"key\": \"bad utf-8\", \"value\": \"Y2Fm6Q==\"}\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("{\"key\": \"empty\", \"text\": \"\"}\n"), std::string::npos) << Text;
  EXPECT_NE(Lines.Out.find("{\"key\": \"plain\", \"value\": \"dGV4dCB3aXRoIHNwYWNlcw==\"}\n"), std::string::npos);
}

// An item goes out as text exactly when the one UTF-8 check finds it
// well-formed, and as base64 otherwise.
TEST_F(ToolTest, ExportWritesAsTextTheItemsThatAreUtf8) {
  // The keys carry the index of the case, because the export is in key order, where "case 10"
  // comes before "case 2".
  TItems Items;
  for (size_t I = 0; I < std::size(kvx::testing::kUtf8Cases); ++I)
    Items.emplace_back("case " + std::to_string(I), std::string(kvx::testing::kUtf8Cases[I].Bytes));
  MakeStore(At("s"), Items);
  const TToolRun Lines = Kvx({"export", "s", "--jsonl", "--text"});
  ASSERT_EQ(Lines.Code, 0) << Lines.Err;
  for (size_t I = 0; I < std::size(kvx::testing::kUtf8Cases); ++I) {
    const auto& C = kvx::testing::kUtf8Cases[I];
    SCOPED_TRACE(C.What);
    // The closing quote after the number is part of the search text, so "case 1" does not match
    // the line of "case 10".
    const std::string Start = "{\"key\": \"case " + std::to_string(I) + "\", ";
    // The table itself says which bytes are well-formed; the test expects the exporter to agree on
    // each entry.
    const bool Text = C.FirstInvalid == kvx::testing::kWellFormed;
    EXPECT_NE(Lines.Out.find(Start + (Text ? "\"text\": " : "\"value\": ")), std::string::npos) << Lines.Out;
  }
  // The lines mix both forms, so the import must choose between text and base64 line by line.
  ASSERT_EQ(Kvx({"import", "d", "--jsonl"}, Lines.Out).Code, 0);
  EXPECT_EQ(ReadStore(At("d")), ReadStore(At("s")));
}

TEST_F(ToolTest, AFullStoreGoesToSqliteAndJsonLinesAndBack) {
  {
    // The block ends before the store is read again: the destructor has to close it first, since a
    // store still open is in use to others.
    TKVX Store;
    Store.SetFileName(At("full"));
    for (int I = 0; I < 16368; ++I) {
      // Lengths run from 0 to 49, so they fit the 16-bit size that Add takes.
      const Bytes B = ItemBytes(I, I % 50);
      Store.Add(B.data(), static_cast<uint16_t>(B.size()), NumberedKey(I));
    }
  }
  const TItems Items = ReadStore(At("full"));
  // 16368 is the most items a store holds. Fewer here would mean that an Add failed or a key
  // repeated, and the rest would no longer test a full store.
  ASSERT_EQ(Items.size(), 16368u);
  ASSERT_EQ(Kvx({"export", "full", "--sqlite", "full.db"}).Code, 0);
  // Counted with SQLite directly, so that an export and an import that both drop rows are not
  // taken for correct.
  EXPECT_EQ(CountRows(At("full.db"), "items"), 16368);
  ASSERT_EQ(Kvx({"import", "back1", "--sqlite", "full.db"}).Code, 0);
  ASSERT_EQ(Kvx({"export", "full", "--jsonl", "-o", "full.jsonl"}).Code, 0);
  ASSERT_EQ(Kvx({"import", "back2", "--jsonl", "full.jsonl"}).Code, 0);
  EXPECT_EQ(ReadStore(At("back1")), Items);
  EXPECT_EQ(ReadStore(At("back2")), Items);
}

#ifdef _WIN32
// Defined here too, so that the test is listed on Windows and reported as skipped with its reason.
TEST_F(ToolTest, PythonAndJqReadTheExports) {
  GTEST_SKIP() << "it runs Debian's python3 and jq on the exports, which a Windows program cannot start";
}
#else
TEST_F(ToolTest, PythonAndJqReadTheExports) {
  if (!Have("/usr/bin/python3") || !Have("jq")) GTEST_SKIP() << "needs Debian's /usr/bin/python3 and jq";
  // The item of "Müller" is two bytes that are not UTF-8, while the other two are text, so the
  // script below meets both forms in one file. The length 2 keeps the leading zero byte.
  MakeStore(At("s"), {{"Smith, John", "Tel. 555"}, {"M\xFCller", std::string("\0\xFF", 2)}, {"empty", ""}});
  ASSERT_EQ(Kvx({"export", "s", "--sqlite", "s.db"}).Code, 0);
  ASSERT_EQ(Kvx({"export", "s", "--jsonl", "--text", "-o", "s.jsonl"}).Code, 0);
  WriteFileBytes(At("check.py"), AsBytes(R"py(
import base64, json, sqlite3
db = sqlite3.connect("s.db")
columns = [(c[1], c[2], c[3], c[5]) for c in db.execute("PRAGMA table_info(items)")]
assert columns == [("key", "TEXT", 0, 1), ("value", "BLOB", 1, 0), ("position", "INTEGER", 0, 0)], columns
rows = db.execute("SELECT key, value, position FROM items ORDER BY position").fetchall()
assert rows == [("empty", b"", 0), ("Müller", b"\x00\xff", 1), ("Smith, John", b"Tel. 555", 2)], rows
# The key compares without regard to ASCII letter case, as the store's does.
assert db.execute("SELECT value FROM items WHERE key = 'SMITH, JOHN'").fetchone() == (b"Tel. 555",)
items = {}
for line in open("s.jsonl", encoding="utf-8"):
    o = json.loads(line)
    items[o["key"]] = o["text"].encode() if "text" in o else base64.b64decode(o["value"], validate=True)
assert items == {"empty": b"", "Müller": b"\x00\xff", "Smith, John": b"Tel. 555"}, items
)py"));
  EXPECT_EQ(Shell(Dir.Path(), "/usr/bin/python3 check.py"), 0);
  // The shell strips line breaks from the end of $(...), so they are turned into bars first;
  // otherwise an extra or missing one at the end would go unseen.
  EXPECT_EQ(Shell(Dir.Path(), "test \"$(jq -r .key s.jsonl | tr '\\n' '|')\" = 'empty|Müller|Smith, John|'"), 0);
  EXPECT_EQ(Shell(Dir.Path(), "test \"$(jq -r 'select(.key == \"Smith, John\") | .text' s.jsonl)\" = 'Tel. 555'"), 0);
}
#endif

TEST_F(ToolTest, JsonLinesImportRefusesWhatAStoreCannotHoldAndLeavesNothing) {
  std::string TooMany;
  // The <= makes 16369 lines, one more than a store holds, so the fault is reported at the last of
  // them.
  for (int I = 0; I <= 16368; ++I) TooMany += "{\"key\": \"k" + std::to_string(I) + "\", \"value\": \"\"}\n";
  struct Case {
    std::string Input;
    std::string Message;
  } const Cases[] = {
      {"not json\n", "line 1: not valid JSON"},
      {"\n{\"key\": \"a\", \"value\": \"\"}\n[1]\n", "line 3: a JSON object such as"},
      {"{\"value\": \"\"}\n", "line 1: the object has no \"key\" text"},
      {"{\"key\": 7, \"value\": \"\"}\n", "line 1: the object has no \"key\" text"},
      {"{\"key\": \"a\"}\n", "line 1: the object has neither \"value\" nor \"text\""},
      {"{\"key\": \"a\", \"value\": \"\", \"text\": \"\"}\n", "line 1: the object gives both"},
      {"{\"key\": \"a\", \"value\": \"YQ=\"}\n", "line 1: the value of \"a\" is not base64 text"},
      {"{\"key\": \"a\", \"value\": \"YR==\"}\n", "line 1: the value of \"a\" is not base64 text"},
      {"{\"key\": \"a\", \"text\": 5}\n", "line 1: the \"text\" of \"a\" is not a JSON text"},
      {"{\"key\": \"a\", \"value\": \"\", \"note\": 1}\n", "line 1: the member \"note\" is not one that kvx reads"},
      // Names are shown as keys are: what would hide where one ends as \xNN.
      {"{\"key\": \"a\", \"value\": \"\", \"n\\\"o\\tte\": 1}\n", "line 1: the member \"n\\x22o\\x09te\" is not one"},
      {"{\"key\": \"中\", \"value\": \"\"}\n",
       "line 1: the key \"中\" cannot be held by a store: the character U+4E2D"},
      {"{\"key\": \"\", \"value\": \"\"}\n", "line 1: the key is empty"},
      {"{\"key\": \"a\\u0000b\", \"value\": \"\"}\n", "line 1: the key \"a\\x00b\" holds a zero character"},
      {"{\"key\": \"" + std::string(256, 'k') + "\", \"value\": \"\"}\n",
       "is 256 characters long; a key has at most 255"},
      {"{\"key\": \"Müller\", \"value\": \"\"}\n{\"key\": \"MÜLLER\", \"value\": \"\"}\n",
       "line 2: the key \"MÜLLER\" occurs twice (letter case ignored)"},
      {"{\"key\": \"a\", \"text\": \"" + std::string(65536, 'x') + "\"}\n",
       "line 1: the item of \"a\" is 65536 bytes long"},
      {TooMany, "line 16369: there are more than 16368 items"},
      {"{\"key\": \"a\", \"text\": \"" + std::string(500000, 'x'), "line 1: the line is longer than"},
      // Nothing may follow the object, a zero byte and what comes after it
      // included; no member may be given twice; no number be out of range.
      {std::string("{\"key\": \"a\", \"value\": \"\"}\0garbage\n", 34),
       "line 1: the line holds a zero byte at column 26"},
      {std::string("{\"key\": \"a\", \"value\": \"\"}\n\0\n", 28), "line 2: the line holds a zero byte at column 1"},
      {"{\"key\": \"a\", \"value\": \"\"} {\"key\": \"b\"}\n",
       "line 1: not valid JSON: parse error at column 27: syntax error while parsing value - unexpected '{'; expected "
       "end of input"},
      {"{\"key\": \"a\", \"value\": \"\"}\n{\"key\": \"a\", \"key\": \"b\", \"value\": \"\"}\n",
       "line 2: the member \"key\" is given twice"},
      {"{\"key\": \"a\", \"value\": \"YQ==\", \"value\": \"\"}\n", "line 1: the member \"value\" is given twice"},
      {"{\"key\": \"a\", \"text\": \"x\", \"text\": \"y\"}\n", "line 1: the member \"text\" is given twice"},
      {"{\"key\": \"a\", \"value\": 1e999999}\n",
       "line 1: a number is out of range (number overflow parsing '1e999999')"},
      {"{\"key\": \"a\", \"value\": \"\"}\n{\"key\": \"b\", \"value\": [-1e400]}\n",
       "line 2: a number is out of range"},
  };
  // The list is compared after each case, so a leftover temporary file counts as a failure just as
  // a finished store does.
  const std::vector<std::string> Before = FilesIn(Dir.Path());
  for (const Case& C : Cases) {
    const TToolRun Run = Kvx({"import", "t", "--jsonl"}, C.Input);
    EXPECT_EQ(Run.Code, 1) << C.Message;
    // The start of the message, the fault and the closing words are looked for separately, since
    // the text between them differs from case to case.
    EXPECT_NE(Run.Err.find("kvx: standard input: "), std::string::npos) << Run.Err;
    EXPECT_NE(Run.Err.find(C.Message), std::string::npos) << Run.Err;
    EXPECT_NE(Run.Err.find("; no store was made"), std::string::npos) << Run.Err;
    EXPECT_EQ(FilesIn(Dir.Path()), Before) << C.Message;
  }
}

TEST_F(ToolTest, SqliteImportRefusesWhatAStoreCannotHoldAndLeavesNothing) {
  // The columns have no constraints, so that SQLite itself accepts the NULL, empty and repeated
  // keys which the import has to refuse.
  const char* const Plain = "CREATE TABLE items (key TEXT, value BLOB);";
  // Rows are numbered from 1 and the first faulty one is named. In the two repeated-key cases the
  // first row is accepted although its value is text and not a blob. "Müller" and "MÜLLER" need
  // kvx's own comparison, as SQLite's NOCASE folds ASCII letters alone. The bytes 61 FF are an "a"
  // and an invalid byte, hence "at byte 2".
  struct Case {
    std::string Sql;
    std::vector<std::string> Extra;  // options after --sqlite DB
    std::string Message;
  } const Cases[] = {
      {std::string(Plain) + "INSERT INTO items VALUES ('a', x'00'), ('中', x'');",
       {},
       "row 2: the key \"中\" cannot be held"},
      {std::string(Plain) + "INSERT INTO items VALUES ('Abc', ''), ('aBC', '');",
       {},
       "row 2: the key \"aBC\" occurs twice"},
      {std::string(Plain) + "INSERT INTO items VALUES ('Müller', ''), ('MÜLLER', '');",
       {},
       "row 2: the key \"MÜLLER\" occurs twice"},
      {std::string(Plain) + "INSERT INTO items VALUES ('a', zeroblob(65536));",
       {},
       "row 1: the item of \"a\" is 65536 bytes long"},
      {std::string(Plain) + "INSERT INTO items VALUES (NULL, '');", {}, "row 1: the key is NULL"},
      {std::string(Plain) + "INSERT INTO items VALUES ('', '');", {}, "row 1: the key is empty"},
      {std::string(Plain) + "INSERT INTO items VALUES ('a', NULL);", {}, "row 1: the value of \"a\" is NULL"},
      {std::string(Plain) + "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 16369) "
                            "INSERT INTO items SELECT 'k' || i, '' FROM n;",
       {},
       "the table \"items\" holds more than 16368 rows; a store holds at most 16368 items"},
      // Counted no further than a store holds: a view that never ends, ends.
      {"CREATE VIEW items AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
       "SELECT 'k' || i AS key, '' AS value FROM n;",
       {},
       "the view \"items\" holds more than 16368 rows"},
      {"CREATE TABLE other (key TEXT, value BLOB);", {}, "the database has no table \"items\""},
      {"CREATE TABLE other (key TEXT, value BLOB);",
       {"--table", "it\"ems"},
       "the database has no table \"it\\x22ems\""},
      // A text that is not UTF-8 shows the byte that is not.
      {std::string(Plain) + "INSERT INTO items VALUES (CAST(x'61ff' AS TEXT), '');",
       {},
       "row 1: the key \"a\\xFF\" cannot be held by a store: the text is not valid UTF-8 (at byte 2)"},
      {"CREATE TABLE items (name TEXT, value BLOB);",
       {},
       "the table \"items\" has no column \"key\" (its columns: name, value)"},
      {"CREATE TABLE people (name TEXT, card BLOB); INSERT INTO people VALUES ('x', NULL);",
       {"--table", "people", "--key", "name", "--value", "card"},
       "the table \"people\", row 1: the value of \"x\" is NULL"},
  };
  int N = 0;
  for (const Case& C : Cases) {
    // A database for each case, because the statements make tables of the same name, which would
    // fail the second time.
    const std::string Db = "case" + std::to_string(++N) + ".db";
    RunSql(At(Db), C.Sql);
    // Taken after RunSql, since the new database adds a name of its own. A journal file left by
    // the import would show up as a difference.
    const std::vector<std::string> Before = FilesIn(Dir.Path());
    std::vector<std::string> Args = {"import", "t", "--sqlite", Db};
    Args.insert(Args.end(), C.Extra.begin(), C.Extra.end());
    const TToolRun Run = Kvx(Args);
    EXPECT_EQ(Run.Code, 1) << C.Message;
    EXPECT_NE(Run.Err.find("kvx: " + Db + ": "), std::string::npos) << Run.Err;
    EXPECT_NE(Run.Err.find(C.Message), std::string::npos) << Run.Err;
    EXPECT_EQ(FilesIn(Dir.Path()), Before) << C.Message;
  }

  // Long enough for a database page but without the header SQLite looks for, so the file opens and
  // is then refused.
  WriteFileBytes(At("text.db"), AsBytes(std::string(4096, 'x')));
  EXPECT_NE(Kvx({"import", "t", "--sqlite", "text.db"}).Err.find("text.db: is not a SQLite database"),
            std::string::npos);
  EXPECT_NE(Kvx({"import", "t", "--sqlite", "none.db"}).Err.find("none.db: no such database file"), std::string::npos);
  // SQLite makes a missing database when it is opened in the usual way, so an import must not
  // leave one behind.
  EXPECT_FALSE(PathExists(At("none.db")));
  // A store is never added to.
  MakeStore(At("s"), {{"a", "1"}});
  // The database is a valid one, so the existing store is the sole reason for the refusal.
  RunSql(At("ok.db"), std::string(Plain) + "INSERT INTO items VALUES ('b', '2');");
  const TToolRun Existing = Kvx({"import", "s", "--sqlite", "ok.db"});
  EXPECT_EQ(Existing.Code, 1);
  EXPECT_NE(Existing.Err.find("import makes a new store and never adds to one"), std::string::npos) << Existing.Err;
  EXPECT_EQ(ReadStore(At("s")), (TItems{{"a", "1"}}));
}

#ifdef _WIN32
TEST_F(ToolTest, SqliteImportShowsProgressAndEndsCleanlyOnASignal) {
  GTEST_SKIP() << "it ends the import with POSIX signals and reads its progress from a terminal";
}
#else
// A view whose rows come slowly: the import shows how far it has got, and a
// signal, while it counts or while it reads, ends it leaving nothing.
TEST_F(ToolTest, SqliteImportShowsProgressAndEndsCleanlyOnASignal) {
  // Each row takes a million steps of the query (a tenth of a second or so).
  const std::string Slow =
      "CREATE VIEW items AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
      "SELECT 'k' || i AS key, '' AS value FROM n WHERE i % 1000000 = 0";
  // Slow has no semicolon of its own, so that " LIMIT 3" can be added for the second view. The
  // endless view keeps the import counting, as reaching the limit of rows would take 16368 times a
  // million steps. The view of three rows is soon counted and lets it go on to reading.
  RunSql(At("endless.db"), Slow + ";");
  RunSql(At("three.db"), Slow + " LIMIT 3;");
  const std::vector<std::string> Before = FilesIn(Dir.Path());
  // Looks for the temporary name under which a store is made, which tells that counting is over
  // and reading has begun.
  const auto Partial = [&] {
    for (const std::string& Name : FilesIn(Dir.Path()))
      if (Name.find(".partial-") != std::string::npos) return true;
    return false;
  };
  struct Case {
    const char* Db;
    int Signal;
    bool WhileReading;  // sent once the store being made is there, else at once
  } const Cases[] = {{"endless.db", SIGTERM, false},
                     {"endless.db", SIGINT, false},
                     {"three.db", SIGINT, true},
                     {"three.db", SIGTERM, true}};
  for (const Case& C : Cases) {
    TKvxProcess Import({"import", "t", "--sqlite", C.Db}, Dir.Path());
    // While reading there is a file to wait for, checked every 5 ms for up to 60 s of sleep. While
    // counting there is none, so the test gives the program 0.2 s to get going.
    if (C.WhileReading) {
      for (int Waited = 0; !Partial() && Waited < 60000; Waited += 5) ::usleep(5000);
      // Without this a signal sent too early would pass as a test of the reading phase.
      ASSERT_TRUE(Partial()) << "the import never began to make its store";
    } else {
      ::usleep(200000);
    }
    ASSERT_EQ(::kill(Import.Pid(), C.Signal), 0);
    const TToolRun Run = Import.Wait();
    // The process must end by the signal itself and not with an exit code, so that a calling shell
    // can see it was interrupted.
    EXPECT_EQ(Run.Signal, C.Signal) << C.Db << ": " << Run.Err;
    // Checked after Wait, when the process has ended and its tidying up is over.
    EXPECT_EQ(FilesIn(Dir.Path()), Before) << C.Db;
  }

  // The signal cases have run by now, so a machine without terminals skips the progress check
  // alone.
  if (!CanOpenTerminal()) GTEST_SKIP() << "this machine has no pseudo-terminals";
  RunSql(At("rows.db"),
         "CREATE TABLE items (key TEXT, value BLOB);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
         "INSERT INTO items SELECT 'k' || i, '' FROM n;");
  const TToolRun Shown = RunKvxOnTerminal({"import", "t", "--sqlite", "rows.db"}, Dir.Path());
  EXPECT_EQ(Shown.Code, 0) << Shown.Err;
  // The leading \r is how a line is drawn over the one before. The first and last counts are both
  // expected, so the display must start at once and end at the true figure.
  for (const char* Text : {"\rcounting   1 rows", "\rcounting   300 rows", "\rimporting  [", "] 100%"})
    EXPECT_NE(Shown.Err.find(Text), std::string::npos) << Text;
  EXPECT_EQ(ReadStore(At("t")).size(), 300u);
}
#endif

TEST_F(ToolTest, ExportKeepsAnExistingTableUnlessToldAndNamesAreOnlyNames) {
  // Two items here and one in "t", so the number of rows tells which store a table came from.
  MakeStore(At("s"), {{"a", "1"}, {"b", "2"}});
  ASSERT_EQ(Kvx({"export", "s", "--sqlite", "s.db"}).Code, 0);
  // A second table, which has nothing to do with kvx, shows whether --replace and the odd table
  // name below touch anything else.
  RunSql(At("s.db"), "CREATE TABLE notes (n TEXT); INSERT INTO notes VALUES ('mine');");
  MakeStore(At("t"), {{"c", "3"}});

  const TToolRun Again = Kvx({"export", "t", "--sqlite", "s.db"});
  EXPECT_EQ(Again.Code, 1);
  EXPECT_NE(Again.Err.find("the table \"items\" exists already; give --replace"), std::string::npos) << Again.Err;
  // Still 2 rows: the refused export must not have emptied or added to the table.
  EXPECT_EQ(CountRows(At("s.db"), "items"), 2);
  ASSERT_EQ(Kvx({"export", "t", "--sqlite", "s.db", "--replace"}).Code, 0);
  EXPECT_EQ(CountRows(At("s.db"), "items"), 1);
  EXPECT_EQ(CountRows(At("s.db"), "notes"), 1);  // the rest of the database stays

  // A table's name is a name, whatever it holds.
  const std::string Odd = "x\"; DROP TABLE notes; --";
  // Pasted into SQL without doubling its quote, the name would end early and the rest would drop
  // the table "notes". The row counted below shows that it stayed a name. The option is given with
  // "=" here and as two arguments in the import, and both forms must work.
  ASSERT_EQ(Kvx({"export", "s", "--sqlite", "s.db", "--table=" + Odd}).Code, 0);
  EXPECT_EQ(CountRows(At("s.db"), "notes"), 1);
  ASSERT_EQ(Kvx({"import", "u", "--sqlite", "s.db", "--table", Odd}).Code, 0);
  // The items of "s" prove that the import read the oddly named table, since "items" now holds
  // those of "t".
  EXPECT_EQ(ReadStore(At("u")), (TItems{{"a", "1"}, {"b", "2"}}));

  // A new database that could not be written is not left behind.
  const TToolRun Reserved = Kvx({"export", "s", "--sqlite", "new.db", "--table", "sqlite_x"});
  // SQLite reserves names that begin with sqlite_, so making the table fails once the new database
  // has been opened.
  EXPECT_EQ(Reserved.Code, 1);
  EXPECT_NE(Reserved.Err.find("new.db: cannot be written"), std::string::npos) << Reserved.Err;
  // The full list of files rules out new.db and also a journal beside it.
  EXPECT_EQ(FilesIn(Dir.Path()),
            (std::vector<std::string>{"s.KVI", "s.KVX", "s.db", "t.KVI", "t.KVX", "u.KVI", "u.KVX"}));
  // A file that is not a database is left as it is.
  WriteFileBytes(At("text.db"), AsBytes(std::string(4096, 'x')));
  const TToolRun NotDb = Kvx({"export", "s", "--sqlite", "text.db"});
  EXPECT_EQ(NotDb.Code, 1);
  EXPECT_NE(NotDb.Err.find("text.db: is not a SQLite database"), std::string::npos) << NotDb.Err;
  // Opening a file as a database can write to it, so its bytes are compared and not just its
  // presence.
  EXPECT_EQ(AsText(ReadFileBytes(At("text.db"))), std::string(4096, 'x'));
  // Exit code 2 marks it as a wrong command line: the target is the data file of the store being
  // exported.
  EXPECT_EQ(Kvx({"export", "s", "--sqlite", "s.KVX"}).Code, 2);  // the store's own file
}

TEST_F(ToolTest, ExportAndImportCommandLinesAreChecked) {
  MakeStore(At("s"), {{"a", "1"}});
  // Each line breaks one rule: no format, two formats, an option that belongs to the other format,
  // an option without its value, an argument too many, or an unknown option.
  const std::vector<std::string> Wrong[] = {
      {"export", "s"},
      {"export", "s", "--sqlite", "x.db", "--jsonl"},
      {"export", "s", "--jsonl", "--table", "t"},
      {"export", "s", "--sqlite", "x.db", "--text"},
      {"export", "s", "--sqlite", "x.db", "-o", "x"},
      {"export", "s", "--sqlite"},
      {"import", "t"},
      {"import", "t", "--jsonl", "--key", "k"},
      {"import", "t", "--sqlite", "x.db", "file"},
      {"import", "t", "--bogus"},
  };
  for (const auto& Args : Wrong) {
    const TToolRun Run = Kvx(Args);
    EXPECT_EQ(Run.Code, 2) << ::testing::PrintToString(Args);
    // The message must point to the help, whichever rule was broken.
    EXPECT_NE(Run.Err.find("--help"), std::string::npos) << Run.Err;
  }
  // This command line is correct, so the missing store is reported with 3 and not with 2.
  EXPECT_EQ(Kvx({"export", "none", "--jsonl"}).Code, 3);
  // Shows that the arguments are checked before anything is opened: neither x.db nor the store "t"
  // was made.
  EXPECT_EQ(FilesIn(Dir.Path()), (std::vector<std::string>{"s.KVI", "s.KVX"}));
  const TToolRun Help = Kvx({"import", "--help"});
  EXPECT_EQ(Help.Code, 0);
  EXPECT_NE(Help.Out.find("kvx import STORE --sqlite DB [--table NAME] [--key COL] [--value COL]"), std::string::npos);
}

}  // namespace
