/*
 * Passes file calls on to the real services in FReal, but can make chosen ones fail or move only
 * part of their bytes. Nearly every method first goes through Strike, which logs the call, runs
 * the BeforeCall hook and decides whether a fault hits it, either by the call's number or by a
 * list of faults matched on kind and path. FPaths remembers the path behind each open handle, so
 * that calls which take only a handle can be matched too.
 */
#include "FaultyFiles.h"

#include <cstdio>

using namespace kvx;

// The names stand in the order of the FileCall values, which index the table; a new value needs
// its name at the same place.
const char* FileCallName(FileCall Call) {
  static const char* const Names[] = {"Exists", "Create", "Open",  "Read",   "Write",  "ReadAt",  "WriteAt",
                                      "Seek",   "Sync",   "Close", "Rename", "Remove", "SyncDir", "Map"};
  return Names[static_cast<int>(Call)];
}

// The result points to the member FNumbered, so it holds only until the next Strike.
const TFaultyFiles::Fault* TFaultyFiles::Strike(FileCall Call, const std::string& Path) {
  FLog.push_back({Call, Path});
  if (BeforeCall) BeforeCall(Call, Path);
  // Counts from 0, struck calls included. The hook has run by now, so calls it makes through this
  // object take their numbers before this one, though they are logged after it.
  const int64_t Number = FCalls++;
  if (Number == FFailAt) {
    // Numbers are never negative, so -1 turns this fault off after one hit. The list below is not
    // consulted for this call, and its Skip counts stay as they are.
    FFailAt = -1;
    ++FStrikes;
    FNumbered = Fault{Call, "", 0, FFailShort ? Effect::Short : Effect::Error, FFailCode, true};
    return &FNumbered;
  }
  for (size_t I = 0; I < FFaults.size(); ++I) {
    Fault& F = FFaults[I];
    if (F.Call != Call || (!F.PathPart.empty() && Path.find(F.PathPart) == std::string::npos)) continue;
    // Only matching calls use up Skip: with 2, two pass and the third is struck. A later fault in
    // the list may still strike a call let through here.
    if (F.Skip > 0) {
      --F.Skip;
      continue;
    }
    ++FStrikes;
    // Copied before the erase below, which would leave F referring to a removed or shifted
    // element.
    FNumbered = F;
    if (F.Once) FFaults.erase(FFaults.begin() + static_cast<long>(I));
    return &FNumbered;
  }
  return nullptr;
}

// A struck call that moves no bytes fails, whatever the fault's kind, and so
// does a transfer struck by an error: a short fault's code (0) would
// otherwise read as success, as a handle (standard input's) from a create or
// an open, or as a sync, a rename or a removal that was never made.
static int Failed(const TFaultyFiles::Fault& F) { return F.Code < 0 ? F.Code : -1005; }

// An unknown handle gives an empty path, which only faults with an empty PathPart match.
std::string TFaultyFiles::PathOf(THandle H) const {
  auto It = FPaths.find(H);
  return It == FPaths.end() ? std::string() : It->second;
}

bool TFaultyFiles::FileExists(const std::string& Path) {
  if (Strike(FileCall::Exists, Path)) return false;
  return FReal.FileExists(Path);
}

int TFaultyFiles::Create(const std::string& Path, TCreateMode Mode, unsigned Rights) {
  const size_t At = FLog.size();  // (a BeforeCall may log calls of its own)
  const Fault* F = Strike(FileCall::Create, Path);
  // Noted before the fault is acted on, so the log shows the rights of a refused create as well.
  FLog[At].Rights = Rights;
  if (F) return Failed(*F);
  const int H = FReal.Create(Path, Mode, Rights);
  if (H >= 0) FPaths[H] = Path;
  return H;
}

int TFaultyFiles::Open(const std::string& Path, TOpenMode Mode) {
  const size_t At = FLog.size();
  const Fault* F = Strike(FileCall::Open, Path);
  FLog[At].ForWriting = Mode == TOpenMode::ReadWrite;
  if (F) return Failed(*F);
  const int H = FReal.Open(Path, Mode);
  if (H >= 0) FPaths[H] = Path;
  return H;
}

int64_t TFaultyFiles::Read(THandle H, void* Buffer, size_t Count) {
  if (const Fault* F = Strike(FileCall::Read, PathOf(H))) {
    if (F->What == Effect::Error) return Failed(*F);
    // Half is rounded down: 5 bytes asked for become 2, and 1 becomes 0, which a caller sees as
    // the end of the file.
    return FReal.Read(H, Buffer, Count / 2);
  }
  return FReal.Read(H, Buffer, Count);
}

