// KVXDEMO2, "Animals of the World": shows the animals of the store
// kvxdemo2.KVX/.KVI in the current folder.
#include "Beastwin.h"
#include "KVXGui.h"

using namespace kvx;

int main(int argc, char** argv) {
  kvx::TApplication Application(argc, argv);
  Application.SetTitle(QStringLiteral("KVX Demo #2"));
  Application.SetHelpFile(QStringLiteral("KVXDEMO2.HLP"));
  TForm1 Form1;
  Form1.show();
  return Application.Run();
}
