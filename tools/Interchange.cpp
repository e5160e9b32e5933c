// kvx export and kvx import: a store to a SQLite table or to JSON Lines,
// and a new store from either.
//
// Keys leave a store in UTF-8 and come back in Windows-1252; a key that
// Windows-1252 cannot hold, a key taken twice (letter case ignored), an item
// of more than 65535 bytes or more items than a store holds refuses the whole
// import, naming the row or line, and no store is left behind.
#include "Interchange.h"

#ifndef KVX_NO_SQLITE
#include <sqlite3.h>
#endif
#ifdef _WIN32
#include "WindowsCompat.h"
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "Classes.h"
#include "FileServices.h"
#include "IndexFile.h"
#include "Quoting.h"
#include "StoreAccess.h"
#include "Streams.h"
#include "TempFiles.h"
#include "Windows1252.h"

using namespace kvx;

// ---------------------------------------------------------------------------
// Base64

namespace Base64 {

namespace {
// A character's place here is the six-bit value it stands for; ValueOf is the inverse and must
// change with it.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The padding sign = also gives -1, which is how Decode refuses one in the wrong place.
int ValueOf(unsigned char C) {
  if (C >= 'A' && C <= 'Z') return C - 'A';
  if (C >= 'a' && C <= 'z') return C - 'a' + 26;
  if (C >= '0' && C <= '9') return C - '0' + 52;
  if (C == '+') return 62;
  if (C == '/') return 63;
  return -1;
}
}  // namespace

// Three bytes make four characters, and a remainder of one or two bytes is filled up with zero
// bits and = signs. The single byte M (0x4D) becomes V = 0x4D0000, whose top two groups are 19 and
// 16, so the text is TQ==.
std::string Encode(std::string_view Bytes) {
  std::string Text;
  Text.reserve((Bytes.size() + 2) / 3 * 4);
  size_t I = 0;
  for (; I + 3 <= Bytes.size(); I += 3) {
    const uint32_t V = uint32_t(uint8_t(Bytes[I])) << 16 | uint32_t(uint8_t(Bytes[I + 1])) << 8 | uint8_t(Bytes[I + 2]);
    Text += kAlphabet[V >> 18];
    Text += kAlphabet[V >> 12 & 63];
    Text += kAlphabet[V >> 6 & 63];
    Text += kAlphabet[V & 63];
  }
  if (const size_t Left = Bytes.size() - I; Left > 0) {
    const uint32_t V = uint32_t(uint8_t(Bytes[I])) << 16 | (Left == 2 ? uint32_t(uint8_t(Bytes[I + 1])) << 8 : 0);
    Text += kAlphabet[V >> 18];
    Text += kAlphabet[V >> 12 & 63];
    Text += Left == 2 ? kAlphabet[V >> 6 & 63] : '=';
    Text += '=';
  }
  return Text;
}

// Accepts only padded text without spaces or line breaks, and empty text as no bytes. When it
// returns false, Bytes may already hold the groups decoded so far.
bool Decode(std::string_view Text, std::string& Bytes) {
  Bytes.clear();
  if (Text.size() % 4 != 0) return false;
  Bytes.reserve(Text.size() / 4 * 3);
  for (size_t I = 0; I < Text.size(); I += 4) {
    const bool Last = I + 4 == Text.size();
    // Only the last group may be padded. In a text such as AA=A the third character is not counted
    // as padding, since the fourth is not = as well, and ValueOf then refuses it.
    const int Pad = Last ? (Text[I + 3] == '=') + (Text[I + 2] == '=' && Text[I + 3] == '=') : 0;
    int V[4];
    for (int J = 0; J < 4 - Pad; ++J)
      if ((V[J] = ValueOf(static_cast<unsigned char>(Text[I + J]))) < 0) return false;
    for (int J = 4 - Pad; J < 4; ++J) V[J] = 0;
    const uint32_t W = uint32_t(V[0]) << 18 | uint32_t(V[1]) << 12 | uint32_t(V[2]) << 6 | uint32_t(V[3]);
    // The bits that padding leaves over must be zero, so that every byte
    // string has one text only.
    if ((Pad == 1 && (W & 0xFF)) || (Pad == 2 && (W & 0xFFFF))) return false;
    // TQ== gives W = 0x4D0000 and the one byte 4D. TR== would give 0x4D1000 and has been refused
    // above for its leftover bits.
    Bytes += static_cast<char>(W >> 16);
    if (Pad < 2) Bytes += static_cast<char>(W >> 8 & 0xFF);
    if (Pad < 1) Bytes += static_cast<char>(W & 0xFF);
  }
  return true;
}

}  // namespace Base64

