// Opening a full address book in its window, until the browse list shows,
// against what the store itself takes for the same: opening and GetKeyList.
//
//   kvx_bench_window [--work=DIR] [--runs=N]
//
// The store holds 16368 cards under the benchmarks' address-book keys.  Each
// run opens it through File Open (the dialog answered by code), shows the
// first card and paints the browse list; the store's own figure is
// SetFileName plus GetKeyList.  Closing is not timed in either.  Prints the
// median of the runs as a table row, and the goal: at most 3x.
#include <QDir>
#include <QListView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KVX.h"
#include "KVXGui.h"
#include "KeyListBox.h"
#include "Main.h"
#include "Workload.h"
#include "ui_Main.h"

using namespace kvx;

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  const auto [Work, Runs] = ReadBenchOptions(argc, argv, 15);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  kvx::TApplication App(argc, argv);
  kvx::TApplication::MessageHook = [](const kvx::TApplication::TMessage& M) {
    std::fprintf(stderr, "message: %s\n", qPrintable(M.Text));
    return QMessageBox::Ok;
  };

  const int N = 16368;
  QDir().mkpath(QString::fromStdString(Work + "/window"));
  const std::string Base = Work + "/window/book";
  QFile::remove(QString::fromStdString(Base + ".KVX"));
  QFile::remove(QString::fromStdString(Base + ".KVI"));
  std::fprintf(stderr, "window: making a store of %d cards\n", N);
  MakeBook(Base, WorkloadOf(N));

  std::vector<double> Store, Window;
  for (int Run = 0; Run < Runs; ++Run) {
    {
      TKVX S;
      const auto T0 = Clock::now();
      S.SetFileName(Base);
      const auto Keys = S.GetKeyList();
      const auto T1 = Clock::now();
      if (Keys->Count() != N) throw std::runtime_error("store: wrong key count");
      Store.push_back(std::chrono::duration<double>(T1 - T0).count());
    }
    {
      TMainForm MainForm;
      MainForm.show();
      App.processEvents();
      kvx::TFileDialog::Hook = [&](kvx::TFileDialog& D) {
        D.FileName = QString::fromStdString(Base);
        return true;
      };
      const auto T0 = Clock::now();
      MainForm.FileOpen(nullptr);
      MainForm.Form()->KeyList->viewport()->repaint();
      const auto T1 = Clock::now();
      if (MainForm.Form()->KeyList->Count() != N || MainForm.Form()->AddBox->Text().isEmpty())
        throw std::runtime_error("window: the list or the first card is missing");
      Window.push_back(std::chrono::duration<double>(T1 - T0).count());
      MainForm.FileClose(nullptr);
    }
  }
  const double S = Median(Store), W = Median(Window);
  std::printf(
      "\nOpening an address book of %d cards in its window until the browse list shows "
      "(median of %d runs)\n\n",
      N, Runs);
  std::printf("| workload | N | store: open + GetKeyList | window: File Open, list shown | window/store | goal |\n");
  std::printf("|---|---:|---:|---:|---:|---|\n");
  std::printf("| window open | %d | %s | %s | %.2f | at most 3x: %s |\n", N, Time(S).c_str(), Time(W).c_str(), W / S,
              W / S <= 3.0 ? "holds" : "missed");
  std::printf("\n- window open %d at most 3x the store's open and GetKeyList: %.2f: %s\n", N, W / S,
              W / S <= 3.0 ? "holds" : "missed");
  return 0;
}
