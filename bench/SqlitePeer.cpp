// SQLite: one table, the key a text primary key with COLLATE NOCASE (so keys
// differing only in letter case are one key), the item a blob.  Prepared
// statements throughout; the rollback journal with synchronous=FULL, so a
// commit is on the disk when it returns (WAL was slower here at every
// workload); the connection holds its lock exclusively (as the store holds
// its data file), keeps a page cache large enough for the whole table and
// reads through a memory map.
#include <sqlite3.h>

#include <cstring>
#include <memory>

#include "Peers.h"

namespace {

// Owns the connection and each statement made through Prepare. Callers keep plain sqlite3_stmt
// pointers that are valid only as long as their Db, and never finalize them.
class Db {
public:
  Db(const std::string& Path, bool Create) {
    // NOMUTEX leaves out the connection's own locking, so a Db and its statements must stay on one
    // thread at a time.
    const int Flags = SQLITE_OPEN_READWRITE | (Create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(Path.c_str(), &H, Flags, nullptr) != SQLITE_OK) Fail("sqlite: cannot open " + Path);
    // A negative cache_size counts KiB, not pages: -65536 is 64 MiB. mmap_size is in bytes, so
    // 268435456 maps up to 256 MiB.
    Exec(
        "PRAGMA locking_mode=EXCLUSIVE; PRAGMA cache_size=-65536; PRAGMA synchronous=FULL; PRAGMA mmap_size=268435456");
  }
  ~Db() {
    // Statements go first, since sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    for (sqlite3_stmt* S : Statements) sqlite3_finalize(S);
    sqlite3_close(H);
  }
  void Exec(const char* Sql) {
    char* Err = nullptr;
    if (sqlite3_exec(H, Sql, nullptr, nullptr, &Err) != SQLITE_OK) {
      // The message is copied before sqlite3_free releases it, as Fail does not return.
      const std::string Msg = Err ? Err : "?";
      sqlite3_free(Err);
      Fail(std::string("sqlite: ") + Sql + ": " + Msg);
    }
  }
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* S = nullptr;
    if (sqlite3_prepare_v3(H, Sql, -1, SQLITE_PREPARE_PERSISTENT, &S, nullptr) != SQLITE_OK)
      Fail(std::string("sqlite: ") + sqlite3_errmsg(H));
    Statements.push_back(S);
    return S;
  }
  sqlite3* H = nullptr;

private:
  std::vector<sqlite3_stmt*> Statements;
};

// Want is SQLITE_DONE for writes and SQLITE_ROW for reads, so a lookup of an absent key throws
// instead of counting as zero bytes.
void Step(sqlite3_stmt* S, int Want) {
  if (sqlite3_step(S) != Want) Fail(std::string("sqlite: ") + sqlite3_errmsg(sqlite3_db_handle(S)));
}

// Copies the blob out, because SQLite's pointer dies at the next step or reset. Buffer is not
// grown here and must already be large enough.
size_t CopyColumn(sqlite3_stmt* S, int Col, std::vector<char>& Buffer) {
  const void* P = sqlite3_column_blob(S, Col);
  const auto N = static_cast<size_t>(sqlite3_column_bytes(S, Col));
  std::memcpy(Buffer.data(), P, N);
  return N;
}

// The view points into SQLite's memory: use or copy it before the statement is stepped or reset.
std::string_view TextColumn(sqlite3_stmt* S, int Col) {
  const auto* P = reinterpret_cast<const char*>(sqlite3_column_text(S, Col));
  return {P, static_cast<size_t>(sqlite3_column_bytes(S, Col))};
}

// The timed operations each open a local Db, whose destructor closes the store before they return.
// Hold, Filter, HeldLookup and Release share one connection instead.
class SqlitePeer final : public Peer {
public:
  const char* Name() const override { return "SQLite"; }

  void Build(const std::string& Dir, const Workload& W) override {
    Db D(Path(Dir), true);
    D.Exec("PRAGMA journal_mode=DELETE");
    D.Exec("CREATE TABLE kv(k TEXT PRIMARY KEY COLLATE NOCASE, v BLOB NOT NULL)");
    // One transaction around all the adds, so the disk is synced for one commit and not for each
    // insert.
    D.Exec("BEGIN");
    // With OR IGNORE a key already present, even in another letter case, keeps its first item, and
    // the step still ends in SQLITE_DONE.
    sqlite3_stmt* Ins = D.Prepare("INSERT OR IGNORE INTO kv(k, v) VALUES(?1, ?2)");
    for (const Workload::Add& A : W.Adds) {
      const std::string& Item = W.Items[static_cast<size_t>(A.Item)];
      // SQLITE_STATIC makes SQLite read the workload's bytes in place; they must stay unchanged
      // until the step is done.
      sqlite3_bind_text(Ins, 1, A.Key.data(), static_cast<int>(A.Key.size()), SQLITE_STATIC);
      sqlite3_bind_blob(Ins, 2, Item.data(), static_cast<int>(Item.size()), SQLITE_STATIC);
      Step(Ins, SQLITE_DONE);
      // A stepped statement must be reset before it can be bound again.
      sqlite3_reset(Ins);
    }
    D.Exec("COMMIT");
  }

