// LMDB: one database in one file; the key is the key folded to lower case,
// the value the original key (a length byte and its bytes) followed by the
// item.  Syncs stay on (a committed write transaction is on the disk); the
// lock file is left out (MDB_NOLOCK), as a single program holds the store.
#include <lmdb.h>

#include <cstring>
#include <memory>

#include "Peers.h"

namespace {

// Callers go straight on to use what the LMDB call filled in, so they rely on Fail not returning.
void Check(int Rc, const char* What) {
  if (Rc != MDB_SUCCESS) Fail(std::string("lmdb: ") + What + ": " + mdb_strerror(Rc));
}

// Owns an environment and at most one transaction in it. Begin may be called again only after
// Commit, since it overwrites Txn.
class Env {
public:
  Env(const std::string& Path, bool ReadOnly) {
    Check(mdb_env_create(&E), "env_create");
    // The most the database can grow to, 1,073,741,824 bytes; a put that needs more fails with
    // MDB_MAP_FULL. It is set before the environment is opened.
    Check(mdb_env_set_mapsize(E, size_t{1} << 30), "set_mapsize");
    // MDB_NOSUBDIR makes Path the data file itself instead of a directory that holds it.
    Check(mdb_env_open(E, Path.c_str(), MDB_NOSUBDIR | MDB_NOLOCK | (ReadOnly ? MDB_RDONLY : 0u), 0644), "env_open");
  }
  ~Env() {
    // A transaction still open is dropped before its environment closes, as LMDB requires. Readers
    // end this way, and so would writes that were never committed.
    if (Txn) mdb_txn_abort(Txn);
    mdb_env_close(E);
  }
  MDB_dbi Begin(bool Write) {
    Check(mdb_txn_begin(E, nullptr, Write ? 0u : MDB_RDONLY, &Txn), "txn_begin");
    MDB_dbi Dbi;
    // The null name means the main database, which needs no mdb_env_set_maxdbs.
    Check(mdb_dbi_open(Txn, nullptr, 0, &Dbi), "dbi_open");
    return Dbi;
  }
  void Commit() {
    Check(mdb_txn_commit(Txn), "commit");
    // The commit has freed the handle; left in place, the destructor would abort it a second time.
    Txn = nullptr;
  }
  MDB_env* E = nullptr;
  MDB_txn* Txn = nullptr;
};

// Value layout: key length, key bytes, item bytes.
size_t CopyItem(const MDB_val& V, std::vector<char>& Buffer) {
  const auto* P = static_cast<const unsigned char*>(V.mv_data);
  // For a key of 5 bytes and an item of 100 the value has 106 bytes: Skip is 6 and N is 100. The
  // length byte is read unsigned, or keys of 128 bytes and more would give a negative length.
  // Buffer must have room for N bytes.
  const size_t Skip = 1 + P[0];
  const size_t N = V.mv_size - Skip;
  std::memcpy(Buffer.data(), P + Skip, N);
  return N;
}

// The view points into LMDB's own memory, so it must be copied if it is to outlive the
// transaction.
std::string_view KeyOf(const MDB_val& V) {
  const auto* P = static_cast<const char*>(V.mv_data);
  return {P + 1, static_cast<size_t>(static_cast<unsigned char>(P[0]))};
}

class LmdbPeer final : public Peer {
public:
  const char* Name() const override { return "LMDB"; }

  void Build(const std::string& Dir, const Workload& W) override {
    Env En(Path(Dir), false);
    const MDB_dbi Dbi = En.Begin(true);
    for (const Workload::Add& A : W.Adds) {
      const std::string& Item = W.Items[static_cast<size_t>(A.Item)];
      FoldKey(A.Key, Folded);
      MDB_val K{Folded.size(), Folded.data()};
      MDB_val V{1 + A.Key.size() + Item.size(), nullptr};
      // With MDB_RESERVE only the size goes in, and LMDB sets V.mv_data to the space to fill. That
      // has to be done before the next write or the commit.
      const int Rc = mdb_put(En.Txn, Dbi, &K, &V, MDB_NOOVERWRITE | MDB_RESERVE);
      // A key that folds to one already stored is skipped, so the first add wins. V then refers to
      // the stored value and must not be written to.
      if (Rc == MDB_KEYEXIST) continue;
      Check(Rc, "put");
      auto* P = static_cast<char*>(V.mv_data);
      P[0] = static_cast<char>(A.Key.size());
      std::memcpy(P + 1, A.Key.data(), A.Key.size());
      std::memcpy(P + 1 + A.Key.size(), Item.data(), Item.size());
    }
    En.Commit();
  }

  uint64_t OpenFirst(const std::string& Dir, const Workload&) override {
    Env En(Path(Dir), true);
    return First(En, En.Begin(false));
  }

