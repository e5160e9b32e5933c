// Reading vCard files with the address book's reader, without its window:
// 16368 cards of all three versions, and two files of 4 MB of the kinds that
// once froze the window (bench/VCardWorkloads.h); each read and mapped to
// address cards, and the cards then added to a new store as an import adds
// them (a card whose key is taken already is passed over).  The window's own
// import of the same files is kvx_bench_vcard_window.
//
//   kvx_bench_vcard [--work=DIR] [--runs=N]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "KVX.h"
#include "VCard.h"
#include "VCardWorkloads.h"
#include "Workload.h"

using namespace kvx;

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point T0) { return std::chrono::duration<double>(Clock::now() - T0).count(); }

void Remove(const std::string& Base) {
  std::remove((Base + ".KVX").c_str());
  std::remove((Base + ".KVI").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const auto [Work, Runs] = ReadBenchOptions(argc, argv, 5);
  ::mkdir(Work.c_str(), 0777);
  ::mkdir((Work + "/vcard").c_str(), 0777);
  const std::string File = Work + "/vcard/contacts.vcf";
  const std::string Base = Work + "/vcard/book";

  struct TRow {
    std::string Workload;
    int N;
    size_t Size;
    double Read, Store;
  };
  std::vector<TRow> Rows;
  for (const TVCardWorkload& W : VCardWorkloads()) {
    std::ofstream(File, std::ios::binary | std::ios::trunc) << W.Text;
    std::fprintf(stderr, "vcard: %s, %s\n", W.Name.c_str(), SizeText(W.Text.size()).c_str());
    std::vector<double> Read, Store;
    for (int Run = 0; Run < Runs; ++Run) {
      const auto T0 = Clock::now();
      const TVCardFile Cards = ReadVCardFile(File);
      Read.push_back(Since(T0));
      const auto Good = std::count_if(Cards.Cards.begin(), Cards.Cards.end(),
                                      [](const TImportedCard& C) { return C.Problem.empty(); });
      if (Good != W.Good)
        throw std::runtime_error("vcard: " + std::to_string(Good) + " cards read, not " + std::to_string(W.Good));
      Remove(Base);
      const auto T1 = Clock::now();
      {
        TKVX Book;
        Book.SetFileName(Base);
        if (Book.FileName().empty()) throw std::runtime_error("vcard: " + Base + " cannot be made");
        for (const TImportedCard& C : Cards.Cards) {
          if (!C.Problem.empty() || Book.Find(C.Key)) continue;
          const std::string Packed = C.Card.Pack();
          Book.Add(Packed.data(), static_cast<uint16_t>(Packed.size()), C.Key);
        }
        if (Book.Count() != W.Imported)
          throw std::runtime_error("vcard: " + std::to_string(Book.Count()) + " cards added, not " +
                                   std::to_string(W.Imported));
      }  // closed: the index written
      Store.push_back(Since(T1));
    }
    Rows.push_back({W.Name, W.Good, W.Text.size(), Median(Read), Median(Store)});
  }
  Remove(Base);
  std::printf("\nReading vCard files and adding their cards to a new store, no window (median of %d runs)\n\n", Runs);
  std::printf("| workload | cards | file | read and map the file | add the cards to a new store and close it |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  for (const TRow& R : Rows)
    std::printf("| %s | %d | %s | %s | %s |\n", R.Workload.c_str(), R.N, SizeText(R.Size).c_str(), Time(R.Read).c_str(),
                Time(R.Store).c_str());
  return 0;
}
