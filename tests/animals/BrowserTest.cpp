// The animal browser's window, driven offscreen: what it shows as the
// navigator steps a store, how it treats stores that are missing or cut
// short, items that do not fit the animal record, and its temporary files.
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextStream>
#include <QToolButton>
#include <QtTest>
#include <cstdlib>
#include <memory>
#include <vector>

#include "AnimalRecord.h"
#include "Beastwin.h"
#include "KVXGui.h"
#include "KVXNavigator.h"
#include "StorePlace.h"
#include "Windows1252.h"

using namespace kvx;

namespace {

using Bytes = std::vector<uint8_t>;

// A complete bitmap file of a small picture in one colour.
Bytes Bitmap(QColor Colour, QSize Size = QSize(20, 10)) {
  QImage Picture(Size, QImage::Format_Indexed8);
  Picture.setColorTable({Colour.rgb()});
  Picture.fill(0);
  QByteArray Data;
  QBuffer Out(&Data);
  Out.open(QIODevice::WriteOnly);
  Picture.save(&Out, "BMP");
  return Bytes(Data.begin(), Data.end());
}

// A bitmap file's headers declaring Width x Height pixels of Bits bits,
// without a colour table, padded to Total bytes with a pattern for pixels.
Bytes DeclaredBitmap(int32_t Width, int32_t Height, uint16_t Bits, size_t Total) {
  Bytes B(Total, 0x55);
  auto Put = [&](size_t At, uint32_t Value, int Count) {
    for (int I = 0; I < Count; ++I) B[At + I] = uint8_t(Value >> (8 * I));
  };
  B[0] = 'B';
  B[1] = 'M';
  Put(2, uint32_t(Total), 4);
  Put(6, 0, 4);
  Put(10, 54, 4);  // the pixels follow the headers
  Put(14, 40, 4);
  Put(18, uint32_t(Width), 4);
  Put(22, uint32_t(Height), 4);
  Put(26, 1, 2);
  Put(28, Bits, 2);
  for (size_t At = 30; At < 54; ++At) B[At] = 0;  // no compression, default colours
  return B;
}

// A complete GIF file of a 4 x 4 red picture.
const Bytes Gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x04, 0x00, 0x04, 0x00, 0xf0, 0x00, 0x00, 0xff, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
                   0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x02, 0x04, 0x84, 0x8f, 0x09, 0x05, 0x00, 0x3b};

struct TItem {
  std::string Key;
  Bytes Data;
};

// The Windows-1252 form of a UTF-8 text of this file.
std::string Stored(const std::string& Utf8) {
  std::string Out, Problem;
  if (!Windows1252::FromUtf8(Utf8, Out, Problem)) throw std::invalid_argument(Problem);
  return Out;
}

TItem Animal(const std::string& Name, const std::string& Size, const std::string& Weight, const std::string& Found,
             const Bytes& Picture) {
  return {Stored(Name), AnimalRecord::Pack({Stored(Name), Stored(Size), Stored(Weight), Stored(Found)}, Picture)};
}

void MakeStore(const QString& Base, const std::vector<TItem>& Items) {
  TKVX Store;
  Store.SetFileName(Base.toStdString());
  QVERIFY(!Store.FileName().empty());
  for (const TItem& I : Items) Store.Add(I.Data.data(), static_cast<uint16_t>(I.Data.size()), I.Key);
  Store.SetFileName("");
}

QColor ColourOf(const QLabel* Image) {
  const QPixmap Shown = Image->pixmap();
  if (Shown.isNull()) return QColor();
  return Shown.toImage().pixelColor(0, 0);
}

}  // namespace

class BrowserTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> FFolder, FTemp;
  QString FOldFolder;
  QStringList FMessages;
  std::vector<std::string> FWritten;  // temporary files, as written
  std::vector<qint64> FWrittenSizes;

  std::unique_ptr<TForm1> Open() {
    auto Window = std::make_unique<TForm1>();
    Window->show();
    Window->activateWindow();
    if (!QTest::qWaitForWindowActive(Window.get())) qWarning("the window did not become active");
    return Window;
  }
  static QLineEdit* Edit(TForm1& W, int N) { return W.findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(N)); }
  static QLabel* Image(TForm1& W) { return W.findChild<QLabel*>(QStringLiteral("Image1")); }
  static QStringList Texts(TForm1& W) {
    return {Edit(W, 1)->text(), Edit(W, 2)->text(), Edit(W, 3)->text(), Edit(W, 4)->text()};
  }
  static void Click(TForm1& W, TNavigateBtn Button) {
    QTest::mouseClick(W.KVXNavigator1()->Button(Button), Qt::LeftButton);
  }
  QStringList LeftInTemp() const {
    return QDir(FTemp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }

private slots:
  void init() {
    FFolder = std::make_unique<QTemporaryDir>();
    FTemp = std::make_unique<QTemporaryDir>();
    FOldFolder = QDir::currentPath();
    QDir::setCurrent(FFolder->path());
    qputenv("TMPDIR", FTemp->path().toLocal8Bit());
    FMessages.clear();
    FWritten.clear();
    FWrittenSizes.clear();
    kvx::TApplication::MessageHook = [this](const kvx::TApplication::TMessage& M) {
      FMessages << M.Text;
      return QMessageBox::Ok;
    };
    TForm1::OnPictureWritten = [this](const std::string& Path) {
      FWritten.push_back(Path);
      struct stat Info {};
      QCOMPARE(::stat(Path.c_str(), &Info), 0);
      QCOMPARE(Info.st_mode & 0777, 0600u);  // the owner's alone
      FWrittenSizes.push_back(Info.st_size);
    };
  }
  void cleanup() {
    TForm1::OnPictureWritten = nullptr;
    kvx::TApplication::MessageHook = nullptr;
    QDir::setCurrent(FOldFolder);
    qunsetenv("TMPDIR");
    FFolder.reset();
    FTemp.reset();
  }

  // The first animal is in place when the window opens; each step of the
  // navigator shows the next one's texts and picture; past the last one
  // nothing changes; no temporary file is left behind.
  void stepsThroughEveryAnimal() {
    MakeStore("kvxdemo2", {Animal("Camel", "3", "½t", "Central Asia", Bitmap(Qt::yellow)),
                           Animal("Antelope", "2", "50", "Africa", Bitmap(Qt::red)),
                           Animal("Bear", "2", "¼t", "Europe", Bitmap(Qt::green))});
    auto W = Open();
    QCOMPARE(Texts(*W), QStringList({"Antelope", "2", "50", "Africa"}));
    QCOMPARE(ColourOf(Image(*W)), QColor(Qt::red));
    QCOMPARE(Image(*W)->pixmap().size(), QSize(20, 10));

    Click(*W, nbNext);
    QCOMPARE(Texts(*W), QStringList({"Bear", "2", QString::fromUtf8("¼t"), "Europe"}));
    QCOMPARE(ColourOf(Image(*W)), QColor(Qt::green));
    Click(*W, nbNext);
    QCOMPARE(Texts(*W), QStringList({"Camel", "3", QString::fromUtf8("½t"), "Central Asia"}));
    QCOMPARE(ColourOf(Image(*W)), QColor(Qt::yellow));
    Click(*W, nbNext);  // past the end: the store warns, the window stays
    QCOMPARE(Edit(*W, 1)->text(), QString("Camel"));
    QCOMPARE(FWritten.size(), size_t(3));

    Click(*W, nbFirst);
    QCOMPARE(Edit(*W, 1)->text(), QString("Antelope"));
    Click(*W, nbLast);
    QCOMPARE(Edit(*W, 1)->text(), QString("Camel"));
    Click(*W, nbPrev);
    QCOMPARE(Edit(*W, 1)->text(), QString("Bear"));
    QVERIFY(FMessages.isEmpty());
    QCOMPARE(LeftInTemp(), QStringList());
    for (const std::string& Path : FWritten) {
      const QFileInfo Info(QString::fromStdString(Path));
      QCOMPARE(Info.absolutePath(), QFileInfo(FTemp->path()).absoluteFilePath());
      QVERIFY2(Info.fileName().startsWith("KVX") && Info.fileName().endsWith(".bmp"), Path.c_str());
    }
    QVERIFY(FWritten[0] != FWritten[1]);
  }

  // The first button at the first animal shows it again.
  void firstAtFirstShowsItAgain() {
    MakeStore("kvxdemo2", {Animal("Ant", "", "", "", Bitmap(Qt::red)), Animal("Bee", "", "", "", Bitmap(Qt::blue))});
    auto W = Open();
    Edit(*W, 1)->setText("changed");
    Image(*W)->clear();
    Click(*W, nbFirst);
    QCOMPARE(Edit(*W, 1)->text(), QString("Ant"));
    QCOMPARE(ColourOf(Image(*W)), QColor(Qt::red));
    QCOMPARE(FWritten.size(), size_t(2));
  }

  // With neither file, the store makes an empty pair and the window opens
  // with empty fields; the navigator's buttons do nothing.
  void emptyFolderMakesEmptyStore() {
    auto W = Open();
    QVERIFY(QFile::exists("kvxdemo2.KVX"));
    QVERIFY(QFile::exists("kvxdemo2.KVI"));
    QCOMPARE(W->KVX1()->Count(), int16_t(0));
    QCOMPARE(Texts(*W), QStringList({"", "", "", ""}));
    QVERIFY(Image(*W)->pixmap().isNull());
    for (TNavigateBtn B : {nbFirst, nbPrev, nbNext, nbLast}) Click(*W, B);
    QCOMPARE(Texts(*W), QStringList({"", "", "", ""}));
    QVERIFY(FMessages.isEmpty());
  }

  // A pair with one file missing cannot be opened: the window is empty and
  // says nothing, and the missing file is not made.
  void pairWithOneFileLeavesWindowEmpty_data() {
    QTest::addColumn<QString>("Present");
    QTest::addColumn<QString>("Missing");
    QTest::newRow("data file only") << "kvxdemo2.KVX"
                                    << "kvxdemo2.KVI";
    QTest::newRow("index only") << "kvxdemo2.KVI"
                                << "kvxdemo2.KVX";
  }
  void pairWithOneFileLeavesWindowEmpty() {
    QFETCH(QString, Present);
    QFETCH(QString, Missing);
    MakeStore("kvxdemo2", {Animal("Ant", "1", "1", "Here", Bitmap(Qt::red))});
    QVERIFY(QFile::remove(Missing));
    auto W = Open();
    QVERIFY(W->KVX1()->FileName().empty());
    QCOMPARE(Texts(*W), QStringList({"", "", "", ""}));
    QVERIFY(Image(*W)->pixmap().isNull());
    Click(*W, nbNext);
    QCOMPARE(Texts(*W), QStringList({"", "", "", ""}));
    QVERIFY(FMessages.isEmpty());
    QVERIFY(!QFile::exists(Missing));
    QVERIFY(QFile::exists(Present));
  }

  // The picture part of an item of 38 + n bytes goes to the temporary file
  // whole: n bytes, no more, no less.
  void pictureFileHoldsThePictureBytes_data() {
    QTest::addColumn<int>("N");
    QTest::newRow("one byte") << 1;
    QTest::newRow("a small bitmap") << int(Bitmap(Qt::red).size());
    QTest::newRow("the largest picture") << int(AnimalRecord::MaxPictureSize);
  }
  void pictureFileHoldsThePictureBytes() {
    QFETCH(int, N);
    Bytes Picture = Bitmap(Qt::red);
    Picture.resize(size_t(N), 0x5A);
    MakeStore("kvxdemo2", {Animal("Ant", "1", "2", "Here", Picture)});
    auto W = Open();
    QCOMPARE(FWrittenSizes, std::vector<qint64>({qint64(N)}));
    QCOMPARE(Edit(*W, 1)->text(), QString("Ant"));
    QCOMPARE(LeftInTemp(), QStringList());
  }

  // Items that do not fit the record: the texts that are there, no picture,
  // no temporary file, no message, and nothing read or written outside the
  // buffer (the sanitizer build checks that).
  void itemsOutsideTheRecord_data() {
    QTest::addColumn<int>("Size");
    QTest::addColumn<QStringList>("Shown");
    // Slots: name at 0 ("Tapir", 6 bytes), size at 11, weight at 14, found at 17.
    QTest::newRow("empty item") << 0 << QStringList({"", "", "", ""});
    QTest::newRow("part of the name") << 3 << QStringList({"Ta", "", "", ""});
    QTest::newRow("name and part of the size") << 13 << QStringList({"Tapir", "1", "", ""});
    QTest::newRow("part of where found") << 25 << QStringList({"Tapir", "12", "34", "South A"});
    QTest::newRow("no picture part") << 37 << QStringList({"Tapir", "12", "34", "South America"});
    QTest::newRow("one byte too large") << int(AnimalRecord::MaxRecordSize + 1)
                                        << QStringList({"Tapir", "12", "34", "South America"});
    QTest::newRow("largest item") << 65535 << QStringList({"Tapir", "12", "34", "South America"});
  }
  void itemsOutsideTheRecord() {
    QFETCH(int, Size);
    QFETCH(QStringList, Shown);
    Bytes Item = AnimalRecord::Pack({"Tapir", "12", "34", "South America"}, Bitmap(Qt::red));
    Item.resize(size_t(Size), 0x42);
    MakeStore("kvxdemo2", {{"Tapir", Item}});
    auto W = Open();
    QCOMPARE(W->KVX1()->ItemSize(), uint16_t(Size));
    QCOMPARE(Texts(*W), Shown);
    QVERIFY(Image(*W)->pixmap().isNull());
    QVERIFY(FWritten.empty());
    QVERIFY(FMessages.isEmpty());
  }

  // A text slot is read up to its length byte only, and never past the slot.
  void textSlotsReadTheirLengthOnly() {
    Bytes Item = AnimalRecord::Pack({"Lynx", "1", "20", "Europe"}, Bitmap(Qt::red));
    std::fill(Item.begin() + 5, Item.begin() + 11, uint8_t('#'));  // the name slot's unused bytes
    Item[AnimalRecord::FoundOffset] = 200;                         // longer than its slot
    MakeStore("kvxdemo2", {{"Lynx", Item}});
    auto W = Open();
    QCOMPARE(Edit(*W, 1)->text(), QString("Lynx"));
    QCOMPARE(Edit(*W, 4)->text().size(), 20);
    QVERIFY(Edit(*W, 4)->text().startsWith("Europe"));
  }

  // A picture that cannot be shown: its message in the error box, the texts
  // of the animal shown, no picture (not the previous animal's), and no
  // temporary file left.
  void pictureThatCannotBeLoaded() {
    Bytes Broken = Bitmap(Qt::blue);
    Broken.resize(30);
    MakeStore("kvxdemo2", {Animal("Ant", "1", "2", "Here", Bitmap(Qt::red)), Animal("Bee", "3", "4", "There", Broken)});
    auto W = Open();
    QCOMPARE(ColourOf(Image(*W)), QColor(Qt::red));
    Click(*W, nbNext);
    QCOMPARE(FMessages.size(), 1);
    QVERIFY2(FMessages[0].contains("Bee") && FMessages[0].contains("not a valid bitmap"), qPrintable(FMessages[0]));
    QCOMPARE(Texts(*W), QStringList({"Bee", "3", "4", "There"}));
    QVERIFY(Image(*W)->pixmap().isNull());
    QCOMPARE(LeftInTemp(), QStringList());
  }

  // Pictures made to harm: another format than BMP, whatever decoder Qt has
  // for it, and a header that declares more pixels than a picture of a
  // record has (a 39 KB item of 5790 x 5790 one-bit pixels), are refused
  // before anything is decoded; each shows its message and no picture.
  void craftedPicturesAreRefused_data() {
    QTest::addColumn<QByteArray>("Picture");
    QTest::addColumn<QString>("Why");
    auto Row = [](const char* Name, const Bytes& B, const char* Why) {
      QTest::newRow(Name) << QByteArray(reinterpret_cast<const char*>(B.data()), qsizetype(B.size())) << Why;
    };
    Row("a GIF file", Gif, "its headers are cut short or not those of a BMP file");
    Row("5790 x 5790 one-bit pixels", DeclaredBitmap(5790, 5790, 1, 39000), "5790 x 5790 pixels");
    Row("too wide", DeclaredBitmap(4097, 1, 24, 20000), "4097 x 1 pixels");
    Row("too high", DeclaredBitmap(1, 4097, 8, 20000), "1 x 4097 pixels");
  }
  void craftedPicturesAreRefused() {
    QFETCH(QByteArray, Picture);
    QFETCH(QString, Why);
    MakeStore("kvxdemo2", {Animal("Ant", "1", "2", "Here", Bitmap(Qt::red)),
                           Animal("Bee", "3", "4", "There", Bytes(Picture.begin(), Picture.end()))});
    auto W = Open();
    Click(*W, nbNext);
    QCOMPARE(FMessages.size(), 1);
    QVERIFY2(FMessages[0].startsWith("The picture of Bee is not a valid bitmap") && FMessages[0].contains(Why),
             qPrintable(FMessages[0]));
    QCOMPARE(Texts(*W), QStringList({"Bee", "3", "4", "There"}));
    QVERIFY(Image(*W)->pixmap().isNull());
    QCOMPARE(LeftInTemp(), QStringList());
  }

  // A picture larger than the box is kept only as far as the box shows it,
  // from its top-left corner and unscaled.
  void largePicturesKeepWhatTheBoxShows() {
    QImage Picture(4096, 40, QImage::Format_Mono);
    Picture.setColorTable({QColor(Qt::white).rgb(), QColor(Qt::black).rgb()});
    Picture.fill(0);
    for (int Y = 0; Y < 40; ++Y) Picture.setPixel(0, Y, 1);  // a black line down the left edge
    QByteArray Data;
    QBuffer Out(&Data);
    Out.open(QIODevice::WriteOnly);
    QVERIFY(Picture.save(&Out, "BMP"));
    QVERIFY(size_t(Data.size()) <= AnimalRecord::MaxPictureSize);
    MakeStore("kvxdemo2", {Animal("Eel", "1", "2", "Sea", Bytes(Data.begin(), Data.end()))});
    auto W = Open();
    QVERIFY(FMessages.isEmpty());
    const QPixmap Shown = Image(*W)->pixmap();
    QCOMPARE(Shown.size(), QSize(169, 40));
    QCOMPARE(Shown.toImage().pixelColor(0, 20), QColor(Qt::black));
    QCOMPARE(Shown.toImage().pixelColor(1, 20), QColor(Qt::white));
  }

  // No place for temporary files: a clear message, and the texts stay.
  void noTemporaryFolder() {
    MakeStore("kvxdemo2", {Animal("Ant", "1", "2", "Here", Bitmap(Qt::red))});
    const QString Gone = FTemp->path() + "/gone";
    qputenv("TMPDIR", Gone.toLocal8Bit());
    auto W = Open();
    QCOMPARE(FMessages.size(), 1);
    QVERIFY2(FMessages[0].contains("temporary file") && FMessages[0].contains(Gone), qPrintable(FMessages[0]));
    QCOMPARE(Edit(*W, 1)->text(), QString("Ant"));
    QVERIFY(Image(*W)->pixmap().isNull());
  }

  // Started in a folder without the store, an installed browser shows the
  // user's copy; when that copy cannot be made, a temporary one, or none;
  // it never makes a store in the folder it was started in.
  void whereTheStoreIsShownFrom() {
    QTemporaryDir Install, Home;
    const QString Shipped = Install.filePath("kvxdemo2");
    MakeStore(Shipped, {Animal("Ant", "1", "2", "Here", Bitmap(Qt::red))});
    const QString Here = FFolder->path();
    auto Same = [](const QString& A, const QString& B) {
      QFile FA(A), FB(B);
      return FA.open(QIODevice::ReadOnly) && FB.open(QIODevice::ReadOnly) && FA.readAll() == FB.readAll();
    };
    auto Empty = [](const QString& Folder) {
      return QDir(Folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };

    // The user's folder, made and filled on the first start.
    const QString User = Home.filePath("data/kvx");
    StorePlace::TPlace Place = StorePlace::Choose(Here, Shipped, User);
    QCOMPARE(Place.Folder, User);
    QVERIFY(Place.Warning.isEmpty());
    for (const char* Ext : {".KVX", ".KVI"}) QVERIFY(Same(Shipped + Ext, User + "/kvxdemo2" + Ext));
    QVERIFY(Empty(Here));

    // A data folder that is a file: a temporary copy, which goes with the place.
    QFile NotAFolder(Home.filePath("file"));
    QVERIFY(NotAFolder.open(QIODevice::WriteOnly));
    NotAFolder.close();
    Place = StorePlace::Choose(Here, Shipped, NotAFolder.fileName() + "/kvx");
    QVERIFY2(Place.Warning.startsWith("The animal store cannot be copied to " + NotAFolder.fileName() + "/kvx") &&
                 Place.Warning.contains("a copy that goes when the browser ends"),
             qPrintable(Place.Warning));
    QCOMPARE(QFileInfo(Place.Folder).absolutePath(), QFileInfo(FTemp->path()).absoluteFilePath());
    QVERIFY(Same(Shipped + ".KVX", Place.Folder + "/kvxdemo2.KVX"));
    const QString Temporary = Place.Folder;
    Place = {};
    QVERIFY(!QFileInfo::exists(Temporary));
    QVERIFY(Empty(Here));

    // Not even a temporary copy: no store at all, and the window makes none.
    qputenv("TMPDIR", (FTemp->path() + "/gone").toLocal8Bit());
    Place = StorePlace::Choose(Here, Shipped, NotAFolder.fileName() + "/kvx");
    QVERIFY(Place.Folder.isEmpty());
    QVERIFY2(Place.Warning.contains("no animals are shown"), qPrintable(Place.Warning));
    {
      TForm1 W(nullptr, false);
      QVERIFY(W.KVX1()->FileName().empty());
      QCOMPARE(Texts(W), QStringList({"", "", "", ""}));
    }
    QVERIFY(Empty(Here));
    QVERIFY(FMessages.isEmpty());

    // A store here is shown from here.
    MakeStore("kvxdemo2", {});
    QCOMPARE(StorePlace::Choose(Here, Shipped, NotAFolder.fileName() + "/kvx").Folder, Here);
  }

  // The user's folder follows XDG_DATA_HOME when it is an absolute path.
  void userFolderFollowsAnAbsoluteXdgDataHome_data() {
    QTest::addColumn<QByteArray>("Value");
    QTest::addColumn<QString>("Folder");
    QTest::newRow("absolute") << QByteArray("/srv/data/") << "/srv/data/kvx";
    QTest::newRow("relative: ignored") << QByteArray("data") << "HOME/.local/share/kvx";
    QTest::newRow("empty") << QByteArray("") << "HOME/.local/share/kvx";
  }
  void userFolderFollowsAnAbsoluteXdgDataHome() {
    QFETCH(QByteArray, Value);
    QFETCH(QString, Folder);
    const QByteArray Old = qgetenv("XDG_DATA_HOME"), OldHome = qgetenv("HOME");
    qputenv("HOME", "/home/someone");
    qputenv("XDG_DATA_HOME", Value);
    const QString Got = StorePlace::UserFolder();
    qputenv("XDG_DATA_HOME", Old);
    qputenv("HOME", OldHome);
    QCOMPARE(Got, QString(Folder).replace("HOME", "/home/someone"));
  }

  // The window itself: its size, the focus at the start, the tab order,
  // the help button and the exit button.
  void windowControls() {
    MakeStore("kvxdemo2", {Animal("Ant", "1", "2", "Here", Bitmap(Qt::red))});
    auto W = Open();
    QCOMPARE(W->centralWidget()->size(), QSize(460, 257));
    QCOMPARE(W->minimumSize(), W->maximumSize());  // not resizable
    QCOMPARE(W->windowTitle(), QString("Animals"));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(W->KVXNavigator1()));
    QCOMPARE(W->KVXNavigator1()->Button(nbNext)->toolTip(), QString());
    QCOMPARE(W->findChild<QWidget*>("Panel3")->toolTip(), QString("Navigator"));

    Edit(*W, 1)->setFocus();
    QStringList Order;
    for (int I = 0; I < 6; ++I) {
      Order << QApplication::focusWidget()->objectName();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The navigator comes first in its panel, which comes before the edits.
    QCOMPARE(Order, QStringList({"Edit1", "Edit2", "Edit3", "Edit4", "BitBtn1", "KVXNavigator1"}));
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("Edit1"));

    kvx::Application()->SetHelpFile(HELP_FILE);
    QTest::mouseClick(W->findChild<QToolButton*>("SpeedButton1"), Qt::LeftButton);
    QVERIFY(FMessages.isEmpty());
    QVERIFY(kvx::Application()->HelpViewer() && kvx::Application()->HelpViewer()->isVisible());
    QVERIFY(kvx::Application()->HelpViewer()->Browser()->toPlainText().contains("Found in"));

    QTest::mouseClick(W->findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
    QVERIFY(!W->isVisible());
    QVERIFY(!kvx::Application()->HelpViewer()->isVisible());
  }

  // The shipped store: every animal of the table, in key order, each a
  // record whose picture is a complete 8-bit bitmap that fits the box; the
  // browser shows them all and leaves the store as it was.
  void shippedStore() {
    for (const char* Ext : {".KVX", ".KVI"})
      QVERIFY(QFile::copy(QString(SHIPPED_STORE) + Ext, QString("kvxdemo2") + Ext));
    QFile Table(ANIMAL_TABLE);
    QVERIFY(Table.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream In(&Table);
    In.readLine();
    std::map<QString, QStringList, std::function<bool(const QString&, const QString&)>> Expected(
        [](const QString& A, const QString& B) { return A.compare(B, Qt::CaseInsensitive) < 0; });
    while (!In.atEnd()) {
      const QStringList F = In.readLine().split('\t');
      if (F.size() >= 4) Expected[F[0]] = F.mid(0, 4);
    }
    QVERIFY(Expected.size() >= 24);

    auto W = Open();
    TKVX& Store = *W->KVX1();
    QCOMPARE(size_t(Store.Count()), Expected.size());
    size_t Seen = 0;
    for (const auto& [Name, Row] : Expected) {
      QCOMPARE(Texts(*W), Row);
      const QPixmap Picture = Image(*W)->pixmap();
      QVERIFY2(!Picture.isNull(), qPrintable(Name));
      QCOMPARE(Picture.size(), QSize(169, 145));

      Bytes Item(Store.ItemSize());
      Store.Get(Item.data());
      QVERIFY(AnimalRecord::FitsRecord(Item.size()));
      const uint8_t* Bmp = Item.data() + AnimalRecord::PictureOffset;
      const size_t Length = Item.size() - AnimalRecord::PictureOffset;
      auto U32 = [&](size_t At) {
        return uint32_t(Bmp[At] | Bmp[At + 1] << 8 | Bmp[At + 2] << 16 | uint32_t(Bmp[At + 3]) << 24);
      };
      QVERIFY(Length <= 40001);
      QCOMPARE(Bmp[0], uint8_t('B'));
      QCOMPARE(Bmp[1], uint8_t('M'));
      QCOMPARE(size_t(U32(2)), Length);               // the file's own length
      QCOMPARE(U32(18), 169u);                        // width
      QCOMPARE(U32(22), 145u);                        // height
      QCOMPARE(Bmp[28], uint8_t(8));                  // bits a pixel
      QCOMPARE(size_t(U32(10) + 172 * 145), Length);  // rows padded to 172 bytes

      ++Seen;
      Click(*W, nbNext);
    }
    QCOMPARE(Seen, Expected.size());
    QVERIFY(FMessages.isEmpty());
    QCOMPARE(LeftInTemp(), QStringList());
    W.reset();
    for (const char* Ext : {".KVX", ".KVI"}) {
      QFile Shipped(QString(SHIPPED_STORE) + Ext), Copy(QString("kvxdemo2") + Ext);
      QVERIFY(Shipped.open(QIODevice::ReadOnly) && Copy.open(QIODevice::ReadOnly));
      QVERIFY(Shipped.readAll() == Copy.readAll());
    }
  }
};

int main(int argc, char** argv) {
  kvx::TApplication App(argc, argv);
  App.SetTitle(QStringLiteral("KVX Demo #2"));
  BrowserTest Test;
  return QTest::qExec(&Test, argc, argv);
}

#include "BrowserTest.moc"
