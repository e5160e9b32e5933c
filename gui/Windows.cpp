// Window helpers: hints, fonts, fixed windows, exit events, file dialogs.
#include "KVXGui.h"

#include <QAction>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>

#include <algorithm>

namespace kvx {

// Gives controls and actions their hints, chooses fonts, fixes and centres windows, and runs file
// dialogs. MakeFixedWindow and OnExit work through event filters, small objects parented to the
// widget they watch so that they do not outlive it; the filters return false, so the widget still
// gets its events. TFileDialog::Execute carries its fields into a QFileDialog and writes the
// chosen name and filter back.
void SetHint(QWidget* Control, const QString& Hint) {
  Control->setToolTip(ShortHint(Hint));
  Control->setStatusTip(LongHint(Hint));
}

void SetHint(QAction* Item, const QString& Hint) {
  Item->setToolTip(ShortHint(Hint));
  Item->setStatusTip(LongHint(Hint));
}

// Families are compared without regard to case, so "ARIAL" becomes Liberation Sans; a family not
// listed keeps its own name. PixelHeight is in pixels, not points, so the size does not vary with
// the screen's resolution setting.
QFont WindowsFont(const QString& Family, int PixelHeight) {
  QString Twin = Family;
  const QString Name = Family.toLower();
  if (Name == QLatin1String("arial") || Name == QLatin1String("ms sans serif") || Name == QLatin1String("system") ||
      Name == QLatin1String("helv"))
    Twin = QStringLiteral("Liberation Sans");
  else if (Name == QLatin1String("times new roman") || Name == QLatin1String("tms rmn"))
    Twin = QStringLiteral("Liberation Serif");
  else if (Name == QLatin1String("courier new") || Name == QLatin1String("courier"))
    Twin = QStringLiteral("Liberation Mono");
  QFont Font(Twin);
  Font.setPixelSize(PixelHeight);
  // The style hint guides Qt to a similar face when the family itself is not installed.
  Font.setStyleHint(Twin.contains(QLatin1String("Serif"))  ? QFont::Serif
                    : Twin.contains(QLatin1String("Mono")) ? QFont::TypeWriter
                                                           : QFont::SansSerif);
  return Font;
}

void CenterOnScreen(QWidget* Window) {
  QScreen* Screen = Window->screen() ? Window->screen() : QGuiApplication::primaryScreen();
  if (!Screen) return;
  const QRect Area = Screen->availableGeometry();
  // The frame's size may not be known yet, so the window's own size is the least that counts. An
  // 800 x 600 window in a 1920 x 1040 area at the origin goes to (560, 220).
  const QSize Size = Window->frameGeometry().size().expandedTo(Window->size());
  Window->move(Area.left() + (Area.width() - Size.width()) / 2, Area.top() + (Area.height() - Size.height()) / 2);
}

namespace {

// Centres a window the first time it is shown.
class TCentreOnFirstShow : public QObject {
public:
  using QObject::QObject;
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Show) {
      auto* Window = static_cast<QWidget*>(Watched);
      // The size must be settled before centring, which computes the position from it.
      Window->adjustSize();
      CenterOnScreen(Window);
      // Removed at once, so that a later show leaves the window where the user put it. Deletion
      // has to wait for the event loop, because this object's own method is still running.
      Watched->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }
};

class TExitWatch : public QObject {
public:
  TExitWatch(QObject* Parent, std::function<void()> Handler) : QObject(Parent), FHandler(std::move(Handler)) {}
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::FocusOut) {
      switch (static_cast<QFocusEvent*>(Event)->reason()) {
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
        case Qt::MenuBarFocusReason: break;  // the window, not the control, lost the focus
        // Other reasons, such as Tab or a mouse click elsewhere, count as leaving the control. The
        // handler runs before the control itself sees the event.
        default: Application()->Guard(FHandler);
      }
    }
    return false;
  }

private:
  std::function<void()> FHandler;
};

}  // namespace

