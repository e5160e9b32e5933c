/*
 * Simulates a file system in maps: a name leads to a shared node with the bytes, and a handle
 * holds the node itself, so open data stays reachable after a rename or removal. Calls such as
 * Create and Sync ask Off(), which counts them and, at the chosen one, freezes what the disk would
 * hold. Sync copies a node's bytes to its flushed copy and SyncDirectoryOf copies the table of
 * names, so a new file survives a power failure only after both. Writes and truncation also reach
 * live maps through UpdateMaps.
 */
#include "MemoryFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

using namespace kvx;

namespace {
// Errors are -1000 less the errno value, so a caller can tell them by their sign from a handle or
// a byte count.
constexpr int kBadHandle = -1000 - EBADF;
constexpr int kBadArgument = -1000 - EINVAL;
constexpr int kNoPower = -1000 - EIO;
}  // namespace

bool TMemoryFiles::Off() {
  // The count is compared before it goes up, so PowerFailAtCall(0) strikes the very next call.
  // FFailAt at -1 matches nothing, since FCalls starts at 0 and only rises.
  if (!FDead && FCalls++ == FFailAt) {
    FDead = true;
    // Goes by the flushed names: a file renamed without a folder flush comes back under its old
    // name, and one created without it is gone. The bytes are copied, so nothing done later can
    // change them.
    for (const auto& [Name, N] : FFlushedNames) FDisk[Name] = N->Flushed;
  }
  return FDead;
}

void TMemoryFiles::FlushAll() {
  for (auto& [Name, N] : FFiles) N->Flushed = N->Bytes;
  // This copies the names but shares the nodes, so a later Sync of a file shows under its flushed
  // name without another folder flush.
  FFlushedNames = FFiles;
}

void TMemoryFiles::Disk(TMemoryFiles& Out) const {
  if (FDead) {
    for (const auto& [Name, Bytes] : FDisk) Out.SetFile(Name, Bytes);
  } else {
    // With the power still on, this gives what a failure at this moment would leave.
    for (const auto& [Name, N] : FFlushedNames) Out.SetFile(Name, N->Flushed);
  }
  // What was on the disk counts as flushed in Out too, or a second power failure there would lose
  // it. Files Out already holds under other names stay.
  Out.FlushAll();
}

void TMemoryFiles::SetFile(const std::string& Path, Content Bytes) {
  auto N = std::make_shared<Node>();
  N->Bytes = std::move(Bytes);
  // A new node takes the name instead of new bytes going into the old one: handles and maps on the
  // old node keep what they had, and its locks do not carry over.
  FFiles[Path] = std::move(N);
}

TMemoryFiles::Content TMemoryFiles::File(const std::string& Path) const {
  auto It = FFiles.find(Path);
  return It == FFiles.end() ? Content() : It->second->Bytes;
}

TMemoryFiles::Handle* TMemoryFiles::Find(THandle H) {
  auto It = FHandles.find(H);
  return It == FHandles.end() ? nullptr : &It->second;
}

int TMemoryFiles::NewHandle(Handle H) {
  const THandle Id = FNext++;
  FHandles.emplace(Id, std::move(H));
  return Id;
}

bool TMemoryFiles::FileExists(const std::string& Path) { return !Off() && FFiles.count(Path) != 0; }

int TMemoryFiles::Create(const std::string& Path, TCreateMode Mode, unsigned /*Rights*/) {
  if (Off()) return kNoPower;
  if (Mode != TCreateMode::Replace && FFiles.count(Path)) return -1000 - EEXIST;
  // A new name gets an empty pointer here, filled on the next line. An existing file keeps its
  // node, so other handles see it emptied, while its flushed copy holds the old bytes until the
  // next Sync.
  auto& N = FFiles[Path];
  if (!N) N = std::make_shared<Node>();
  const size_t Old = N->Bytes.size();
  N->Bytes.clear();
  // The bytes are gone by now, so this zeroes the maps over the old length, which had to be taken
  // before the clear.
  UpdateMaps(*N, 0, Old);
  const bool Lock = Mode == TCreateMode::NewLocked;
  if (Lock) ++N->Locks;
  return NewHandle({N, 0, true, Lock});
}

