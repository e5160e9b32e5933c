// The navigator bar in Qt Designer's widget box, and in forms that QUiLoader
// builds at run time: Designer's custom widget interfaces for
// kvx::TKVXNavigator, in a collection so that more of our widgets can join.
#pragma once

#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

namespace kvx {

class TKVXNavigatorWidget : public QObject, public QDesignerCustomWidgetInterface {
  Q_OBJECT
  Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
  explicit TKVXNavigatorWidget(QObject* Parent = nullptr);

  QString name() const override;
  QString group() const override;
  QString toolTip() const override;
  QString whatsThis() const override;
  QString includeFile() const override;
  QIcon icon() const override;
  bool isContainer() const override;
  QString domXml() const override;
  // A bar made for Designer's form editor is in its designing state (its
  // clicks fire no OnClick); one made for QUiLoader is not.
  QWidget* createWidget(QWidget* Parent) override;
  bool isInitialized() const override;
  void initialize(QDesignerFormEditorInterface* Core) override;

private:
  bool FInDesigner = false;
};

class TKVXDesignerPlugin : public QObject, public QDesignerCustomWidgetCollectionInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface")
  Q_INTERFACES(QDesignerCustomWidgetCollectionInterface)

public:
  explicit TKVXDesignerPlugin(QObject* Parent = nullptr);
  QList<QDesignerCustomWidgetInterface*> customWidgets() const override;

private:
  QList<QDesignerCustomWidgetInterface*> FWidgets;
};

}  // namespace kvx
