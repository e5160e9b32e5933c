// KVXDEMO2, "Animals of the World": shows the animals of the store
// kvxdemo2.KVX/.KVI in the current folder.
//
// An installed browser started where the current folder holds no store of
// that name (from the desktop's menu, say) shows the user's own copy of the
// shipped store instead (see StorePlace.h).  The installed store is never
// opened, so nothing is ever written into the install tree.
#include <QDir>

#include "Beastwin.h"
#include "KVXGui.h"
#include "StorePlace.h"

using namespace kvx;

int main(int argc, char** argv) {
  kvx::TApplication Application(argc, argv);
  Application.SetTitle(QStringLiteral("KVX Demo #2"));
  Application.SetHelpFile(QStringLiteral("KVXDEMO2.HLP"));
  // The place (and a temporary copy in it) outlives the window and its store.
  const StorePlace::TPlace Place =
      StorePlace::Choose(QDir::currentPath(), TApplication::DataPath(StorePlace::StoreBase), StorePlace::UserFolder());
  if (!Place.Warning.isEmpty()) Application.MessageBox(Place.Warning, QMessageBox::Warning);
  if (!Place.Folder.isEmpty()) QDir::setCurrent(Place.Folder);
  TForm1 Form1(nullptr, !Place.Folder.isEmpty());
  Form1.show();
  return Application.Run();
}
