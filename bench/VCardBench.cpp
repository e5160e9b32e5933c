// Importing a vCard file of 16368 cards into an empty address book through
// File > Import vCard... in its window (offscreen, the dialog and the report
// answered by code), against reading and mapping the file alone; and the
// same for two files of 4 MB of the kinds that once froze the window.
//
//   kvx_bench_vcard [--work=DIR] [--runs=N]
//
// The file holds cards of all three versions as phones, desktop programs and
// contact services write them (2.1 quoted-printable, 3.0 with item groups,
// 4.0 with tel: URIs), made from a fixed pattern.  Each run imports it into
// a new store until the report is shown; the goal is under 2 s.  While the
// import runs the window must stay responsive: the longest time between two
// turns of the event loop (the progress dialog's repaints) is printed too.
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
#include "Workload.h"
#include "ui_Main.h"

using namespace kvx;

namespace {

using Clock = std::chrono::steady_clock;

const char* const Given[] = {"Anna", "Ben", "Clara", "David", "Emma", "Felix", "Grace", "Henry", "Ida", "Jack",
                             "Karin", "Leo", "Maria", "Noah", "Olga", "Paul", "Queenie", "Rosa", "Sam", "Tina",
                             "Ulla", "Victor", "Wanda", "Xaver", "Yara", "Zeno", "Amelie", "Bruno", "Chloe",
                             "Dario", "Elif", "Frida", "Gustav", "Hanna", "Igor", "Julia", "Kofi", "Lena", "Mateo",
                             "Nora"};
const char* const Surnames[] = {
    "Smith",  "Jones",  "Lee",      "Brown",   "Garcia", "Miller",  "Davis",  "Wilson", "Moore",   "Taylor",
    "Anders", "Thomas", "Jackson",  "White",   "Harris", "Martin",  "Young",  "King",   "Wright",  "Lopez",
    "Hill",   "Scott",  "Green",    "Adams",   "Baker",  "Nelson",  "Carter", "Mitchell", "Perez", "Roberts",
    "Turner", "Phillips", "Campbell", "Parker", "Evans", "Edwards", "Collins", "Stewart", "Sanchez", "Morris",
    "Rogers", "Reed",   "Cook",     "Morgan",  "Bell",   "Murphy",  "Bailey", "Rivera", "Cooper",  "Richardson"};

std::string Card(int I) {
  const int G = I % 40, M = (I / 40) % 40, S = (I / 1600) % 50;
  const std::string First = std::string(Given[G]) + " " + Given[M];
  const std::string Last = Surnames[S];
  const std::string Num = std::to_string(1000 + I % 9000);
  switch (I % 3) {
    case 0:
      return "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + Last + ";" + First +
             "\r\nTEL;CELL;PREF:+49 171 555" + Num + "\r\nTEL;WORK;VOICE:+49 30 555" + Num +
             "\r\nADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Hauptstra=C3=9Fe " + std::to_string(I % 200) +
             "=0D=0A2. Stock;Berl=\r\nin;;10115;Deutschland\r\nNOTE:Kennt Anna aus der Schule\r\nEND:VCARD\r\n";
    case 1:
      return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + Last + ";" + First + ";;;\r\nFN:" + First + " " + Last +
             "\r\nitem1.EMAIL;type=INTERNET;type=pref:" + Given[G] + "." + Last + Num +
             "@example.com\r\nitem1.X-ABLabel:_$!<Other>!$_\r\nTEL;type=CELL;type=VOICE;type=pref:+1 (408) 555-" +
             Num + "\r\nTEL;type=HOME;type=FAX:+1 (408) 555-0157\r\nitem2.ADR;type=HOME;type=pref:;;" +
             std::to_string(I % 900) + " Infinite Loop;Cupertino;CA;95014;United States\r\nBDAY:1980-02-29\r\n"
             "X-ABUID:5AD380FD-B2DE-4261-BA99-DE1D1DB52FBE:ABPerson\r\nEND:VCARD\r\n";
    default:
      return "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:individual\r\nFN:" + First + " " + Last + "\r\nN:" + Last + ";" +
             First + ";;;\r\nTEL;VALUE=uri;TYPE=\"work,voice\";PREF=1:tel:+1-418-656-" + Num +
             "\r\nTEL;VALUE=uri;TYPE=home:tel:+1-418-262-" + Num + "\r\nEMAIL;TYPE=work:" + Given[G] + "@" + Last +
             ".example\r\nADR;TYPE=work;LABEL=\"2875 boul. Laurier\":;Suite D2-630;2875 Laurier;Quebec;QC;G1V 2M2;"
             "Canada\r\nEND:VCARD\r\n";
  }
}

void Remove(const std::string& Base) {
  QFile::remove(QString::fromStdString(Base + ".KVX"));
  QFile::remove(QString::fromStdString(Base + ".KVI"));
}

}  // namespace

