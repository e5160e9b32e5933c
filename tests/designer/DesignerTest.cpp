// The navigator bar in forms: what the Designer plugin offers, a form loaded
// through QUiLoader with the plugin, the same form compiled by uic, and the
// animal browser's form.  Runs on the offscreen platform.
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUiLoader>
#include <QtTest>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <memory>

#include "KVX.h"
#include "KVXNavigator.h"
#include "ui_NavigatorForm.h"

using namespace kvx;

namespace {

// What a bar shows: its geometry, and each button's visibility, place and hints.
QStringList Looks(const TKVXNavigator& Nav) {
  QStringList L;
  QDebug(&L.emplace_back()) << Nav.geometry() << Nav.focusPolicy();
  for (int I = nbFirst; I <= nbLast; ++I) {
    const TNavButton* B = Nav.Button(TNavigateBtn(I));
    QDebug(&L.emplace_back()) << B->isHidden() << B->geometry() << B->toolTip() << B->statusTip();
  }
  return L;
}

std::unique_ptr<QWidget> LoadForm(QUiLoader& Loader, const QString& Path) {
  QFile File(Path);
  if (!File.open(QIODevice::ReadOnly)) return nullptr;
  std::unique_ptr<QWidget> Form(Loader.load(&File));
  if (!Form) qWarning("%s: %s", qPrintable(Path), qPrintable(Loader.errorString()));
  return Form;
}

// A loader that finds its custom widgets in the build's plugin folder only.
struct Loader : QUiLoader {
  Loader() {
    clearPluginPaths();
    addPluginPath(PLUGIN_DIR);
  }
};

}  // namespace

class DesignerTest : public QObject {
  Q_OBJECT

private slots:
  void ThePluginOffersTheBar();
  void AFormThroughUiLoaderSteppingAStore();
  void TheSameFormCompiledByUic();
  void TheAnimalFormHoldsTheBarItself();
  void AFormsUnknownAlignIsRefused();
};

void DesignerTest::ThePluginOffersTheBar() {
  QPluginLoader Plugin(PLUGIN_FILE);
  auto* Collection = qobject_cast<QDesignerCustomWidgetCollectionInterface*>(Plugin.instance());
  QVERIFY2(Collection, qPrintable(Plugin.errorString()));
  const auto Widgets = Collection->customWidgets();
  QCOMPARE(Widgets.size(), 1);
  QDesignerCustomWidgetInterface* Bar = Widgets[0];
  QCOMPARE(Bar->name(), QString("kvx::TKVXNavigator"));
  QCOMPARE(Bar->group(), QString("KVX"));
  QCOMPARE(Bar->includeFile(), QString("KVXNavigator.h"));
  QVERIFY(!Bar->isContainer());
  QVERIFY(!Bar->toolTip().isEmpty() && !Bar->whatsThis().isEmpty());
  QVERIFY(!Bar->icon().pixmap(22, 22).isNull());

  // A bar made for a form is not in the designing state: its clicks fire OnClick.
  std::unique_ptr<QWidget> Made(Bar->createWidget(nullptr));
  auto* Nav = qobject_cast<TKVXNavigator*>(Made.get());
  QVERIFY(Nav);
  QVERIFY(!Nav->Designing());

  // What Designer places: the bar's own size and all four buttons.
  Loader L;
  QByteArray Xml = Bar->domXml().toUtf8();
  QBuffer Buffer(&Xml);
  std::unique_ptr<QWidget> Placed(L.load(&Buffer));
  Nav = qobject_cast<TKVXNavigator*>(Placed.get());
  QVERIFY2(Nav, qPrintable(L.errorString()));
  QCOMPARE(Nav->size(), QSize(121, 25));
  QCOMPARE(Nav->VisibleButtons(), AllButtons);
  TKVXNavigator Fresh;
  QCOMPARE(Looks(*Nav), Looks(Fresh));
}

