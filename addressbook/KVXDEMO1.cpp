// KVXDEMO1: the address book.
//
//   KVXDEMO1 [FILE]     FILE: an address file to open, or a vCard file to
//                       import into a new one
#include <QStringList>
#include <QTimer>

#include <cstdio>

#include "KVXGui.h"
#include "Main.h"

using namespace kvx;

int main(int argc, char** argv) {
  kvx::TApplication Application(argc, argv);
  // What is left once Qt took its own options.
  QStringList Files = QCoreApplication::arguments().mid(1);
  if (!Files.isEmpty() && (Files[0] == QLatin1String("-h") || Files[0] == QLatin1String("--help"))) {
    std::printf(
        "usage: KVXDEMO1 [FILE]\n  FILE: an address file (NAME.kvx) to open, or a vCard file (.vcf) to "
        "import into a new address file\n");
    return 0;
  }
  const bool NoOptions = !Files.isEmpty() && Files[0] == QLatin1String("--");
  if (NoOptions) Files.removeFirst();
  if (Files.size() > 1 || (!NoOptions && !Files.isEmpty() && Files[0].startsWith(QLatin1Char('-')))) {
    std::fprintf(stderr, "KVXDEMO1: %s\nusage: KVXDEMO1 [FILE]\n",
                 Files.size() > 1 ? "one file at a time" : qPrintable("unknown option " + Files[0]));
    return 2;
  }
  Application.SetTitle(QStringLiteral("Address Book :: KVX Demo"));
  Application.SetHelpFile(QStringLiteral("KVXDEMO1.HLP"));
  Application.CatchTerminationSignals();  // SIGTERM and the like close the window as Exit does
  TMainForm MainForm;
  MainForm.show();
  // The file once the window shows, so that what is said of it has the
  // window behind it.
  if (!Files.isEmpty())
    QTimer::singleShot(0, &MainForm, [&MainForm, File = Files[0]] {
      kvx::Application()->Guard([&] { MainForm.OpenCommandLineFile(File); });
    });
  Application.Run();
  return 0;
}