int TMemoryFiles::Open(const std::string& Path, TOpenMode Mode) {
  if (Off()) return kNoPower;
  auto It = FFiles.find(Path);
  if (It == FFiles.end()) return DosError::FileNotFound;
  // Every successful Open holds a lock until Close, so a second Open is refused even for reading.
  // Of the Create modes only NewLocked takes one.
  if (It->second->Locks > 0) return DosError::AccessDenied;
  ++It->second->Locks;
  return NewHandle({It->second, 0, Mode == TOpenMode::ReadWrite, true});
}

int64_t TMemoryFiles::Read(THandle H, void* Buffer, size_t Count) {
  Handle* F = Find(H);
  if (!F) return kBadHandle;
  // A bad handle has returned above without being counted. F stays valid across the call because
  // ReadAt neither adds nor removes handles.
  const int64_t N = ReadAt(H, Buffer, Count, F->Position);  // counts the call
  if (N > 0) F->Position += N;
  return N;
}

int64_t TMemoryFiles::Write(THandle H, const void* Buffer, size_t Count) {
  Handle* F = Find(H);
  if (!F) return kBadHandle;
  const int64_t N = WriteAt(H, Buffer, Count, F->Position);  // counts the call
  if (N > 0) F->Position += N;
  return N;
}

int64_t TMemoryFiles::ReadAt(THandle H, void* Buffer, size_t Count, int64_t Offset) {
  if (Off()) return kNoPower;
  Handle* F = Find(H);
  if (!F) return kBadHandle;
  if (Offset < 0) return kBadArgument;
  const Content& B = F->File->Bytes;
  // Reading at or past the end gives 0, and this test also keeps the subtraction below from
  // wrapping. With 10 bytes, 5 asked for at offset 8 give 2.
  if (static_cast<uint64_t>(Offset) >= B.size()) return 0;
  const size_t N = std::min(Count, B.size() - static_cast<size_t>(Offset));
  if (N) std::memcpy(Buffer, B.data() + Offset, N);
  return static_cast<int64_t>(N);
}

int64_t TMemoryFiles::WriteAt(THandle H, const void* Buffer, size_t Count, int64_t Offset) {
  if (Off()) return kNoPower;
  Handle* F = Find(H);
  if (!F) return kBadHandle;
  if (!F->Writable) return kBadHandle;
  if (Offset < 0) return kBadArgument;
  Content& B = F->File->Bytes;
  const size_t End = static_cast<size_t>(Offset) + Count;
  // A write past the end fills the gap with zeros: 2 bytes at offset 6 of a 4-byte file make it 8
  // long, with bytes 4 and 5 zero. Maps need only the written range, as they already hold zeros
  // past the old end.
  if (End > B.size()) B.resize(End);
  if (Count) std::memcpy(B.data() + Offset, Buffer, Count);
  UpdateMaps(*F->File, static_cast<size_t>(Offset), End);
  return static_cast<int64_t>(Count);
}

void TMemoryFiles::UpdateMaps(Node& N, size_t From, size_t To) {
  for (const Shadow& M : N.Maps) {
    const size_t End = std::min(To, M.Length);
    if (From >= End) continue;
    // Splits the range where the file ends: bytes before Copied come from the file, the rest up to
    // End become zero. The max keeps Copied from falling below From when the file ends before the
    // range starts.
    const size_t Copied = std::max(From, std::min(End, N.Bytes.size()));
    if (Copied > From) std::memcpy(M.Bytes + From, N.Bytes.data() + From, Copied - From);
    if (End > Copied) std::memset(M.Bytes + Copied, 0, End - Copied);
  }
}

