// Builds the shipped animal store from the table of animals and their clip
// art:
//
//   make-animal-store TABLE CLIPART-FOLDER STORE [PICTURE-FOLDER]
//
// TABLE is a tab-separated UTF-8 text with a heading line; its first five
// columns are name, size, weight, where found and the clip-art file, and
// further columns are notes for the reader.  STORE is the store's base name
// (STORE.KVX and STORE.KVI); the pair is made beside it and moved in place
// only when complete, replacing an older one.  With PICTURE-FOLDER every
// rendered bitmap is also written there, as NAME.bmp, for review.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AnimalRecord.h"
#include "ClipArt.h"
#include "KVX.h"
#include "Windows1252.h"

using namespace kvx;

namespace {

constexpr QSize PictureBox(169, 145);
constexpr int PictureMargin = 3;

struct TAnimal {
  AnimalRecord::TAnimalTexts Texts;
  QString ClipArt;
  int Line;
};

std::string Stored(const QString& Text, const char* What, int Line) {
  std::string Bytes, Problem;
  if (!Windows1252::FromUtf8(Text.toStdString(), Bytes, Problem))
    throw std::runtime_error("line " + std::to_string(Line) + ": the " + What + " holds " + Problem);
  return Bytes;
}

std::vector<TAnimal> ReadTable(const QString& FileName) {
  QFile File(FileName);
  if (!File.open(QIODevice::ReadOnly | QIODevice::Text))
    throw std::runtime_error("Cannot read " + FileName.toStdString() + ": " + File.errorString().toStdString());
  QTextStream In(&File);
  In.setEncoding(QStringConverter::Utf8);
  std::vector<TAnimal> Animals;
  int Line = 0;
  while (!In.atEnd()) {
    const QString Text = In.readLine();
    if (++Line == 1 || Text.trimmed().isEmpty()) continue;
    const QStringList Fields = Text.split('\t');
    if (Fields.size() < 5)
      throw std::runtime_error(FileName.toStdString() + " line " + std::to_string(Line) +
                               ": name, size, weight, where found and clip art expected");
    TAnimal A;
    A.Texts = {Stored(Fields[0], "name", Line), Stored(Fields[1], "size", Line), Stored(Fields[2], "weight", Line),
               Stored(Fields[3], "place where found", Line)};
    A.ClipArt = Fields[4];
    A.Line = Line;
    if (A.Texts.Name.empty())
      throw std::runtime_error(FileName.toStdString() + " line " + std::to_string(Line) + ": no name");
    Animals.push_back(std::move(A));
  }
  return Animals;
}

void Replace(const std::string& From, const std::string& To) {
  if (std::rename(From.c_str(), To.c_str()) != 0) throw std::runtime_error("Cannot move " + From + " to " + To);
}

void Build(const QString& Table, const QString& ClipArtFolder, const QString& StoreBase, const QString& PictureFolder) {
  const std::vector<TAnimal> Animals = ReadTable(Table);
  if (!PictureFolder.isEmpty()) {
    if (!QDir().mkpath(PictureFolder)) throw std::runtime_error("Cannot make " + PictureFolder.toStdString());
    // Only the pictures of this store: none of an animal no longer in the table.
    QDir Pictures(PictureFolder);
    for (const QString& Old : Pictures.entryList({"*.bmp"}, QDir::Files)) Pictures.remove(Old);
  }

  // The new pair is made in a folder of its own, so that a failure leaves
  // the previous pair as it was.
  const QFileInfo Base(StoreBase);
  const QString Work = Base.absolutePath() + "/." + Base.fileName() + ".new";
  QDir(Work).removeRecursively();
  if (!QDir().mkpath(Work)) throw std::runtime_error("Cannot make " + Work.toStdString());
  const std::string NewBase = (Work + "/" + Base.fileName()).toStdString();

  {
    TKVX Store;
    bool Duplicate = false;
    Store.WarnDuplicate = [&](TObject*) { Duplicate = true; };
    Store.SetFileName(NewBase);
    if (Store.FileName().empty()) throw std::runtime_error("Cannot make the store " + NewBase);
    for (const TAnimal& A : Animals) {
      const QString Svg = QDir(ClipArtFolder).filePath(A.ClipArt);
      std::vector<uint8_t> Bmp;
      try {
        Bmp = ClipArt::EncodeBmp(ClipArt::Quantize(ClipArt::Render(Svg, PictureBox, PictureMargin)));
      } catch (const std::exception& E) {
        throw std::runtime_error("line " + std::to_string(A.Line) + ": " + E.what());
      }
      const std::vector<uint8_t> Record = AnimalRecord::Pack(A.Texts, Bmp);
      Store.Add(Record.data(), static_cast<uint16_t>(Record.size()), A.Texts.Name);
      if (Duplicate) throw std::runtime_error("line " + std::to_string(A.Line) + ": the name is taken");
      if (!PictureFolder.isEmpty()) {
        QFile Out(QDir(PictureFolder).filePath(QString::fromStdString(Windows1252::ToUtf8(A.Texts.Name)) + ".bmp"));
        if (!Out.open(QIODevice::WriteOnly) ||
            Out.write(reinterpret_cast<const char*>(Bmp.data()), static_cast<qint64>(Bmp.size())) !=
                static_cast<qint64>(Bmp.size()))
          throw std::runtime_error("Cannot write " + Out.fileName().toStdString());
      }
    }
    Store.SetFileName("");  // writes the index
  }

  const std::string Target = Base.absoluteFilePath().toStdString();
  Replace(NewBase + ".KVX", Target + ".KVX");
  Replace(NewBase + ".KVI", Target + ".KVI");
  QDir(Work).removeRecursively();
  std::printf("%s: %zu animals\n", Target.c_str(), Animals.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt asks for the session's runtime folder even offscreen, and a build
  // (a terminal without a login session, a package builder) has none: it
  // gets a private one for as long as the store is made.
  std::optional<QTemporaryDir> Runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    Runtime.emplace();
    if (Runtime->isValid()) qputenv("XDG_RUNTIME_DIR", Runtime->path().toLocal8Bit());
  }
  QGuiApplication App(argc, argv);
  // The drawings use a few SVG features that the renderer skips; what it
  // draws is judged by eye, so its notes about them are noise here.
  QLoggingCategory::setFilterRules("qt.svg.warning=false");
  const QStringList Args = App.arguments();
  if (Args.size() != 4 && Args.size() != 5) {
    std::fprintf(stderr, "usage: make-animal-store TABLE CLIPART-FOLDER STORE [PICTURE-FOLDER]\n");
    return 2;
  }
  try {
    Build(Args[1], Args[2], Args[3], Args.size() == 5 ? Args[4] : QString());
  } catch (const std::exception& E) {
    std::fprintf(stderr, "make-animal-store: %s\n", E.what());
    return 1;
  }
  return 0;
}
