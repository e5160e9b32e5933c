/*
 * Runs the benchmark's work on a KVX store named by the path Dir + "/store". The steps from Build
 * to Update each open a TKVX of their own and set an empty file name at the end, while Hold keeps
 * one in Held for Filter and HeldLookup until Release destroys it. Items are read into the
 * inherited Buffer, which the next Get writes over.
 */
#include <memory>

#include "KVX.h"
#include "Peers.h"

using namespace kvx;

namespace {

class KvxPeer final : public Peer {
public:
  const char* Name() const override { return "KVX"; }

  void Build(const std::string& Dir, const Workload& W) override {
    TKVX S;
    OpenIn(S, Dir);
    for (const Workload::Add& A : W.Adds) {
      const std::string& Item = W.Items[static_cast<size_t>(A.Item)];
      // The size is passed in 16 bits, so an item may have at most 65,535 bytes; 65,536 would
      // arrive as 0.
      S.Add(Item.data(), static_cast<uint16_t>(Item.size()), A.Key);
    }
    // Twins are added like the rest and the result of Add is not looked at, so this count is what
    // shows that W.N records came out.
    if (S.Count() != W.N) Fail("KVX: wrong count after build");
    S.SetFileName("");
  }

  uint64_t OpenFirst(const std::string& Dir, const Workload&) override {
    TKVX S;
    OpenIn(S, Dir);
    S.First();
    S.Get(Buffer.data());
    const uint64_t Got = Read(Buffer.data(), S.ItemSize());
    S.SetFileName("");
    return Got;
  }

  uint64_t Lookup(const std::string& Dir, const Workload& W) override {
    TKVX S;
    OpenIn(S, Dir);
    uint64_t Bytes = 0;
    for (const Workload::Lookup& L : W.Lookups) {
      if (!S.Find(L.Text)) Fail("KVX: key not found");
      S.Get(Buffer.data());
      Bytes += Read(Buffer.data(), S.ItemSize());
    }
    S.SetFileName("");
    return Bytes;
  }

  uint64_t Scan(const std::string& Dir, const Workload&) override {
    TKVX S;
    OpenIn(S, Dir);
    uint64_t Bytes = 0;
    const int16_t Count = S.Count();
    S.First();
    for (int16_t I = 0; I < Count; ++I) {
      S.Get(Buffer.data());
      // The key is asked for only when Checking; otherwise the size alone is added.
      Bytes += Checking ? Read(S.Key(), Buffer.data(), S.ItemSize()) : S.ItemSize();
      S.Next();
    }
    S.SetFileName("");
    return Bytes;
  }

  void Update(const std::string& Dir, const Workload& W) override {
    TKVX S;
    OpenIn(S, Dir);
    for (const Workload::Update& U : W.Updates) {
      if (!S.Find(W.Keys[static_cast<size_t>(U.Key)])) Fail("KVX: key not found");
      const std::string& Item = W.Items[static_cast<size_t>(U.Source)];
      S.Change(Item.data(), static_cast<uint16_t>(Item.size()));
    }
    S.SetFileName("");
  }

  void Hold(const std::string& Dir, const Workload&) override {
    Held = std::make_unique<TKVX>();
    OpenIn(*Held, Dir);
    Held->First();
    Held->Get(Buffer.data());
  }

  uint64_t Filter(const std::string& Text) override {
    // The text "ab" becomes the pattern "<ab>".
    std::string Pattern = "<";
    Pattern += Text;
    Pattern += '>';
    Held->SetFilter(Pattern);
    const auto Keys = Held->GetKeyList();
    Held->SetFilter("");
    // Without Checking the result is the number of matches, not a sum of Found.
    if (!Checking) return static_cast<uint64_t>(Keys->Count());
    uint64_t Sum = 0;
    for (int I = 0; I < Keys->Count(); ++I) Sum += Found(Keys->View(I));
    return Sum;
  }

  uint64_t HeldLookup(const Workload::Lookup& L) override {
    if (!Held->Find(L.Text)) Fail("KVX: key not found");
    Held->Get(Buffer.data());
    return Read(Buffer.data(), Held->ItemSize());
  }

  int64_t HeldLookupBytes() const override { return static_cast<int64_t>(Held->LookupTableBytes()); }

  void Release() override { Held.reset(); }

private:
  static void OpenIn(TKVX& S, const std::string& Dir) {
    S.SetFileName(Dir + "/store");
    // A failed open shows only here, as a file name that is empty after it was set.
    if (S.FileName().empty()) Fail("KVX: cannot open " + Dir);
  }

  std::unique_ptr<TKVX> Held;
};

}  // namespace

std::unique_ptr<Peer> MakeKvx() { return std::make_unique<KvxPeer>(); }