const void* TMemoryFiles::Map(THandle H, size_t& Length) {
  if (Off() || !FMappable) return nullptr;
  Handle* F = Find(H);
  if (!F || Length == 0) return nullptr;
#ifdef _WIN32
  void* P = ::VirtualAlloc(nullptr, Length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!P) return nullptr;
#else
  // Fresh anonymous pages read as zero, so a map longer than the file needs no filling past its
  // end.
  void* P = ::mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (P == MAP_FAILED) return nullptr;
#endif
  auto* Bytes = static_cast<unsigned char*>(P);
  Node& N = *F->File;
  const size_t Have = std::min(Length, N.Bytes.size());
  if (Have) std::memcpy(Bytes, N.Bytes.data(), Have);
  N.Maps.push_back({Bytes, Length});
  // This reference keeps the node alive after its handle is closed or its name removed, so Unmap
  // can still find the map's entry in it.
  FMaps[P] = F->File;
  return P;
}

void TMemoryFiles::Unmap(const void* Address, size_t Length) {
  auto It = FMaps.find(Address);
  if (It == FMaps.end()) return;
  auto& Maps = It->second->Maps;
  for (auto M = Maps.begin(); M != Maps.end(); ++M)
    if (M->Bytes == Address) {
      // The map must leave the node before its memory is released, or a later write would copy
      // into freed pages.
      Maps.erase(M);
      break;
    }
  FMaps.erase(It);
#ifdef _WIN32
  (void)Length;
  ::VirtualFree(const_cast<void*>(Address), 0, MEM_RELEASE);
#else
  ::munmap(const_cast<void*>(Address), Length);
#endif
}

int64_t TMemoryFiles::Seek(THandle H, int64_t Offset, int Whence) {
  if (Off()) return kNoPower;
  Handle* F = Find(H);
  if (!F) return kBadHandle;
  int64_t Base = 0;
  if (Whence == SEEK_CUR) Base = F->Position;
  else if (Whence == SEEK_END) Base = static_cast<int64_t>(F->File->Bytes.size());
  else if (Whence != SEEK_SET) return kBadArgument;
  if (Base + Offset < 0) return kBadArgument;
  // The position may lie past the end: a read there gives 0, and a write fills the gap.
  F->Position = Base + Offset;
  return F->Position;
}

int TMemoryFiles::Sync(THandle H) {
  if (Off()) return kNoPower;
  Handle* F = Find(H);
  if (!F) return kBadHandle;
  F->File->Flushed = F->File->Bytes;
  return 0;
}

int TMemoryFiles::Close(THandle H) {
  auto It = FHandles.find(H);
  if (It == FHandles.end()) return kBadHandle;
  // The lock goes before the handle is erased, since the handle may hold the last reference to a
  // removed file's node.
  if (It->second.Locked) --It->second.File->Locks;
  FHandles.erase(It);  // the handle goes back all the same
  return Off() ? kNoPower : 0;
}

int TMemoryFiles::Rename(const std::string& From, const std::string& To) {
  if (Off()) return kNoPower;
  auto It = FFiles.find(From);
  if (It == FFiles.end()) return DosError::FileNotFound;
  // Holds the node while its old entry goes, which also makes a rename to the same name work. A
  // file already under To loses its name, but handles open on it keep its node.
  auto N = It->second;
  FFiles.erase(It);
  FFiles[To] = std::move(N);
  return 0;
}

int TMemoryFiles::Remove(const std::string& Path) {
  if (Off()) return kNoPower;
  return FFiles.erase(Path) ? 0 : DosError::FileNotFound;
}

int TMemoryFiles::SyncDirectoryOf(const std::string&) {
  if (Off()) return kNoPower;
  FFlushedNames = FFiles;
  return 0;
}

std::vector<std::string> TMemoryFiles::Names() const {
  std::vector<std::string> Out;
  for (const auto& Entry : FFiles) Out.push_back(Entry.first);
  return Out;
}
