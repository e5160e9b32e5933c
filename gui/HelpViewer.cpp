// The help viewer: a window that shows a help file written in HTML.
#include "KVXGui.h"

#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace kvx {

THelpViewer::THelpViewer(QWidget* Parent) : QWidget(Parent, Qt::Window), FBrowser(new QTextBrowser(this)) {
  setObjectName(QStringLiteral("HelpViewer"));
  setAttribute(Qt::WA_QuitOnClose, false);  // the program ends with its main window
  FBrowser->setObjectName(QStringLiteral("HelpText"));
  FBrowser->setOpenExternalLinks(true);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(FBrowser);
  resize(560, 480);
  // Read as a dialog over the program, with its text; Escape closes it, so
  // that the keyboard alone gets back to the program's window.
  SetAccessibleRole(this, QAccessible::Dialog);
  FBrowser->setAccessibleName(QStringLiteral("Help text"));
  new QShortcut(QKeySequence(Qt::Key_Escape), this, this, [this] {
    close();
    // The program's window has the keyboard again, also where no window
    // manager gives it back.
    for (QWidget* Window : QApplication::topLevelWidgets())
      if (qobject_cast<QMainWindow*>(Window) && Window->isVisible()) Window->activateWindow();
  });
}

bool THelpViewer::ShowContents(const QString& Path) {
  QFile File(Path);
  if (!QFileInfo(Path).isFile() || !File.open(QIODevice::ReadOnly)) return false;
  File.close();
  // The file's name need not end in .html: say what it holds.
  FBrowser->setSource(QUrl::fromLocalFile(QFileInfo(Path).absoluteFilePath()), QTextDocument::HtmlResource);
  FBrowser->moveCursor(QTextCursor::Start);
  FFile = Path;
  return true;
}

}  // namespace kvx
