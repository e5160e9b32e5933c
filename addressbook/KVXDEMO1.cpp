// KVXDEMO1: the address book.
#include "KVXGui.h"
#include "Main.h"

using namespace kvx;

int main(int argc, char** argv) {
  kvx::TApplication Application(argc, argv);
  Application.SetTitle(QStringLiteral("Address Book :: KVX Demo"));
  Application.SetHelpFile(QStringLiteral("KVXDEMO1.HLP"));
  Application.CatchTerminationSignals();  // SIGTERM and the like close the window as Exit does
  TMainForm MainForm;
  MainForm.show();
  Application.Run();
  return 0;
}
