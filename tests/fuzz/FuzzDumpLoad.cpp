// The text parser of `kvx load` over arbitrary bytes.  The reader either
// raises its own line-numbered error or gives items; what it gives, written
// out again by the dump writer, reads back to the same items; and the items
// that `kvx load` would take go into a store that holds them all after a
// close and reopen.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "DumpFormat.h"
#include "KVX.h"
#include "MemoryFiles.h"

using namespace kvx;

namespace {

#define Check(Ok) ((Ok) ? void() : Broken(__LINE__, #Ok))
[[noreturn]] void Broken(int Line, const char* What) {
  std::fprintf(stderr, "FuzzDumpLoad.cpp:%d: %s does not hold\n", Line, What);
  std::abort();
}

using Items = std::vector<std::pair<std::string, std::string>>;

// Reads a whole dump; Complete tells whether it ended with a right end line.
Items ReadDump(const std::string& Text, bool& Complete) {
  Items Out;
  Complete = false;
#ifdef _WIN32
  // Windows has no fmemopen: the dump goes through a temporary file.
  FILE* In = std::tmpfile();
  if (In && (std::fwrite(Text.data(), 1, Text.size(), In) != Text.size() || std::fseek(In, 0, SEEK_SET) != 0)) {
    std::fclose(In);
    In = nullptr;
  }
#else
  // fmemopen may refuse an empty buffer: an empty dump is read from /dev/null.
  FILE* In = Text.empty() ? std::fopen("/dev/null", "r") : fmemopen(const_cast<char*>(Text.data()), Text.size(), "r");
#endif
  Check(In != nullptr);
  try {
    Dump::TReader Reader(In);
    std::string Key, Bytes;
    while (Reader.Next(Key, Bytes)) Out.emplace_back(Key, Bytes);
    Complete = true;
  } catch (const Dump::TError& E) {
    Check(E.Line >= 1);
  }
  std::fclose(In);
  return Out;
}

std::string WriteDump(const Items& All) {
  std::string Text = std::string(Dump::kHeader) + "\n";
  for (const auto& [Key, Bytes] : All) Text += Dump::KeyLine(Key) + Dump::DataLine(Bytes);
  return Text + Dump::EndLine(static_cast<int64_t>(All.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  bool Complete;
  const Items Read = ReadDump(std::string(reinterpret_cast<const char*>(Data), Size), Complete);

  // What was read, written again, reads back the same.  (Only keys that a
  // store can hold are ever written: the writer has no form for an empty key.)
  Items Keyed;
  for (const auto& Item : Read)
    if (!Item.first.empty()) Keyed.push_back(Item);
  bool Again;
  Check(ReadDump(WriteDump(Keyed), Again) == Keyed);
  Check(Again);

  // The items load would take go into a store, and are there after a reopen.
  TMemoryFiles Files;
  TKVX Store(nullptr, &Files);
  Store.SetFileName(MemoryPath("/fuzz/loaded"));
  Check(!Store.FileName().empty());
  bool Duplicate = false;
  Store.WarnDuplicate = [&](TObject*) { Duplicate = true; };
  Items Stored;
  for (const auto& [Key, Bytes] : Read) {
    if (Key.empty() || Key.size() > 255 || Key.find('\0') != std::string::npos || Bytes.size() > 65535) continue;
    if (Stored.size() == TKVX::MaxItems) break;
    Duplicate = false;
    Store.Add(Bytes.data(), static_cast<uint16_t>(Bytes.size()), Key);
    if (!Duplicate) Stored.emplace_back(Key, Bytes);
  }
  Check(Store.Count() == static_cast<int16_t>(Stored.size()));
  Store.SetFileName("");
  Store.SetFileName(MemoryPath("/fuzz/loaded"));
  Check(Store.Count() == static_cast<int16_t>(Stored.size()));
  for (const auto& [Key, Bytes] : Stored) {
    Check(Store.Find(Key));
    Check(Store.Key() == Key && Store.ItemSize() == Bytes.size());
    std::string Got(Bytes.size(), '\0');
    Store.Get(Got.data());
    Check(Got == Bytes);
  }
  Store.SetFileName("");
  Check(Files.OpenHandles() == 0);
  return 0;
}