int main(int argc, char** argv) {
  std::string Work = "kvx-bench-data";
  int Runs = 5;
  for (int I = 1; I < argc; ++I) {
    if (std::strncmp(argv[I], "--work=", 7) == 0) Work = argv[I] + 7;
    else if (std::strncmp(argv[I], "--runs=", 7) == 0) Runs = std::max(1, std::atoi(argv[I] + 7));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  kvx::TApplication App(argc, argv);
  QString Report;
  kvx::TApplication::MessageHook = [&](const kvx::TApplication::TMessage& M) {
    Report = M.Text;
    return QMessageBox::Ok;
  };

  const int N = 16368;
  QDir().mkpath(QString::fromStdString(Work + "/vcard"));
  const std::string File = Work + "/vcard/contacts.vcf";
  const std::string Base = Work + "/vcard/book";

  struct TRow {
    std::string Workload;
    int N;
    double Read, Window, Gap;
    int Steps;
  };
  // Imports Text Runs times; Good cards must be read and Imported added.
  auto Measure = [&](const std::string& Workload, const std::string& Text, int Good, int Imported) {
    std::ofstream(File, std::ios::binary | std::ios::trunc) << Text;
    std::fprintf(stderr, "vcard: %s, %s\n", Workload.c_str(), SizeText(Text.size()).c_str());
    std::vector<double> Read, Window, Gaps;
    int Steps = 0;
    for (int Run = 0; Run < Runs; ++Run) {
      {
        const auto T0 = Clock::now();
        const TVCardFile Cards = ReadVCardFile(File);
        const auto T1 = Clock::now();
        const auto Got = std::count_if(Cards.Cards.begin(), Cards.Cards.end(),
                                       [](const TImportedCard& C) { return C.Problem.empty(); });
        if (Got != Good)
          throw std::runtime_error("vcard: " + std::to_string(Got) + " cards read, not " + std::to_string(Good));
        Read.push_back(std::chrono::duration<double>(T1 - T0).count());
      }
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
      const QString Expected = Imported == 1 ? QStringLiteral("1 card imported") : QStringLiteral("%1 cards imported").arg(Imported);
      if (!Report.startsWith(Expected) || MainForm.Addresses()->Count() != Imported ||
          MainForm.Form()->KeyList->Count() != Imported)
        throw std::runtime_error("window: " + Report.toStdString());
      Window.push_back(std::chrono::duration<double>(T1 - T0).count());
      Gaps.push_back(Gap);
      MainForm.FileClose(nullptr);
    }
    return TRow{Workload, Good, Median(Read), Median(Window), *std::max_element(Gaps.begin(), Gaps.end()), Steps};
  };

  std::vector<TRow> Rows;
  {
    std::string Text;
    for (int I = 0; I < N; ++I) Text += Card(I);
    Rows.push_back(Measure("vCard import", Text, N, N));
  }
  // The two kinds of file that once froze the window, 4 MB each: one card of
  // many distinct X- properties, and a line with no colon that names
  // quoted-printable, followed by lines that end in a soft break.
  constexpr size_t FourMB = size_t(4) << 20;
  {
    std::string Text = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\n";
    for (int I = 0; Text.size() < FourMB; ++I) Text += "X-CUSTOM-FIELD-" + std::to_string(I) + ":value\r\n";
    Text += "END:VCARD\r\n";
    Rows.push_back(Measure("one card of 4 MB of X- properties", Text, 1, 1));
  }
  {
    std::string Text = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann Lee\r\nQUOTED-PRINTABLE=\r\n";
    while (Text.size() < FourMB) Text += "=41=42=43=44=45=46=47=48=49=4A=4B=4C=4D=4E=4F=50=51=52=53=54=55=56=57=58=\r\n";
    Text += "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nFN:Bob Stone\r\nEND:VCARD\r\n";
    Rows.push_back(Measure("4 MB of soft breaks after a line with no colon", Text, 1, 1));
  }
  Remove(Base);
  std::printf("\nImporting vCard files into an empty address book (median of %d runs)\n\n", Runs);
  std::printf("| workload | cards | read and map the file | window: File > Import vCard..., report shown | "
              "longest wait between repaints | goal |\n");
  std::printf("|---|---:|---:|---:|---:|---|\n");
  for (const TRow& R : Rows)
    std::printf("| %s | %d | %s | %s | %s (%d steps) | under 2 s, repainted every 100 ms: %s |\n", R.Workload.c_str(),
                R.N, Time(R.Read).c_str(), Time(R.Window).c_str(), Time(R.Gap).c_str(), R.Steps,
                R.Window < 2.0 && R.Gap < 0.1 ? "holds" : "missed");
  return 0;
}