  uint64_t Lookup(const std::string& Dir, const Workload& W) override {
    Env En(Path(Dir), true);
    const MDB_dbi Dbi = En.Begin(false);
    uint64_t Bytes = 0;
    for (const Workload::Lookup& L : W.Lookups) {
      FoldKey(L.Text, Folded);
      MDB_val K{Folded.size(), Folded.data()}, V;
      Check(mdb_get(En.Txn, Dbi, &K, &V), "get");
      Bytes += Read(Buffer.data(), CopyItem(V, Buffer));
    }
    return Bytes;
  }

  uint64_t Scan(const std::string& Dir, const Workload&) override {
    Env En(Path(Dir), true);
    const MDB_dbi Dbi = En.Begin(false);
    MDB_cursor* C;
    Check(mdb_cursor_open(En.Txn, Dbi, &C), "cursor_open");
    uint64_t Bytes = 0;
    MDB_val K, V;
    // On a new cursor MDB_NEXT starts at the first record, and from there the records come in the
    // order of their folded keys.
    while (mdb_cursor_get(C, &K, &V, MDB_NEXT) == MDB_SUCCESS) {
      const size_t N = CopyItem(V, Buffer);
      Bytes += Checking ? Read(KeyOf(V), Buffer.data(), N) : N;
    }
    mdb_cursor_close(C);
    return Bytes;
  }

  void Update(const std::string& Dir, const Workload& W) override {
    Env En(Path(Dir), false);
    const MDB_dbi Dbi = En.Begin(true);
    for (const Workload::Update& U : W.Updates) {
      const std::string& Key = W.Keys[static_cast<size_t>(U.Key)];
      const std::string& Item = W.Items[static_cast<size_t>(U.Source)];
      FoldKey(Key, Folded);
      MDB_val K{Folded.size(), Folded.data()};
      MDB_val V{1 + Key.size() + Item.size(), nullptr};
      // Without MDB_NOOVERWRITE the put replaces the old value, whose size may differ. The
      // original key is part of the value, so it is written again too.
      Check(mdb_put(En.Txn, Dbi, &K, &V, MDB_RESERVE), "put");
      auto* P = static_cast<char*>(V.mv_data);
      P[0] = static_cast<char>(Key.size());
      std::memcpy(P + 1, Key.data(), Key.size());
      std::memcpy(P + 1 + Key.size(), Item.data(), Item.size());
    }
    En.Commit();
  }

  void Hold(const std::string& Dir, const Workload&) override {
    Held = std::make_unique<Env>(Path(Dir), true);
    // The read transaction stays open until Release, so held lookups and filters pay for no new
    // one and all see the same snapshot.
    HeldDbi = Held->Begin(false);
    First(*Held, HeldDbi);
  }

  uint64_t Filter(const std::string& Text) override {
    std::vector<std::string> Matches;
    MDB_cursor* C;
    Check(mdb_cursor_open(Held->Txn, HeldDbi, &C), "cursor_open");
    MDB_val K, V;
    while (mdb_cursor_get(C, &K, &V, MDB_NEXT) == MDB_SUCCESS) {
      const std::string_view Key = KeyOf(V);
      // The search is in the original key, so case counts. The cursor already gives key order, and
      // the matches need no sorting.
      if (Key.find(Text) != std::string_view::npos) Matches.emplace_back(Key);
    }
    mdb_cursor_close(C);
    uint64_t Sum = 0;
    for (const std::string& M : Matches) Sum += Found(M);
    return Sum;
  }

  uint64_t HeldLookup(const Workload::Lookup& L) override {
    FoldKey(L.Text, Folded);
    MDB_val K{Folded.size(), Folded.data()}, V;
    Check(mdb_get(Held->Txn, HeldDbi, &K, &V), "get");
    return Read(Buffer.data(), CopyItem(V, Buffer));
  }

  void Release() override { Held.reset(); }

private:
  static std::string Path(const std::string& Dir) { return Dir + "/store.mdb"; }

  uint64_t First(Env& En, MDB_dbi Dbi) {
    MDB_cursor* C;
    Check(mdb_cursor_open(En.Txn, Dbi, &C), "cursor_open");
    MDB_val K, V;
    // An empty database gives MDB_NOTFOUND here and so ends in Fail.
    Check(mdb_cursor_get(C, &K, &V, MDB_FIRST), "first");
    const size_t N = CopyItem(V, Buffer);
    mdb_cursor_close(C);
    return Read(Buffer.data(), N);
  }

  std::string Folded;
  std::unique_ptr<Env> Held;
  // Valid only together with Held, whose transaction opened it.
  MDB_dbi HeldDbi = 0;
};

}  // namespace

std::unique_ptr<Peer> MakeLmdb() { return std::make_unique<LmdbPeer>(); }
