// The floor the operating system sets: the same number of plain pread and
// pwrite calls of the same sizes at the same places, a plain read of the
// whole index file where a store is opened, and a plain write and flush of
// an index file of the same size where one is made durable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "Peers.h"

namespace {

int OpenOrFail(const std::string& Path, int Flags) {
  const int Fd = ::open(Path.c_str(), Flags | O_CLOEXEC, 0644);
  if (Fd < 0) Fail("floor: cannot open " + Path);
  return Fd;
}

void PwriteOrFail(int Fd, const void* P, size_t N, int64_t At) {
  if (::pwrite(Fd, P, N, At) != static_cast<ssize_t>(N)) Fail("floor: pwrite");
}

void PreadOrFail(int Fd, void* P, size_t N, int64_t At) {
  if (::pread(Fd, P, N, At) != static_cast<ssize_t>(N)) Fail("floor: pread");
}

void SyncOrFail(int Fd) {
  if (::fdatasync(Fd) != 0) Fail("floor: fdatasync");
}

class FloorPeer final : public Peer {
public:
  const char* Name() const override { return "floor"; }

  void Build(const std::string& Dir, const Workload& W) override {
    const int Data = OpenOrFail(Dir + "/store.KVX", O_RDWR | O_CREAT | O_TRUNC);
    for (const Workload::Add& A : W.Adds) {
      if (A.Twin) continue;
      const std::string& Item = W.Items[static_cast<size_t>(A.Item)];
      PwriteOrFail(Data, Item.data(), Item.size(), W.Offsets[static_cast<size_t>(A.Item)]);
    }
    SyncOrFail(Data);
    ::close(Data);
    WriteIndex(Dir + "/store.KVI", W);
  }

  uint64_t OpenFirst(const std::string& Dir, const Workload& W) override {
    ReadIndex(Dir);
    const int Data = OpenOrFail(Dir + "/store.KVX", O_RDONLY);
    const auto K = static_cast<size_t>(W.FirstKey);
    PreadOrFail(Data, Buffer.data(), W.Items[K].size(), W.Offsets[K]);
    ::close(Data);
    return Read(Buffer.data(), W.Items[K].size());
  }

  uint64_t Lookup(const std::string& Dir, const Workload& W) override {
    ReadIndex(Dir);
    const int Data = OpenOrFail(Dir + "/store.KVX", O_RDONLY);
    uint64_t Bytes = 0;
    for (const Workload::Lookup& L : W.Lookups) {
      const auto K = static_cast<size_t>(L.Key);
      PreadOrFail(Data, Buffer.data(), W.Items[K].size(), W.Offsets[K]);
      Bytes += Read(Buffer.data(), W.Items[K].size());
    }
    ::close(Data);
    return Bytes;
  }

  uint64_t Scan(const std::string& Dir, const Workload& W) override {
    ReadIndex(Dir);
    const int Data = OpenOrFail(Dir + "/store.KVX", O_RDONLY);
    uint64_t Bytes = 0;
    for (size_t K = 0; K < W.Keys.size(); ++K) {
      PreadOrFail(Data, Buffer.data(), W.Items[K].size(), W.Offsets[K]);
      Bytes += Read(W.Keys[K], Buffer.data(), W.Items[K].size());
    }
    ::close(Data);
    return Bytes;
  }

  // The store's files, copied: replacements go to the end of the data file.
  void Update(const std::string& Dir, const Workload& W) override {
    ReadIndex(Dir);
    const int Data = OpenOrFail(Dir + "/store.KVX", O_RDWR);
    struct stat St;
    if (::fstat(Data, &St) != 0) Fail("floor: fstat");
    int64_t End = St.st_size;
    for (const Workload::Update& U : W.Updates) {
      const std::string& Item = W.Items[static_cast<size_t>(U.Source)];
      PwriteOrFail(Data, Item.data(), Item.size(), End);
      End += static_cast<int64_t>(Item.size());
    }
    SyncOrFail(Data);
    ::close(Data);
    WriteIndex(Dir + "/store.KVI", W);
  }

  void Hold(const std::string& Dir, const Workload& W) override {
    ReadIndex(Dir);
    Keys = W.Keys;
    HeldWork = &W;
    HeldData = OpenOrFail(Dir + "/store.KVX", O_RDONLY);
  }

  // One pread of the item, where the index says it lies.
  uint64_t HeldLookup(const Workload::Lookup& L) override {
    const auto K = static_cast<size_t>(L.Key);
    const size_t Size = HeldWork->Items[K].size();
    PreadOrFail(HeldData, Buffer.data(), Size, HeldWork->Offsets[K]);
    return Read(Buffer.data(), Size);
  }

  uint64_t Filter(const std::string& Text) override {
    std::vector<std::string> Matches;
    for (const std::string& K : Keys)
      if (K.find(Text) != std::string::npos) Matches.push_back(K);
    uint64_t Sum = 0;
    for (const std::string& K : Matches) Sum += Found(K);
    return Sum;
  }

  void Release() override {
    if (HeldData >= 0) ::close(HeldData);
    HeldData = -1;
    HeldWork = nullptr;
    Index.reset();
    IndexSize = 0;
    Keys = {};
  }

private:
  void ReadIndex(const std::string& Dir) {
    const int Fd = OpenOrFail(Dir + "/store.KVI", O_RDONLY);
    struct stat St;
    if (::fstat(Fd, &St) != 0) Fail("floor: fstat");
    // Into a page-aligned buffer, as the store reads it: the kernel copies
    // to one just past a page boundary several times slower.
    IndexSize = static_cast<size_t>(St.st_size);
    Index.reset(static_cast<char*>(std::aligned_alloc(4096, (IndexSize + 4096) / 4096 * 4096)));
    if (!Index) Fail("floor: no memory");
    if (::read(Fd, Index.get(), IndexSize) != static_cast<ssize_t>(IndexSize)) Fail("floor: read");
    ::close(Fd);
  }

  static void WriteIndex(const std::string& Path, const Workload& W) {
    const std::vector<char> Bytes(static_cast<size_t>(W.IndexSize), 'k');
    const int Fd = OpenOrFail(Path, O_RDWR | O_CREAT | O_TRUNC);
    if (::write(Fd, Bytes.data(), Bytes.size()) != static_cast<ssize_t>(Bytes.size())) Fail("floor: write");
    SyncOrFail(Fd);
    ::close(Fd);
  }

  struct Free {
    void operator()(char* P) const { std::free(P); }
  };
  std::unique_ptr<char, Free> Index;
  size_t IndexSize = 0;
  std::vector<std::string> Keys;
  const Workload* HeldWork = nullptr;
  int HeldData = -1;
};

}  // namespace

std::unique_ptr<Peer> MakeFloor() { return std::make_unique<FloorPeer>(); }