  uint64_t OpenFirst(const std::string& Dir, const Workload&) override {
    Db D(Path(Dir), false);
    return First(D);
  }

  uint64_t Lookup(const std::string& Dir, const Workload& W) override {
    Db D(Path(Dir), false);
    // The comparison takes the column's NOCASE collation, so a text in another letter case still
    // finds its key.
    sqlite3_stmt* Select = D.Prepare("SELECT v FROM kv WHERE k = ?1");
    uint64_t Bytes = 0;
    for (const Workload::Lookup& L : W.Lookups) {
      sqlite3_bind_text(Select, 1, L.Text.data(), static_cast<int>(L.Text.size()), SQLITE_STATIC);
      Step(Select, SQLITE_ROW);
      Bytes += Read(Buffer.data(), CopyColumn(Select, 0, Buffer));
      sqlite3_reset(Select);
    }
    return Bytes;
  }

  uint64_t Scan(const std::string& Dir, const Workload&) override {
    Db D(Path(Dir), false);
    sqlite3_stmt* All = D.Prepare("SELECT k, v FROM kv ORDER BY k");
    uint64_t Bytes = 0;
    while (sqlite3_step(All) == SQLITE_ROW) {
      const size_t N = CopyColumn(All, 1, Buffer);
      // Unchecked, the key's text is not fetched at all; N is what Read would return.
      Bytes += Checking ? Read(TextColumn(All, 0), Buffer.data(), N) : N;
    }
    return Bytes;
  }

  void Update(const std::string& Dir, const Workload& W) override {
    Db D(Path(Dir), false);
    D.Exec("BEGIN");
    sqlite3_stmt* Set = D.Prepare("UPDATE kv SET v = ?2 WHERE k = ?1");
    for (const Workload::Update& U : W.Updates) {
      const std::string& Key = W.Keys[static_cast<size_t>(U.Key)];
      const std::string& Item = W.Items[static_cast<size_t>(U.Source)];
      sqlite3_bind_text(Set, 1, Key.data(), static_cast<int>(Key.size()), SQLITE_STATIC);
      sqlite3_bind_blob(Set, 2, Item.data(), static_cast<int>(Item.size()), SQLITE_STATIC);
      Step(Set, SQLITE_DONE);
      sqlite3_reset(Set);
    }
    D.Exec("COMMIT");
  }

  void Hold(const std::string& Dir, const Workload&) override {
    Held = std::make_unique<Db>(Path(Dir), false);
    First(*Held);
    // instr compares exact bytes despite the column's NOCASE: "son" does not match "SON". It gives
    // a position from 1, or 0 when absent.
    Match = Held->Prepare("SELECT k FROM kv WHERE instr(k, ?1) > 0 ORDER BY k");
    Get = Held->Prepare("SELECT v FROM kv WHERE k = ?1");
  }

  uint64_t HeldLookup(const Workload::Lookup& L) override {
    sqlite3_bind_text(Get, 1, L.Text.data(), static_cast<int>(L.Text.size()), SQLITE_STATIC);
    Step(Get, SQLITE_ROW);
    const uint64_t Got = Read(Buffer.data(), CopyColumn(Get, 0, Buffer));
    sqlite3_reset(Get);
    return Got;
  }

  uint64_t Filter(const std::string& Text) override {
    // Keys are copied as they come, since each step invalidates the previous view.
    std::vector<std::string> Matches;
    sqlite3_bind_text(Match, 1, Text.data(), static_cast<int>(Text.size()), SQLITE_STATIC);
    while (sqlite3_step(Match) == SQLITE_ROW) Matches.emplace_back(TextColumn(Match, 0));
    sqlite3_reset(Match);
    uint64_t Sum = 0;
    for (const std::string& K : Matches) Sum += Found(K);
    return Sum;
  }

  // Also finalizes Match and Get, so neither Filter nor HeldLookup may run until the next Hold.
  void Release() override { Held.reset(); }

private:
  static std::string Path(const std::string& Dir) { return Dir + "/store.db"; }

  // Throws on an empty table, where the step gives SQLITE_DONE. The statement stays on its row
  // until D is destroyed.
  uint64_t First(Db& D) {
    sqlite3_stmt* S = D.Prepare("SELECT v FROM kv ORDER BY k LIMIT 1");
    Step(S, SQLITE_ROW);
    return Read(Buffer.data(), CopyColumn(S, 0, Buffer));
  }

  std::unique_ptr<Db> Held;
  sqlite3_stmt* Match = nullptr;
  sqlite3_stmt* Get = nullptr;
};

}  // namespace

std::unique_ptr<Peer> MakeSqlite() { return std::make_unique<SqlitePeer>(); }