// Client is the size of the central widget, not of the whole window, so that widget must be set
// before this call. Call it before showing the window too: changing the flags hides a visible one.
void MakeFixedWindow(QMainWindow* Window, QSize Client) {
  Window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  if (QWidget* Central = Window->centralWidget()) Central->setFixedSize(Client);
  // The layout holds the window at its size hint, which adds any menu bar or status bar to the
  // fixed central widget.
  Window->layout()->setSizeConstraint(QLayout::SetFixedSize);
  Window->installEventFilter(new TCentreOnFirstShow(Window));
}

// Filters add up: a second call for the same control keeps the first handler, and both run.
void OnExit(QWidget* Control, std::function<void()> Handler) {
  Control->installEventFilter(new TExitWatch(Control, std::move(Handler)));
}

// ---------------------------------------------------------------------------
// File dialogs

std::function<bool(TFileDialog&)> TFileDialog::Hook;

// Filter holds pairs of description and patterns, all separated by bars; a last part without a
// partner is dropped. "Texts|*.Txt" becomes "Texts (*.Txt *.txt *.TXT)", the added forms serving
// file systems where case matters.
QStringList TFileDialog::QtFilters() const {
  QStringList Out;
  const QStringList Parts = Filter.split(QLatin1Char('|'));
  for (qsizetype I = 0; I + 1 < Parts.size(); I += 2) {
    QStringList Patterns;
    for (const QString& Pattern : Parts[I + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      for (const QString& Form : {Pattern.trimmed(), Pattern.trimmed().toLower(), Pattern.trimmed().toUpper()})
        if (!Patterns.contains(Form)) Patterns << Form;
    }
    Out << QStringLiteral("%1 (%2)").arg(Parts[I], Patterns.join(QLatin1Char(' ')));
  }
  return Out;
}

// Returns true only when a file was chosen. A cancelled dialog leaves FileName alone but still
// updates FilterIndex. When Hook is set, it answers instead and no dialog is made.
bool TFileDialog::Execute(QWidget* Parent) {
  if (Hook) return Hook(*this);
  QFileDialog Dialog(Parent, Title);
  Dialog.setObjectName(Kind == Open ? QStringLiteral("OpenDialog") : QStringLiteral("SaveDialog"));
  // The note below is added to the dialog's own grid layout, which a native dialog would not show.
  Dialog.setOption(QFileDialog::DontUseNativeDialog);
  Dialog.setAcceptMode(Kind == Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  Dialog.setFileMode(QFileDialog::AnyFile);
  if (Kind == Save && !OverwritePrompt) Dialog.setOption(QFileDialog::DontConfirmOverwrite);
  const QStringList Filters = QtFilters();
  if (!Filters.isEmpty()) Dialog.setNameFilters(Filters);
  // FilterIndex counts from 0, and the first filter is selected by default, so only later ones
  // need selecting.
  if (FilterIndex > 0 && FilterIndex < Filters.size()) Dialog.selectNameFilter(Filters[FilterIndex]);
  if (!DefaultExt.isEmpty()) Dialog.setDefaultSuffix(DefaultExt);
  if (!FileName.isEmpty()) Dialog.selectFile(FileName);
  if (!Note.isEmpty()) {
    if (auto* Grid = qobject_cast<QGridLayout*>(Dialog.layout())) {
      auto* Label = new QLabel(Note, &Dialog);
      Label->setObjectName(QStringLiteral("Note"));
      Label->setWordWrap(true);
      Grid->addWidget(Label, Grid->rowCount(), 0, 1, -1);
    }
  }
  const bool Chosen = Dialog.exec() == QDialog::Accepted && !Dialog.selectedFiles().isEmpty();
  // indexOf gives -1 for a filter not in the list; this becomes 0, the first filter.
  FilterIndex = std::max(0, static_cast<int>(Filters.indexOf(Dialog.selectedNameFilter())));
  // The window that asked has the keyboard again, also where no window
  // manager gives it back.
  if (Parent) Parent->window()->activateWindow();
  if (!Chosen) return false;
  FileName = Dialog.selectedFiles().constFirst();
  return true;
}

}  // namespace kvx
