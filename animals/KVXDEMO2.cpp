// KVXDEMO2, "Animals of the World": shows the animals of the store
// kvxdemo2.KVX/.KVI in the current folder.
//
// An installed browser started where the current folder holds no store of
// that name (from the desktop's menu, say) shows the user's own copy of the
// shipped store instead: the folder kvx in the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share), which gets a copy of the store from
// the installed data folder on the first such start.  The installed store is
// never opened, so nothing is ever written into the install tree.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "Beastwin.h"
#include "KVXGui.h"

using namespace kvx;

namespace {

const QString StoreBase = QStringLiteral("kvxdemo2");
const QString Halves[] = {QStringLiteral(".KVI"), QStringLiteral(".KVX")};  // the index goes first

bool EitherHalfIn(const QString& Folder) {
  for (const QString& Ext : Halves)
    if (QFileInfo::exists(Folder + QLatin1Char('/') + StoreBase + Ext)) return true;
  return false;
}

// Copies the shipped pair into Folder under temporary names and then moves
// them into place, so that a store under the real name is always whole.
// Returns an empty text or what went wrong.
QString CopyStore(const QString& Shipped, const QString& Folder) {
  if (!QDir().mkpath(Folder)) return QStringLiteral("the folder cannot be made");
  QString Problem;
  QStringList Made;
  for (const QString& Ext : Halves) {
    const QString Partial = Folder + QLatin1Char('/') + StoreBase + Ext + QStringLiteral(".partial");
    QFile::remove(Partial);
    QFile Source(Shipped + Ext);
    if (!Source.copy(Partial)) { Problem = Source.errorString(); break; }
    Made << Partial;
    QFile(Partial).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ReadGroup | QFileDevice::ReadOther);
  }
  for (int I = 0; Problem.isEmpty() && I < Made.size(); ++I) {
    QFile Partial(Made[I]);
    if (!Partial.rename(Folder + QLatin1Char('/') + StoreBase + Halves[I])) Problem = Partial.errorString();
  }
  for (const QString& Left : Made) QFile::remove(Left);
  return Problem;
}

// Changes into the user's folder of the store when the current folder has no
// store of its own and the program is installed with its shipped store.
void UseUserStoreWhereNoneIsHere(TApplication& Application) {
  if (EitherHalfIn(QDir::currentPath())) return;
  const QString Shipped = TApplication::DataPath(StoreBase);
  for (const QString& Ext : Halves)
    if (!QFileInfo::exists(Shipped + Ext)) return;
  const QString Folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                         QStringLiteral("/kvx");
  if (!EitherHalfIn(Folder)) {
    const QString Problem = CopyStore(Shipped, Folder);
    if (!Problem.isEmpty()) {
      Application.MessageBox(QStringLiteral("The animal store cannot be copied to %1: %2.").arg(Folder, Problem),
                             QMessageBox::Warning);
      return;
    }
  }
  QDir::setCurrent(Folder);
}

}  // namespace

int main(int argc, char** argv) {
  kvx::TApplication Application(argc, argv);
  Application.SetTitle(QStringLiteral("KVX Demo #2"));
  Application.SetHelpFile(QStringLiteral("KVXDEMO2.HLP"));
  UseUserStoreWhereNoneIsHere(Application);
  TForm1 Form1;
  Form1.show();
  return Application.Run();
}
