#include "StorePlace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace StorePlace {

const QString StoreBase = QStringLiteral("kvxdemo2");
const QString Halves[2] = {QStringLiteral(".KVI"), QStringLiteral(".KVX")};

namespace {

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
    if (!Source.copy(Partial)) {
      Problem = Source.errorString();
      break;
    }
    Made << Partial;
    QFile(Partial).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                  QFileDevice::ReadOther);
  }
  for (int I = 0; Problem.isEmpty() && I < Made.size(); ++I) {
    QFile Partial(Made[I]);
    if (!Partial.rename(Folder + QLatin1Char('/') + StoreBase + Halves[I])) Problem = Partial.errorString();
  }
  for (const QString& Left : Made) QFile::remove(Left);
  return Problem;
}

}  // namespace

QString UserFolder() {
  const QString Data = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
  const QString Base = QDir::isAbsolutePath(Data) ? Data : QDir::homePath() + QStringLiteral("/.local/share");
  return QDir::cleanPath(Base + QStringLiteral("/kvx"));
}

TPlace Choose(const QString& Current, const QString& Shipped, const QString& User) {
  TPlace Place;
  Place.Folder = Current;
  if (EitherHalfIn(Current)) return Place;
  for (const QString& Ext : Halves)
    if (!QFileInfo::exists(Shipped + Ext)) return Place;
  Place.Folder = User;
  if (EitherHalfIn(User)) return Place;
  const QString Problem = CopyStore(Shipped, User);
  if (Problem.isEmpty()) return Place;

  // No copy of the user's own: one that lasts as long as the browser.
  Place.Warning = QStringLiteral("The animal store cannot be copied to %1: %2.").arg(User, Problem);
  // TMPDIR, else /tmp, as for the pictures; QDir::tempPath() would give an
  // empty text, and so the root folder, for a TMPDIR that does not exist.
  QString TemporaryFolder = qEnvironmentVariable("TMPDIR");
  if (TemporaryFolder.isEmpty()) TemporaryFolder = QStringLiteral("/tmp");
  Place.Temporary = std::make_unique<QTemporaryDir>(TemporaryFolder + QStringLiteral("/kvxdemo2-XXXXXX"));
  const QString Temporary =
      Place.Temporary->isValid() ? CopyStore(Shipped, Place.Temporary->path()) : Place.Temporary->errorString();
  if (Temporary.isEmpty()) {
    Place.Folder = Place.Temporary->path();
    Place.Warning += QStringLiteral(" The animals are shown from a copy that goes when the browser ends.");
  } else {
    Place.Temporary.reset();
    Place.Folder.clear();
    Place.Warning +=
        QStringLiteral(" No temporary copy can be made either (%1), so no animals are shown.").arg(Temporary);
  }
  return Place;
}

}  // namespace StorePlace
