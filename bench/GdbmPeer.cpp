// gdbm: the key is the key folded to lower case, the value the original key
// (a length byte and its bytes) followed by the item.  GDBM_SYNC is off and
// one gdbm_sync makes the writes durable at the end; locking is left out
// (GDBM_NOLOCK), as a single program holds the store.  gdbm keeps no key
// order, so work that needs it sorts the keys.
#include <gdbm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Peers.h"

namespace {

class File {
public:
  File(const std::string& Path, int Flags) {
    F = gdbm_open(Path.c_str(), 0, Flags | GDBM_NOLOCK, 0644, nullptr);
    if (!F) Fail("gdbm: cannot open " + Path + ": " + gdbm_strerror(gdbm_errno));
  }
  ~File() { gdbm_close(F); }
  GDBM_FILE F = nullptr;
};

datum Datum(const std::string& S) { return {const_cast<char*>(S.data()), static_cast<int>(S.size())}; }

// Every key, as stored (folded), in key order.
std::vector<std::string> SortedKeys(GDBM_FILE F) {
  std::vector<std::string> Keys;
  datum K = gdbm_firstkey(F);
  while (K.dptr) {
    Keys.emplace_back(K.dptr, static_cast<size_t>(K.dsize));
    datum Next = gdbm_nextkey(F, K);
    std::free(K.dptr);
    K = Next;
  }
  std::sort(Keys.begin(), Keys.end());
  return Keys;
}

class GdbmPeer final : public Peer {
public:
  const char* Name() const override { return "gdbm"; }

  void Build(const std::string& Dir, const Workload& W) override {
    File Db(Path(Dir), GDBM_NEWDB);
    for (const Workload::Add& A : W.Adds) {
      FoldKey(A.Key, Folded);
      Value(A.Key, W.Items[static_cast<size_t>(A.Item)]);
      const int Rc = gdbm_store(Db.F, Datum(Folded), Datum(Val), GDBM_INSERT);
      if (Rc < 0) Fail("gdbm: store");
    }
    if (gdbm_sync(Db.F) != 0) Fail("gdbm: sync");
  }

  uint64_t OpenFirst(const std::string& Dir, const Workload&) override {
    File Db(Path(Dir), GDBM_READER);
    return FirstItem(Db.F);
  }

  uint64_t Lookup(const std::string& Dir, const Workload& W) override {
    File Db(Path(Dir), GDBM_READER);
    uint64_t Bytes = 0;
    for (const Workload::Lookup& L : W.Lookups) {
      FoldKey(L.Text, Folded);
      Bytes += Fetch(Db.F, Folded);
    }
    return Bytes;
  }

  uint64_t Scan(const std::string& Dir, const Workload&) override {
    File Db(Path(Dir), GDBM_READER);
    uint64_t Bytes = 0;
    for (const std::string& K : SortedKeys(Db.F)) Bytes += Fetch(Db.F, K, true);
    return Bytes;
  }

  void Update(const std::string& Dir, const Workload& W) override {
    File Db(Path(Dir), GDBM_WRITER);
    for (const Workload::Update& U : W.Updates) {
      const std::string& Key = W.Keys[static_cast<size_t>(U.Key)];
      FoldKey(Key, Folded);
      Value(Key, W.Items[static_cast<size_t>(U.Source)]);
      if (gdbm_store(Db.F, Datum(Folded), Datum(Val), GDBM_REPLACE) != 0) Fail("gdbm: store");
    }
    if (gdbm_sync(Db.F) != 0) Fail("gdbm: sync");
  }

  void Hold(const std::string& Dir, const Workload&) override {
    Held = std::make_unique<File>(Path(Dir), GDBM_READER);
    FirstItem(Held->F);
  }

  // The original keys are in the values; the matches are put in key order.
  uint64_t Filter(const std::string& Text) override {
    std::vector<std::pair<std::string, std::string>> Matches;  // folded, original
    datum K = gdbm_firstkey(Held->F);
    while (K.dptr) {
      const datum V = gdbm_fetch(Held->F, K);
      if (!V.dptr) Fail("gdbm: fetch");
      const std::string_view Key(V.dptr + 1, static_cast<size_t>(static_cast<unsigned char>(V.dptr[0])));
      if (Key.find(Text) != std::string_view::npos)
        Matches.emplace_back(std::string(K.dptr, static_cast<size_t>(K.dsize)), std::string(Key));
      std::free(V.dptr);
      datum Next = gdbm_nextkey(Held->F, K);
      std::free(K.dptr);
      K = Next;
    }
    std::sort(Matches.begin(), Matches.end());
    uint64_t Sum = 0;
    for (const auto& F : Matches) Sum += Found(F.second);
    return Sum;
  }

  uint64_t HeldLookup(const Workload::Lookup& L) override {
    FoldKey(L.Text, Folded);
    return Fetch(Held->F, Folded);
  }

  void Release() override { Held.reset(); }

private:
  static std::string Path(const std::string& Dir) { return Dir + "/store.gdbm"; }

  void Value(const std::string& Key, const std::string& Item) {
    Val.assign(1, static_cast<char>(Key.size()));
    Val += Key;
    Val += Item;
  }

  // Read() of the item, with its original key when WithKey.
  uint64_t Fetch(GDBM_FILE F, const std::string& Key, bool WithKey = false) {
    const datum V = gdbm_fetch(F, Datum(Key));
    if (!V.dptr) Fail("gdbm: key not found");
    const size_t Skip = 1 + static_cast<unsigned char>(V.dptr[0]);
    const size_t N = static_cast<size_t>(V.dsize) - Skip;
    std::memcpy(Buffer.data(), V.dptr + Skip, N);
    const uint64_t Got =
        WithKey && Checking ? Read(std::string_view(V.dptr + 1, Skip - 1), Buffer.data(), N) : Read(Buffer.data(), N);
    std::free(V.dptr);
    return Got;
  }

  // gdbm has no first key: the smallest of all.
  uint64_t FirstItem(GDBM_FILE F) {
    std::string Least;
    bool Any = false;
    datum K = gdbm_firstkey(F);
    while (K.dptr) {
      const std::string_view S(K.dptr, static_cast<size_t>(K.dsize));
      if (!Any || S < Least) {
        Least.assign(S);
        Any = true;
      }
      datum Next = gdbm_nextkey(F, K);
      std::free(K.dptr);
      K = Next;
    }
    if (!Any) Fail("gdbm: empty");
    return Fetch(F, Least);
  }

  std::string Folded, Val;
  std::unique_ptr<File> Held;
};

}  // namespace

std::unique_ptr<Peer> MakeGdbm() { return std::make_unique<GdbmPeer>(); }
