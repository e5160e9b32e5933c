// The focus always visible: a ring round controls whose style shows no focus.
//
// Roles for the accessibility layer where a widget's class says the wrong
// thing: a frame used as a panel is a panel (or a tool bar), not a window
// frame; a label that carries the current hint is a status bar; the help
// window is a dialog.  The widget keeps its own class and look.
#include "KVXGui.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QFocusFrame>
#include <QLabel>
#include <QPointer>
#include <QVariant>

namespace kvx {

namespace {

constexpr const char* RoleProperty = "kvxAccessibleRole";

// A widget with the role it was given.  A label's name is its text unless
// it has a name of its own, as for any label: the status line's name is the
// hint it shows, and a change of it reaches the screen reader as a change of
// name (which the label reports itself).
class TRoleAccessible : public QAccessibleWidget {
public:
  TRoleAccessible(QWidget* Widget, QAccessible::Role Role) : QAccessibleWidget(Widget, Role) {}

  QString text(QAccessible::Text T) const override {
    if (T == QAccessible::Name && widget()->accessibleName().isEmpty())
      if (auto* Label = qobject_cast<QLabel*>(widget())) return Label->text();
    return QAccessibleWidget::text(T);
  }
};

QAccessibleInterface* RoleFactory(const QString&, QObject* Object) {
  if (!Object || !Object->isWidgetType()) return nullptr;
  const QVariant Role = Object->property(RoleProperty);
  if (!Role.isValid()) return nullptr;
  return new TRoleAccessible(static_cast<QWidget*>(Object), static_cast<QAccessible::Role>(Role.toInt()));
}

// Shows a focus frame round its control while the control has the focus.
class TFocusRingWatch : public QObject {
public:
  explicit TFocusRingWatch(QWidget* Control) : QObject(Control), FControl(Control) {}

  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::FocusIn) {
      if (!FRing) {
        FRing = new QFocusFrame(FControl);  // goes to the control's parent, and with it
        QPalette Palette = FRing->palette();
        Palette.setColor(QPalette::WindowText, Palette.color(QPalette::Highlight));
        FRing->setPalette(Palette);
      }
      FRing->setWidget(FControl);
      FRing->show();
    } else if (Event->type() == QEvent::FocusOut && FRing) {
      FRing->setWidget(nullptr);
      FRing->hide();
    }
    return false;
  }

private:
  QWidget* FControl;
  QPointer<QFocusFrame> FRing;
};

}  // namespace

void ShowFocusRing(QWidget* Control) { Control->installEventFilter(new TFocusRingWatch(Control)); }

void SetAccessibleRole(QWidget* Control, QAccessible::Role Role) {
  // Factories installed later are asked first, before Qt's own.
  static const bool Installed = [] {
    QAccessible::installFactory(RoleFactory);
    return true;
  }();
  (void)Installed;
  Control->setProperty(RoleProperty, static_cast<int>(Role));
  // An interface made already (setting a name makes one) is made again,
  // with the role.
  if (QAccessibleInterface* Made = QAccessible::queryAccessibleInterface(Control); Made && Made->role() != Role)
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(Made));
}

}  // namespace kvx
