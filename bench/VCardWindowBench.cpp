// Importing vCard files into an empty address book through File > Import
// vCard... in its window (offscreen, the dialog and the report answered by
// code): 16368 cards of all three versions, and two files of 4 MB of the kinds
// that once froze the window (bench/VCardWorkloads.h).
//
//   kvx_bench_vcard_window [--work=DIR] [--runs=N]
//
// Each run imports a file into a new store until the report is shown; the
// goal is under 2 s.  While the import runs the window must stay responsive:
// the longest time between two turns of the event loop (the progress
// dialog's repaints) is printed too.  The reader alone, without the window,
// is kvx_bench_vcard.
#include <QDir>
#include <QProgressDialog>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "KVX.h"
#include "KVXGui.h"
#include "KeyListBox.h"
#include "Main.h"
#include "VCard.h"
#include "VCardWorkloads.h"
#include "Workload.h"
#include "ui_Main.h"

using namespace kvx;

namespace {

using Clock = std::chrono::steady_clock;

void Remove(const std::string& Base) {
  QFile::remove(QString::fromStdString(Base + ".KVX"));
  QFile::remove(QString::fromStdString(Base + ".KVI"));
}

}  // namespace

int main(int argc, char** argv) {
  const auto [Work, Runs] = ReadBenchOptions(argc, argv, 5);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  kvx::TApplication App(argc, argv);
  QString Report;
  kvx::TApplication::MessageHook = [&](const kvx::TApplication::TMessage& M) {
    Report = M.Text;
    return QMessageBox::Ok;
  };

  QDir().mkpath(QString::fromStdString(Work + "/vcard"));
  const std::string File = Work + "/vcard/contacts.vcf";
  const std::string Base = Work + "/vcard/book";

  struct TRow {
    std::string Workload;
    int N;
    double Window, Gap;
    int Steps;
  };
  // Imports Text Runs times; Imported cards must be added.
  auto Measure = [&](const std::string& Workload, const std::string& Text, int Good, int Imported) {
    std::ofstream(File, std::ios::binary | std::ios::trunc) << Text;
    std::fprintf(stderr, "vcard: %s, %s\n", Workload.c_str(), SizeText(Text.size()).c_str());
    std::vector<double> Window, Gaps;
    int Steps = 0;
    for (int Run = 0; Run < Runs; ++Run) {
      Remove(Base);
      TMainForm MainForm;
      MainForm.show();
      App.processEvents();
      kvx::TFileDialog::Hook = [&](kvx::TFileDialog& D) {
        D.FileName = QString::fromStdString(D.Title.startsWith("vCard") ? File : Base);
        return true;
      };
      MainForm.FileOpen(nullptr);
      Clock::time_point Last;
      double Gap = 0;
      Steps = 0;
      TMainForm::ProgressHook = [&](QProgressDialog&, int) {
        const auto Now = Clock::now();
        Gap = std::max(Gap, std::chrono::duration<double>(Now - Last).count());
        ++Steps;
        Last = Now;
      };
      Report.clear();
      const auto T0 = Clock::now();
      Last = T0;
      MainForm.FileImportVCard(nullptr);
      const auto T1 = Clock::now();
      TMainForm::ProgressHook = nullptr;
      const QString Expected =
          Imported == 1 ? QStringLiteral("1 card imported") : QStringLiteral("%1 cards imported").arg(Imported);
      if (!Report.startsWith(Expected) || MainForm.Addresses()->Count() != Imported ||
          MainForm.Form()->KeyList->Count() != Imported)
        throw std::runtime_error("window: " + Report.toStdString());
      Window.push_back(std::chrono::duration<double>(T1 - T0).count());
      Gaps.push_back(Gap);
      MainForm.FileClose(nullptr);
    }
    return TRow{Workload, Good, Median(Window), *std::max_element(Gaps.begin(), Gaps.end()), Steps};
  };

  std::vector<TRow> Rows;
  for (const TVCardWorkload& W : VCardWorkloads()) Rows.push_back(Measure(W.Name, W.Text, W.Good, W.Imported));
  Remove(Base);
  std::printf("\nImporting vCard files into an empty address book (median of %d runs)\n\n", Runs);
  std::printf(
      "| workload | cards | window: File > Import vCard..., report shown | "
      "longest wait between repaints | goal |\n");
  std::printf("|---|---:|---:|---:|---|\n");
  for (const TRow& R : Rows)
    std::printf("| %s | %d | %s | %s (%d steps) | under 2 s, repainted every 100 ms: %s |\n", R.Workload.c_str(), R.N,
                Time(R.Window).c_str(), Time(R.Gap).c_str(), R.Steps,
                R.Window < 2.0 && R.Gap < 0.1 ? "holds" : "missed");
  return 0;
}
