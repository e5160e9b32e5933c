// The application object: title, help file and help command, the current
// hint, and the default display of exceptions.
#include "KVXGui.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QStatusTipEvent>

#include <new>

namespace kvx {

namespace {
TApplication* TheApplication = nullptr;
}

std::function<QMessageBox::StandardButton(const TApplication::TMessage&)> TApplication::MessageHook;

TApplication* Application() { return TheApplication; }

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  TheApplication = this;
  setQuitOnLastWindowClosed(true);
}

TApplication::~TApplication() {
  delete FHelpViewer;
  if (TheApplication == this) TheApplication = nullptr;
}

void TApplication::SetTitle(const QString& Value) {
  FTitle = Value;
  setApplicationName(Value);
}

QString TApplication::HelpPath() const {
  if (FHelpFile.isEmpty()) return {};
  const QFileInfo Info(FHelpFile);
  if (Info.isAbsolute() || FHelpFile.contains(QLatin1Char('/'))) return Info.absoluteFilePath();
  const QString Beside = applicationDirPath() + QLatin1Char('/') + FHelpFile;
  if (QFileInfo::exists(Beside)) return Beside;
  const QString Installed = DataPath(FHelpFile);
  return QFileInfo::exists(Installed) ? Installed : Beside;
}

QString TApplication::DataPath(const QString& Name) {
  return QDir::cleanPath(applicationDirPath() + QStringLiteral("/" KVX_DATA_FROM_BIN "/") + Name);
}

bool TApplication::HelpCommand(uint16_t Command, int32_t Data) {
  (void)Data;
  if (Command == HELP_QUIT) {
    if (FHelpViewer) FHelpViewer->close();
    return true;
  }
  if (Command != HELP_CONTENTS && Command != HELP_CONTEXT) return false;
  if (FHelpFile.isEmpty()) {
    MessageBox(QStringLiteral("This program has no help file."), QMessageBox::Warning);
    return false;
  }
  const QString Path = HelpPath();
  const bool First = !FHelpViewer;
  if (First) FHelpViewer = new THelpViewer;
  if (!FHelpViewer->ShowContents(Path)) {
    MessageBox(QStringLiteral("The help file %1 cannot be opened: %2.")
                   .arg(Path, QFileInfo::exists(Path) ? QStringLiteral("it cannot be read")
                                                      : QStringLiteral("there is no such file")),
               QMessageBox::Warning);
    return false;
  }
  FHelpViewer->setWindowTitle(FTitle.isEmpty() ? QStringLiteral("Help") : FTitle + QStringLiteral(" Help"));
  if (First) CenterOnScreen(FHelpViewer);
  FHelpViewer->show();
  FHelpViewer->raise();
  FHelpViewer->activateWindow();
  return true;
}

int TApplication::Run() { return exec(); }

bool TApplication::Guard(const std::function<void()>& Handler) noexcept {
  try {
    Handler();
    return true;
  } catch (...) {
    HandleException();
    return false;
  }
}

void TApplication::HandleException() noexcept {
  try {
    try {
      throw;
    } catch (const Exception& E) {
      ShowException(QString::fromStdString(E.Message()));
    } catch (const std::bad_alloc&) {
      ShowException(QStringLiteral("Out of memory"));
    } catch (const std::exception& E) {
      ShowException(QString::fromLocal8Bit(E.what()));
    } catch (...) {
      ShowException(QStringLiteral("An unknown error occurred"));
    }
  } catch (...) {
    // Showing the message failed too (out of memory): nothing more can be done.
  }
}

void TApplication::ShowException(const QString& Message) { MessageBox(Message, QMessageBox::Critical); }

QMessageBox::StandardButton TApplication::MessageBox(const QString& Text, QMessageBox::Icon Icon,
                                                     QMessageBox::StandardButtons Buttons) {
  if (MessageHook) return MessageHook(TMessage{FTitle, Text, Icon, Buttons});
  QWidget* Owner = activeWindow();
  QMessageBox Box(Icon, FTitle, Text, Buttons, Owner);
  const auto Pressed = static_cast<QMessageBox::StandardButton>(Box.exec());
  if (Owner) Owner->activateWindow();
  return Pressed;
}

void TApplication::SetHint(const QString& Value) {
  if (Value == FHint) return;
  FHint = Value;
  if (OnHint) Guard([this] { OnHint(this); });
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    switch (Event->type()) {
      case QEvent::StatusTip:
        SetHint(static_cast<QStatusTipEvent*>(Event)->tip());
        break;
      case QEvent::Hide:
        // A menu that closes leaves no item highlighted.
        if (qobject_cast<QMenu*>(Receiver)) SetHint(QString());
        break;
      default:
        break;
    }
    return QApplication::notify(Receiver, Event);
  } catch (...) {
    HandleException();
    return true;
  }
}

}  // namespace kvx