// NavigatorForm.ui: a bar of 217 x 18 with previous, next and last, three
// hint lines and TabStop on.
void DesignerTest::AFormThroughUiLoaderSteppingAStore() {
  Loader L;
  QVERIFY(L.availableWidgets().contains("kvx::TKVXNavigator"));
  std::unique_ptr<QWidget> Form = LoadForm(L, NAVIGATOR_FORM);
  QVERIFY(Form);
  auto* Nav = Form->findChild<TKVXNavigator*>("KVXNavigator1");
  QVERIFY(Nav);

  QCOMPARE(Nav->VisibleButtons(), TButtonSet(ButtonBit(nbPrev) | ButtonBit(nbNext) | ButtonBit(nbLast)));
  QVERIFY(Nav->Button(nbFirst)->isHidden());
  QCOMPARE(Nav->geometry(), QRect(16, 8, 217, 18));
  QCOMPARE(Nav->ButtonWidth(), int16_t(73));
  QCOMPARE(Nav->Button(nbPrev)->geometry(), QRect(0, 0, 73, 18));
  QCOMPARE(Nav->Button(nbLast)->geometry(), QRect(144, 0, 73, 18));
  QCOMPARE(Nav->Button(nbFirst)->toolTip(), QString("First"));  // hidden buttons take their lines too
  QCOMPARE(Nav->Button(nbPrev)->toolTip(), QString("Previous"));
  QCOMPARE(Nav->Button(nbPrev)->statusTip(), QString("Shows the previous item"));
  QCOMPARE(Nav->Button(nbNext)->toolTip(), QString());
  QCOMPARE(Nav->Button(nbLast)->statusTip(), QString("Shows the last item"));
  QVERIFY(Nav->TabStop());
  QCOMPARE(Nav->focusPolicy(), Qt::TabFocus);
  // The empty set of buttons, which a form keeps under the name nbNone.
  auto* Empty = Form->findChild<TKVXNavigator*>("EmptyBar");
  QVERIFY(Empty);
  QCOMPARE(Empty->VisibleButtons(), TButtonSet(0));
  for (int I = nbFirst; I <= nbLast; ++I) QVERIFY(Empty->Button(TNavigateBtn(I))->isHidden());

  QTemporaryDir Dir;
  TKVX Store;
  Store.SetFileName(QDir(Dir.path()).filePath("items").toStdString());
  QVERIFY(!Store.FileName().empty());
  for (const char* Key : {"Ant", "Bee", "Cat", "Dog"}) Store.Add(Key, 3, Key);
  Store.First();
  QStringList Clicks;
  Nav->SetKVX(&Store);
  Nav->OnClick = [&](TObject* Sender, TNavigateBtn Button) {
    QCOMPARE(Sender, static_cast<TObject*>(Nav));
    Clicks << QString::fromStdString(Store.Key()) + "/" + QString::number(Button);
  };
  Form->show();
  QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
  QTest::mouseClick(Nav->Button(nbNext), Qt::LeftButton);
  QTest::mouseClick(Nav->Button(nbNext), Qt::LeftButton);
  QTest::mouseClick(Nav->Button(nbPrev), Qt::LeftButton);
  QTest::mouseClick(Nav->Button(nbLast), Qt::LeftButton);
  QCOMPARE(Clicks, (QStringList{"Bee/2", "Cat/2", "Bee/1", "Dog/3"}));
  // The keyboard too: from the last button two to the left is previous.
  QTest::keyClick(Nav, Qt::Key_Left);
  QTest::keyClick(Nav, Qt::Key_Left);
  QTest::keyClick(Nav, Qt::Key_Space);
  QCOMPARE(Clicks.last(), QString("Cat/1"));
}

// uic makes the same bar of the form: it calls the properties' setters.
void DesignerTest::TheSameFormCompiledByUic() {
  QWidget Compiled;
  Ui::NavigatorForm Form;
  Form.setupUi(&Compiled);
  Loader L;
  std::unique_ptr<QWidget> Loaded = LoadForm(L, NAVIGATOR_FORM);
  QVERIFY(Loaded);
  auto* ByLoader = Loaded->findChild<TKVXNavigator*>("KVXNavigator1");
  QVERIFY(ByLoader);
  QCOMPARE(Looks(*Form.KVXNavigator1), Looks(*ByLoader));
  QCOMPARE(Form.KVXNavigator1->hints(), ByLoader->hints());
  QCOMPARE(Looks(*Form.EmptyBar), Looks(*Loaded->findChild<TKVXNavigator*>("EmptyBar")));
  QCOMPARE(Form.EmptyBar->VisibleButtons(), TButtonSet(0));
}

// The browser's form holds the bar itself, with the properties of its form
// table: 217 x 18 at 16, 8, all four buttons, no hint lines, TabStop off.
void DesignerTest::TheAnimalFormHoldsTheBarItself() {
  Loader L;
  std::unique_ptr<QWidget> Form = LoadForm(L, ANIMAL_FORM);
  QVERIFY(Form);
  auto* Nav = Form->findChild<TKVXNavigator*>("KVXNavigator1");
  QVERIFY(Nav);
  Form->show();
  QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
  QCOMPARE(Nav->parentWidget()->objectName(), QString("Panel3"));
  QCOMPARE(Nav->geometry(), QRect(16, 8, 217, 18));
  QCOMPARE(Nav->VisibleButtons(), AllButtons);
  QCOMPARE(Nav->Hints().Count(), 0);
  QVERIFY(!Nav->TabStop());
  QCOMPARE(Nav->ButtonWidth(), int16_t(55));
}

QTEST_MAIN(DesignerTest)
// A form whose bar names an alignment the enumeration lacks, or gives a
// number: QUiLoader passes both on, and the bar refuses them with a warning,
// staying where the form put it.
void DesignerTest::AFormsUnknownAlignIsRefused() {
  for (const char* Value : {"<enum>kvx::TNavigatorTypes::alMiddle</enum>", "<number>99</number>"}) {
    QByteArray Xml = QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0"><class>F</class><widget class="QWidget" name="F">
 <property name="geometry"><rect><x>0</x><y>0</y><width>300</width><height>120</height></rect></property>
 <widget class="kvx::TKVXNavigator" name="Bar">
  <property name="geometry"><rect><x>16</x><y>8</y><width>217</width><height>18</height></rect></property>
  <property name="Align">)") +
                     Value + R"(</property>
 </widget></widget></ui>)";
    QBuffer Buffer(&Xml);
    Loader L;
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Bar: Align -?[0-9]+ is not an alignment .*; it stays alNone$"));
    std::unique_ptr<QWidget> Form(L.load(&Buffer));
    QVERIFY2(Form, qPrintable(L.errorString()));
    auto* Nav = Form->findChild<TKVXNavigator*>("Bar");
    QVERIFY(Nav);
    QCOMPARE(Nav->Align(), alNone);
    QCOMPARE(Nav->geometry(), QRect(16, 8, 217, 18));
  }
}

#include "DesignerTest.moc"