int64_t TFaultyFiles::Write(THandle H, const void* Buffer, size_t Count) {
  if (const Fault* F = Strike(FileCall::Write, PathOf(H))) {
    if (F->What == Effect::Error) return Failed(*F);
    if (Count == 0) return 0;
    // The first half really reaches the file, so it is left holding a partial write. For a single
    // byte the half is 0, and the real service is not called.
    const size_t Part = Count / 2;
    return Part ? FReal.Write(H, Buffer, Part) : 0;
  }
  return FReal.Write(H, Buffer, Count);
}

int64_t TFaultyFiles::ReadAt(THandle H, void* Buffer, size_t Count, int64_t Offset) {
  if (const Fault* F = Strike(FileCall::ReadAt, PathOf(H))) {
    if (F->What == Effect::Error) return Failed(*F);
    return FReal.ReadAt(H, Buffer, Count / 2, Offset);
  }
  return FReal.ReadAt(H, Buffer, Count, Offset);
}

int64_t TFaultyFiles::WriteAt(THandle H, const void* Buffer, size_t Count, int64_t Offset) {
  if (const Fault* F = Strike(FileCall::WriteAt, PathOf(H))) {
    if (F->What == Effect::Error) return Failed(*F);
    if (Count == 0) return 0;
    const size_t Part = Count / 2;
    return Part ? FReal.WriteAt(H, Buffer, Part, Offset) : 0;
  }
  return FReal.WriteAt(H, Buffer, Count, Offset);
}

int64_t TFaultyFiles::Seek(THandle H, int64_t Offset, int Whence) {
  const std::string Path = PathOf(H);
  if (const Fault* F = Strike(FileCall::Seek, Path)) return Failed(*F);
  // Only a question for the length, a seek to the very end, gets the made-up answer; the real seek
  // is then not made, and the handle's position stays where it was.
  if (Whence == SEEK_END && Offset == 0)
    for (const auto& [Part, Length] : FFakeLength)
      if (Path.find(Part) != std::string::npos) return Length;
  return FReal.Seek(H, Offset, Whence);
}

int TFaultyFiles::Sync(THandle H) {
  if (const Fault* F = Strike(FileCall::Sync, PathOf(H))) return Failed(*F);
  return FReal.Sync(H);
}

int TFaultyFiles::Close(THandle H) {
  // Looked up before the entry is erased, as the fault below still has to match on it.
  const std::string Path = PathOf(H);
  FPaths.erase(H);
  // The handle is given back even when the close is made to fail, as the
  // operating system does.
  const int R = FReal.Close(H);
  // Struck after the real close, so a BeforeCall hook for Close finds the handle already given
  // back.
  if (const Fault* F = Strike(FileCall::Close, Path)) return Failed(*F);
  return R;
}

// A failed map is refused: no map, no error.
const void* TFaultyFiles::Map(THandle H, size_t& Length) {
  // Comes before Strike, so maps refused this way are neither logged nor counted.
  if (FRefuseMaps) return nullptr;
  if (Strike(FileCall::Map, PathOf(H))) return nullptr;
  const void* P = FReal.Map(H, Length);
  // Counts maps that were really made; Unmap takes each off again, so a value above 0 means some
  // are still held.
  if (P) ++FLiveMaps;
  return P;
}

void TFaultyFiles::Unmap(const void* Address, size_t Length) {
  if (!Address) return;  // not logged: an unmap cannot fail
  --FLiveMaps;
  FReal.Unmap(Address, Length);
}

int TFaultyFiles::Rename(const std::string& From, const std::string& To) {
  // Matched and logged by the new name, To. A struck rename leaves both files as they were.
  if (const Fault* F = Strike(FileCall::Rename, To)) return Failed(*F);
  return FReal.Rename(From, To);
}

int TFaultyFiles::Remove(const std::string& Path) {
  if (const Fault* F = Strike(FileCall::Remove, Path)) return Failed(*F);
  return FReal.Remove(Path);
}

int TFaultyFiles::SyncDirectoryOf(const std::string& Path) {
  if (const Fault* F = Strike(FileCall::SyncDir, Path)) return Failed(*F);
  return FReal.SyncDirectoryOf(Path);
}