namespace {

// The store's limit is that of the string list class. It is tested against the row count before a
// SQLite import and again for each item in TItemSink::Add.
constexpr int kMaxItems = TStringList::MaxListSize;

// ---------------------------------------------------------------------------
// Rows and lines of the input

// A row or line that cannot become an item: it ends the import.
struct TRowError {
  // Holds only the reason; the import that catches it puts the row or line number in front and
  // ends the command.
  std::string Message;
};

// The store's form of a key read as UTF-8 text.
std::string StoreKey(const std::string& Utf8) {
  std::string Key, Problem;
  if (!Windows1252::FromUtf8(Utf8, Key, Problem))
    throw TRowError{"the key " + QuoteText(Utf8) + " cannot be held by a store: " + Problem};
  switch (KeyFault(Key)) {
    case kfNone: break;
    case kfEmpty: throw TRowError{"the key is empty"};
    case kfTooLong:
      throw TRowError{"the key " + QuoteKey(Key) + " is " + std::to_string(Key.size()) +
                      " characters long; a key has at most 255"};
    case kfZeroChar: throw TRowError{"the key " + QuoteKey(Key) + " holds a zero character"};
  }
  return Key;
}

// Adds one item to the store being made, refusing what a store cannot hold.
class TItemSink {
public:
  // The callback keeps a pointer to this sink, so the sink must stay where it is and live for as
  // long as items are added to the store.
  explicit TItemSink(TKVX& Store) : FStore(Store) {
    FStore.WarnDuplicate = [this](TObject*) { FDuplicate = true; };
  }
  // Throws TRowError for an item that cannot be kept. The size is tested before it is narrowed to
  // 16 bits, where 65536 would turn into 0.
  void Add(const std::string& Key, const std::string& Bytes) {
    if (Bytes.size() > 65535)
      throw TRowError{"the item of " + QuoteKey(Key) + " is " + std::to_string(Bytes.size()) +
                      " bytes long; an item holds at most 65535"};
    if (FStore.Count() >= kMaxItems)
      throw TRowError{"there are more than " + std::to_string(kMaxItems) + " items; a store holds at most " +
                      std::to_string(kMaxItems)};
    FStore.Add(Bytes.data(), static_cast<uint16_t>(Bytes.size()), Key);
    // The flag is set by the callback, so it can be looked at only after the store's Add. It is
    // never cleared: the first duplicate ends the import.
    if (FDuplicate) throw TRowError{"the key " + QuoteKey(Key) + " occurs twice (letter case ignored)"};
  }

private:
  TKVX& FStore;
  bool FDuplicate = false;
};

#ifndef KVX_NO_SQLITE
// ---------------------------------------------------------------------------
// SQLite

// A table or column name inside a statement: quoted, so that any text names
// only itself.
std::string QuoteName(const std::string& Name) {
  // A quote within the name is doubled, so a"b becomes "a""b". Names need this because SQLite
  // binds parameters to values only, not to tables or columns.
  std::string Quoted = "\"";
  for (const char C : Name) Quoted += C == '"' ? std::string("\"\"") : std::string(1, C);
  return Quoted + "\"";
}

class TStatement;

// One open database; every failure ends the command with the database's
// own words.
class TDatabase {
public:
  // Name is what messages show and may differ from Path: a new export database is opened under its
  // temporary name but reported under the final one.
  TDatabase(const std::string& Path, const std::string& Name, int Flags) : FName(Name) {
    const int R = sqlite3_open_v2(Path.c_str(), &FDb, Flags | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (R != SQLITE_OK) {
      // SQLite usually hands back a handle even when opening fails, and its message lives in that
      // handle, so the text is copied before the close. The destructor does not run for an object
      // whose constructor fails, hence the close by hand.
      const std::string Why = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(R);
      sqlite3_close(FDb);
      FDb = nullptr;
      Fail(kExitFailed, FName + ": cannot be opened: " + Why);
    }
    // Result codes now carry detail in their upper bits, which is why Failed masks with 0xFF
    // before it compares.
    sqlite3_extended_result_codes(FDb, 1);
  }
  // Unlike sqlite3_close, this form accepts a database that still has open statements, and it does
  // nothing for a null handle, as after Close.
  ~TDatabase() { sqlite3_close_v2(FDb); }
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  sqlite3* Handle() const { return FDb; }
  const std::string& Name() const { return FName; }
  void Exec(const std::string& Sql, const char* Doing);
  // Doing completes the phrase "cannot ...", as in "be read". The test for a foreign file is made
  // here because SQLite does not read the file on opening; the first statement finds out.
  [[noreturn]] void Failed(int Code, const char* Doing) const {
    if ((Code & 0xFF) == SQLITE_NOTADB) Fail(kExitFailed, FName + ": is not a SQLite database");
    Fail(kExitFailed, FName + ": cannot " + Doing + ": " + sqlite3_errmsg(FDb));
  }
  // Closes the database, reporting a failure to finish its writing.
  void Close() {
    // Every TStatement on this database must be gone by now, or sqlite3_close reports it busy. On
    // failure FDb stays set, so the destructor can still release it.
    const int R = sqlite3_close(FDb);
    if (R != SQLITE_OK) Failed(R, "be closed");
    FDb = nullptr;
  }

private:
  sqlite3* FDb = nullptr;
  std::string FName;
};

// One prepared statement, finalized by the destructor. It refers to its database and must not
// outlive it, and it keeps the pointer Doing rather than a copy, so callers pass literals.
class TStatement {
public:
  TStatement(TDatabase& Db, const std::string& Sql, const char* Doing) : FDb(Db), FDoing(Doing) {
    const int R = sqlite3_prepare_v2(Db.Handle(), Sql.c_str(), -1, &FStmt, nullptr);
    if (R != SQLITE_OK) Db.Failed(R, Doing);
  }
  ~TStatement() { sqlite3_finalize(FStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  sqlite3_stmt* operator*() const { return FStmt; }
  // True while there is a row.
  bool Step() {
    // Anything but a row or the regular end goes to Failed, so false always means that the
    // statement ran to its end.
    const int R = sqlite3_step(FStmt);
    if (R == SQLITE_ROW) return true;
    if (R != SQLITE_DONE) FDb.Failed(R, FDoing);
    return false;
  }
  // A statement that has been stepped must be reset before new values can be bound. Clearing the
  // bindings keeps one row's values from reaching the next.
  void Reset() {
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
  }
  // The text is fetched before its length, because the fetch may convert the value and the length
  // must be that of the result. Taking the length from SQLite also keeps embedded zero characters,
  // which StoreKey then refuses. NULL comes out as an empty string.
  std::string Text(int Column) const {
    const auto* P = sqlite3_column_text(FStmt, Column);
    return P ? std::string(reinterpret_cast<const char*>(P), sqlite3_column_bytes(FStmt, Column)) : std::string();
  }
  // SQLite returns a null pointer for an empty blob as well as for NULL, so both become an empty
  // string here and only IsNull tells them apart. Text values give their bytes, and a number gives
  // its digits.
  std::string Blob(int Column) const {
    const void* P = sqlite3_column_blob(FStmt, Column);
    return P ? std::string(static_cast<const char*>(P), sqlite3_column_bytes(FStmt, Column)) : std::string();
  }
  // Ask this before Text or Blob for the same column, since the type is no longer defined once
  // SQLite has converted the value.
  bool IsNull(int Column) const { return sqlite3_column_type(FStmt, Column) == SQLITE_NULL; }

private:
  TDatabase& FDb;
  sqlite3_stmt* FStmt = nullptr;
  const char* FDoing;
};

// Defined down here because it needs the complete TStatement. Stepping to the end makes sure that
// a statement which returns rows is carried out fully.
void TDatabase::Exec(const std::string& Sql, const char* Doing) {
  TStatement S(*this, Sql, Doing);
  while (S.Step()) {}
}

// "table", "view", or empty when the database has nothing of that name
// (SQLite compares names without regard to ASCII letter case).
std::string KindOf(TDatabase& Db, const std::string& Table) {
  // Indexes and triggers are left out of the search. The word returned is used in messages and
  // also chooses between DROP VIEW and DROP TABLE.
  TStatement S(Db, "SELECT type FROM sqlite_schema WHERE type IN ('table', 'view') AND name = ?1 COLLATE NOCASE",
               "be read");
  sqlite3_bind_text(*S, 1, Table.data(), static_cast<int>(Table.size()), SQLITE_TRANSIENT);
  return S.Step() ? S.Text(0) : std::string();
}

// What is at the database's name: nothing (false), or a regular file.
bool DatabaseExists(const std::string& Path) {
  struct stat St;
  if (::lstat(Path.c_str(), &St) != 0) {
    if (errno == ENOENT) return false;
    Fail(kExitFailed, Path + ": cannot be read: " + std::strerror(errno));
  }
  if (S_ISLNK(St.st_mode) && ::stat(Path.c_str(), &St) != 0) Fail(kExitFailed, Path + ": is a link to nothing");
  if (!S_ISREG(St.st_mode)) FailNotRegular(Path, St.st_mode, "a database file");
  return true;
}

// The database an export writes to.  An existing one is changed in a single
// transaction, which SQLite undoes when the tool is ended before it is done;
// a new one is made under a temporary name beside its place and moved there
// when it is complete, so that nothing is left of a failed export.
class TExportTarget {
public:
  explicit TExportTarget(const std::string& Path) : FPath(Path) {
    if (DatabaseExists(Path)) {
      FDb = std::make_unique<TDatabase>(Path, Path, SQLITE_OPEN_READWRITE);
      return;
    }
    {
      TempFiles::TSignalsHeld Held;  // tracked as soon as it is there
      FTemp = Path + ".partial-XXXXXX";
      const int Fd = ::mkstemp(FTemp.data());
      if (Fd < 0) Fail(kExitFailed, Path + ": cannot be created: " + std::strerror(errno));
      ::close(Fd);
      TempFiles::Track(FTemp);
      TempFiles::Track(FTemp + "-journal");
      const auto Mask = static_cast<mode_t>(::umask(0));
      ::umask(Mask);
      ::chmod(FTemp.c_str(), 0666 & ~Mask);
    }
    FDb = std::make_unique<TDatabase>(FTemp, Path, SQLITE_OPEN_READWRITE);
  }
  ~TExportTarget() {
    FDb.reset();
    RemoveTemp();
  }
  TExportTarget(const TExportTarget&) = delete;
  TExportTarget& operator=(const TExportTarget&) = delete;

  TDatabase& Db() { return *FDb; }
  // Closes the database and, when it is new, moves it into place.
  void Finish() {
    FDb->Close();
    if (FTemp.empty()) return;
    TempFiles::TSignalsHeld Held;
    if (!MoveNoReplace(FTemp, FPath)) {
      const int E = errno;
      RemoveTemp();
      if (E == EEXIST)
        Fail(kExitFailed, FPath + ": already exists: it was made by someone else meanwhile and is left as it is");
      Fail(kExitFailed, FPath + ": cannot be created: " + std::strerror(E));
    }
    TempFiles::Untrack(FTemp);
    TempFiles::Untrack(FTemp + "-journal");
    FTemp.clear();
    SystemFileServices().SyncDirectoryOf(FPath);
  }

private:
  void RemoveTemp() {
    if (FTemp.empty()) return;
    // The result of unlink is ignored, since the journal need not exist. A second call finds FTemp
    // empty and does nothing.
    for (const std::string& P : {FTemp, FTemp + "-journal"}) {
      ::unlink(P.c_str());
      TempFiles::Untrack(P);
    }
    FTemp.clear();
  }

  std::string FPath, FTemp;
  std::unique_ptr<TDatabase> FDb;
};

int ExportSqlite(const TArgs& A, TStoreSession& Session) {
  const std::string Path = A.Option("sqlite", ""), Table = A.Option("table", "items");
  if (SameFile(Path, Session.Paths().Data) || SameFile(Path, Session.Paths().Index))
    Fail(kExitUsage, Path + ": is a file of the store itself");
  TExportTarget Target(Path);
  TDatabase& Db = Target.Db();
  Db.Exec("BEGIN IMMEDIATE", "be written");
  const std::string Kind = KindOf(Db, Table);
  if (!Kind.empty()) {
    if (!A.Has("replace"))
      Fail(kExitFailed, Path + ": the " + Kind + " " + QuoteText(Table) +
                            " exists already; give --replace to replace it, or --table another name");
    Db.Exec((Kind == "view" ? "DROP VIEW " : "DROP TABLE ") + QuoteName(Table), "be written");
  }
  Db.Exec("CREATE TABLE " + QuoteName(Table) +
              " (key TEXT PRIMARY KEY COLLATE NOCASE, value BLOB NOT NULL, position INTEGER)",
          "be written");
  {
    TStatement Insert(Db, "INSERT INTO " + QuoteName(Table) + " (key, value, position) VALUES (?1, ?2, ?3)",
                      "be written");
    TKVX& Store = Session.Store();
    const int16_t Count = Store.Count();
    for (int16_t I = 0; I < Count; ++I) {
      Store.GoTo(I);
      const std::string Key = Windows1252::ToUtf8(Store.Key()), Bytes = ItemOf(Store);
      sqlite3_bind_text(*Insert, 1, Key.data(), static_cast<int>(Key.size()), SQLITE_TRANSIENT);
      // An empty item is an empty blob, never NULL.
      if (Bytes.empty()) sqlite3_bind_zeroblob(*Insert, 2, 0);
      else sqlite3_bind_blob(*Insert, 2, Bytes.data(), static_cast<int>(Bytes.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(*Insert, 3, I);
      Insert.Step();
      Insert.Reset();
      TProgressBar::Instance().Report((I + 1) * 100 / Count, "exporting");
    }
  }
  Db.Exec("COMMIT", "be written");
  Target.Finish();
  TProgressBar::Instance().Clear();
  return kExitOk;
}

// The columns of a table or view, as SQLite names them.
std::vector<std::string> ColumnsOf(TDatabase& Db, const std::string& Table) {
  TStatement S(Db, "SELECT name FROM pragma_table_info(?1)", "be read");
  sqlite3_bind_text(*S, 1, Table.data(), static_cast<int>(Table.size()), SQLITE_TRANSIENT);
  std::vector<std::string> Names;
  while (S.Step()) Names.push_back(S.Text(0));
  return Names;
}

void RequireColumn(const std::vector<std::string>& Columns, const std::string& Column, const std::string& Where) {
  for (const std::string& C : Columns)
    if (sqlite3_stricmp(C.c_str(), Column.c_str()) == 0) return;
  std::string List;
  for (const std::string& C : Columns) List += (List.empty() ? "" : ", ") + C;
  Fail(kExitFailed, Where + " has no column " + QuoteText(Column) + " (its columns: " + List +
                        "); --key and --value name the columns to read");
}

int ImportSqlite(const TArgs& A, const TStorePaths& Paths, const char* Why) {
  const std::string Path = A.Option("sqlite", ""), Table = A.Option("table", "items");
  const std::string KeyColumn = A.Option("key", "key"), ValueColumn = A.Option("value", "value");
  if (!DatabaseExists(Path)) Fail(kExitFailed, Path + ": no such database file");
  TDatabase Db(Path, Path, SQLITE_OPEN_READONLY);
  const std::string Kind = KindOf(Db, Table);
  if (Kind.empty())
    Fail(kExitFailed, Path + ": the database has no table " + QuoteText(Table) + "; --table names the table to read");
  const std::string Where = Path + ": the " + Kind + " " + QuoteText(Table);
  const std::vector<std::string> Columns = ColumnsOf(Db, Table);
  RequireColumn(Columns, KeyColumn, Where);
  RequireColumn(Columns, ValueColumn, Where);
  // The rows are counted first, for the progress, and only as far as a
  // store can hold them: a view may never end (a recursive query without a
  // limit), or take long over each row.  The bar shows the rows counted.
  int64_t Rows = 0;
  {
    TStatement Count(Db, "SELECT 1 FROM " + QuoteName(Table) + " LIMIT " + std::to_string(kMaxItems + 1), "be read");
    while (Count.Step()) TProgressBar::Instance().Counted(++Rows, "counting");
  }
  TProgressBar::Instance().Clear();
  if (Rows > kMaxItems)
    Fail(kExitFailed, Where + " holds more than " + std::to_string(kMaxItems) + " rows; a store holds at most " +
                          std::to_string(kMaxItems) + " items; no store was made");

  TNewStore New(Paths, Why);
  TItemSink Sink(New.Store());
  TStatement Select(Db, "SELECT " + QuoteName(KeyColumn) + ", " + QuoteName(ValueColumn) + " FROM " + QuoteName(Table),
                    "be read");
  int64_t Row = 0;
  try {
    while (Select.Step()) {
      ++Row;
      if (Select.IsNull(0)) throw TRowError{"the key is NULL"};
      const std::string Key = StoreKey(Select.Text(0));
      if (Select.IsNull(1)) throw TRowError{"the value of " + QuoteKey(Key) + " is NULL"};
      Sink.Add(Key, Select.Blob(1));
      TProgressBar::Instance().Report(static_cast<int>(Row * 100 / (Rows > 0 ? Rows : 1)), "importing");
    }
  } catch (const TRowError& E) {
    Fail(kExitFailed, Where + ", row " + std::to_string(Row) + ": " + E.Message + "; no store was made");
  }
  TProgressBar::Instance().Clear();
  New.Publish();
  return kExitOk;
}

#else
// A build without SQLite (Windows, where none is found for it) says so.
[[noreturn]] void NoSqlite() {
  Fail(kExitFailed, "this kvx is built without SQLite: --sqlite cannot be used here (--jsonl can)");
}
int ExportSqlite(const TArgs&, TStoreSession&) { NoSqlite(); }
int ImportSqlite(const TArgs&, const TStorePaths&, const char*) { NoSqlite(); }
#endif

// ---------------------------------------------------------------------------
// JSON Lines

// The longest line an item can take: a key of 255 characters each written
// as \uXXXX, and 65535 bytes of text each written as \u00XX, with room for
// the names and for spaces.
constexpr size_t kMaxLine = 255 * 6 + 65535 * 6 + 1024;

std::string JsonText(const std::string& Utf8) { return nlohmann::json(Utf8).dump(); }  // Utf8 is well-formed

int ExportJsonLines(const TArgs& A, TStoreSession& Session) {
  const bool AsText = A.Has("text");
  TKVX& Store = Session.Store();
  TOutput Out(A.Output, Session.Paths());
  const bool ShowProgress = !Out.ToTerminal();
  const int16_t Count = Store.Count();
  std::string Line;
  for (int16_t I = 0; I < Count; ++I) {
    Store.GoTo(I);
    const std::string Bytes = ItemOf(Store);
    Line = "{\"key\": " + JsonText(Windows1252::ToUtf8(Store.Key()));
    if (AsText && Utf8::IsValid(Bytes)) Line += ", \"text\": " + JsonText(Bytes) + "}\n";
    else Line += ", \"value\": \"" + Base64::Encode(Bytes) + "\"}\n";
    Out.Write(Line);
    if (ShowProgress) TProgressBar::Instance().Report((I + 1) * 100 / Count, "exporting");
  }
  TProgressBar::Instance().Clear();
  Out.Close();
  return kExitOk;
}

// The next line of In without its line end; false at the end of the input.
bool ReadLine(TInput& In, std::string& Line) {
  Line.clear();
  int C;
  bool Any = false;
  while ((C = getc_unlocked(In.FIn)) != EOF) {
    Any = true;
    if (C == '\n') return true;
    Line.push_back(static_cast<char>(C));
    if (Line.size() > kMaxLine)
      throw TRowError{"the line is longer than " + std::to_string(kMaxLine) + " bytes, more than any item takes"};
  }
  if (std::ferror(In.FIn)) Fail(kExitFailed, In.Name + ": cannot be read: " + std::strerror(errno));
  return Any;
}

// What one line's object gives, read as it is parsed, without a tree of it
// being built: the three members kvx reads, each with its text if it is one,
// and the first thing of the wrong form.  Every member name of the object is
// seen, so one given twice is found (a tree would keep only the last).
class TLineMembers final : public nlohmann::json::json_sax_t {
public:
  struct TMember {
    bool Given = false;
    bool IsText = false;  // a JSON string
    std::string Text;
  };
  TMember Key, Value, Text;
  bool NotObject = false;
  std::string Unknown;   // the first member that kvx does not read
  std::string Repeated;  // the first member given twice
  std::string Error;     // of the parser, without its prefix
  bool OutOfRange = false;

  bool null() override { return Scalar(); }
  bool boolean(bool) override { return Scalar(); }
  bool number_integer(number_integer_t) override { return Scalar(); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(); }
  bool binary(binary_t&) override { return Scalar(); }
  bool string(string_t& Val) override {
    if (FDepth == 0) NotObject = true;
    if (FDepth == 1 && FCurrent) {
      FCurrent->IsText = true;
      FCurrent->Text = std::move(Val);
    }
    return true;
  }
  bool start_object(std::size_t) override { return ++FDepth, true; }
  bool end_object() override { return --FDepth, true; }
  bool start_array(std::size_t) override {
    if (FDepth == 0) NotObject = true;
    return ++FDepth, true;
  }
  bool end_array() override { return --FDepth, true; }
  bool key(string_t& Name) override {
    if (FDepth != 1) return true;
    if (Repeated.empty() && std::find(FNames.begin(), FNames.end(), Name) != FNames.end()) Repeated = Name;
    FNames.push_back(Name);
    FCurrent = Name == "key" ? &Key : Name == "value" ? &Value : Name == "text" ? &Text : nullptr;
    if (FCurrent) *FCurrent = TMember{true, false, {}};
    else if (Unknown.empty()) Unknown = Name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& E) override {
    Error = E.what();
    if (const size_t At = Error.find("] "); At != std::string::npos) Error.erase(0, At + 2);
    // Each line is read alone: the parser's line is always 1.
    if (const size_t At = Error.find(" at line 1, column "); At != std::string::npos)
      Error.replace(At, 19, " at column ");
    OutOfRange = E.id == 406;  // a number beyond what a double holds
    return false;
  }

private:
  bool Scalar() {
    if (FDepth == 0) NotObject = true;
    return true;
  }
  int FDepth = 0;
  TMember* FCurrent = nullptr;  // the member whose value comes next, at the object's own level
  std::vector<std::string> FNames;
};

// The key and the bytes of one line's object.
std::pair<std::string, std::string> ItemOfLine(const std::string& Line) {
  // The JSON reader takes a zero byte for the end of its input, and would
  // take whatever follows it for nothing; JSON text holds no zero byte.
  if (const size_t Zero = Line.find('\0'); Zero != std::string::npos)
    throw TRowError{"the line holds a zero byte at column " + std::to_string(Zero + 1) +
                    ", which JSON text never holds"};
  TLineMembers M;
  if (!nlohmann::json::sax_parse(Line, &M)) {
    if (M.OutOfRange) throw TRowError{"a number is out of range (" + M.Error + ")"};
    throw TRowError{"not valid JSON: " + M.Error};
  }
  // A member given twice would leave one of its values unread.
  if (!M.Repeated.empty()) throw TRowError{"the member " + QuoteText(M.Repeated) + " is given twice"};
  if (M.NotObject) throw TRowError{"a JSON object such as {\"key\": \"...\", \"value\": \"...\"} was expected"};
  if (!M.Unknown.empty())
    throw TRowError{"the member " + QuoteText(M.Unknown) + " is not one that kvx reads (key, value, text)"};
  if (!M.Key.IsText) throw TRowError{"the object has no \"key\" text"};
  const std::string Key = StoreKey(M.Key.Text);
  if (M.Value.Given && M.Text.Given)
    throw TRowError{"the object gives both \"value\" and \"text\"; one of them holds the item"};
  std::string Bytes;
  if (M.Value.Given) {
    if (!M.Value.IsText || !Base64::Decode(M.Value.Text, Bytes))
      throw TRowError{"the value of " + QuoteKey(Key) + " is not base64 text"};
  } else if (M.Text.Given) {
    if (!M.Text.IsText) throw TRowError{"the \"text\" of " + QuoteKey(Key) + " is not a JSON text"};
    Bytes = std::move(M.Text.Text);
  } else {
    throw TRowError{"the object has neither \"value\" nor \"text\""};
  }
  return {Key, std::move(Bytes)};
}

int ImportJsonLines(const TArgs& A, const TStorePaths& Paths, const char* Why) {
  TInput In(A.Positional.size() > 1 ? &A.Positional[1] : nullptr);
  TNewStore New(Paths, Why);
  TItemSink Sink(New.Store());
  int64_t LineNumber = 0;
  try {
    std::string Line;
    while (++LineNumber, ReadLine(In, Line)) {
      if (LineNumber == 1 && Line.rfind("\xEF\xBB\xBF", 0) == 0) Line.erase(0, 3);  // a byte-order mark
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      if (Line.find_first_not_of(" \t") == std::string::npos) continue;
      const auto [Key, Bytes] = ItemOfLine(Line);
      Sink.Add(Key, Bytes);
      TProgressBar::Instance().Report(In.Percent(), "importing");
    }
  } catch (const TRowError& E) {
    Fail(kExitFailed, In.Name + ": line " + std::to_string(LineNumber) + ": " + E.Message + "; no store was made");
  }
  TProgressBar::Instance().Clear();
  New.Publish();
  return kExitOk;
}

// Exactly one of --sqlite and --jsonl.
bool WantsSqlite(const TArgs& A, const char* Command) {
  if (A.Has("sqlite") == A.Has("jsonl"))
    Fail(kExitUsage,
         std::string(Command) + " needs either --sqlite DB or --jsonl\nTry \"kvx " + Command + " --help\".");
  if (A.Has("sqlite") && A.Option("sqlite", "").empty())
    Fail(kExitUsage, "--sqlite needs a database file name\nTry \"kvx " + std::string(Command) + " --help\".");
  return A.Has("sqlite");
}

// Reports an option that belongs to the other form instead of silently ignoring it: export --jsonl
// --table x ends here with a usage error.
void OnlyWith(const TArgs& A, bool Allowed, const char* Option, const char* Form, const char* Command) {
  if (A.Has(Option) && !Allowed)
    Fail(kExitUsage, std::string("--") + Option + " goes with " + Form + " only\nTry \"kvx " + Command + " --help\".");
}

}  // namespace

int RunExport(const TArgs& A) {
  const bool Sqlite = WantsSqlite(A, "export");
  OnlyWith(A, Sqlite, "table", "--sqlite", "export");
  OnlyWith(A, Sqlite, "replace", "--sqlite", "export");
  OnlyWith(A, !Sqlite, "text", "--jsonl", "export");
  if (Sqlite && A.Output)
    Fail(kExitUsage, "-o goes with --jsonl only; --sqlite names the database\nTry \"kvx export --help\".");
  if (A.Positional.size() > 1)
    Fail(kExitUsage, "too many arguments\nUsage: kvx export STORE --sqlite DB | --jsonl\nTry \"kvx export --help\".");
  TStoreSession Session(StorePaths(A.Positional[0]), TStoreSession::kRead);
  return Sqlite ? ExportSqlite(A, Session) : ExportJsonLines(A, Session);
}

int RunImport(const TArgs& A) {
  const bool Sqlite = WantsSqlite(A, "import");
  OnlyWith(A, Sqlite, "table", "--sqlite", "import");
  OnlyWith(A, Sqlite, "key", "--sqlite", "import");
  OnlyWith(A, Sqlite, "value", "--sqlite", "import");
  if (Sqlite && A.Positional.size() > 1)
    Fail(kExitUsage, "too many arguments: --sqlite names the database\nTry \"kvx import --help\".");
  // The same reason is handed to the check here and to TNewStore later, so both can give it. Being
  // a literal, it outlives them.
  const char* const Why = "import makes a new store and never adds to one";
  const TStorePaths Paths = StorePaths(A.Positional[0]);
  // Done before any input is opened, so an existing store is reported first.
  RequireNoStore(Paths, Why);
  return Sqlite ? ImportSqlite(A, Paths, Why) : ImportJsonLines(A, Paths, Why);
}
