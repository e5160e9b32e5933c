// The data every store in the benchmarks is given: address-book keys and
// item bytes, the order they are added in, and the lookups and updates made.
// All of it comes from a fixed seed, so every run and every store sees the
// same work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Workload {
  int N = 0;
  std::vector<std::string> Keys;   // N keys, unique ignoring letter case
  std::vector<std::string> Items;  // Items[i] belongs to Keys[i]; 7 to 1282 bytes

  // Adding the store from nothing: every key once, in no particular order,
  // and here and there a key that differs only in letter case from one added
  // before it, which every store must turn down.
  struct Add {
    std::string Key;
    int Item;
    bool Twin;
  };
  std::vector<Add> Adds;

  // Lookups: the key looked for (sometimes in another letter case) and the
  // key it names.
  struct Lookup {
    std::string Text;
    int Key;
  };
  std::vector<Lookup> Lookups;

  // Replacements: key Key gets the bytes of item Source.
  struct Update {
    int Key;
    int Source;
  };
  std::vector<Update> Updates;

  // The text the filter looks for in keys (letter case counting), and how
  // many keys hold it.
  std::string FilterText;
  size_t FilterMatches = 0;

  // Where the store puts each item when built from Adds (the floor reads and
  // writes the same places), and the key that sorts first.
  std::vector<int64_t> Offsets;
  int64_t DataSize = 0;
  int FirstKey = 0;
  int64_t IndexSize = 0;  // bytes of the store's index file

  static constexpr int kLookups = 100000;
  static constexpr int kUpdates = 10000;
};

// The workload of N keys (made once per N and kept).
const Workload& WorkloadOf(int N);

// ASCII lower case, as the peers fold their keys.
void FoldKey(std::string_view Key, std::string& Out);

// A digest of bytes (64 bits, every byte counting), and of a key with its
// item; the checks of the benchmarks add them up.
uint64_t Digest(const void* Bytes, size_t Size);
uint64_t Digest(std::string_view Key, const void* Item, size_t Size);

// A store of address-book cards at Base, one for each key of W: its name as
// the first line, a street, a phone.  Raises std::runtime_error when the
// store cannot be made or does not hold them all.
void MakeBook(const std::string& Base, const Workload& W);

// The middle value of the times of repeated runs.
double Median(std::vector<double> Seconds);

// A duration for the tables: "812 ns", "3.4 us", "1.17 ms", "2.05 s".
std::string Time(double Seconds);

// The options of the window, model and vCard benchmarks: --work=FOLDER for
// their files, --runs=N for the runs they take the median of.
struct TBenchOptions {
  std::string Work;
  int Runs;
};
TBenchOptions ReadBenchOptions(int argc, char** argv, int DefaultRuns);
