// The address book's vCard commands: File > Import vCard..., File > Export
// vCard..., and a vCard file dropped on the window.  The mapping between a
// card and a vCard is VCard.h's; this is the window's side of it: the
// dialogs, the progress, the report.
#include <QAction>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QProgressDialog>
#include <QSaveFile>
#include <QUrl>

#include <vector>

#include "KeyListBox.h"
#include "Main.h"
#include "VCard.h"
#include "ui_Main.h"

using namespace kvx;

namespace {

const QString NoStore = QStringLiteral("Open or create an address file first");

QString Utf8(const std::string& S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }

// A message of the store's as a sentence, with its full stop.
QString Sentence(QString Text) {
  Text = Text.trimmed();
  if (!Text.isEmpty() && !Text.endsWith(QLatin1Char('.'))) Text += QLatin1Char('.');
  return Text;
}

QString Cards(qsizetype N) { return N == 1 ? QStringLiteral("1 card") : QStringLiteral("%1 cards").arg(N); }

bool IsVCardFile(const QUrl& Url) {
  const QString Name = Url.toLocalFile();
  return Url.isLocalFile() && (Name.endsWith(QStringLiteral(".vcf"), Qt::CaseInsensitive) ||
                               Name.endsWith(QStringLiteral(".vcard"), Qt::CaseInsensitive));
}

QStringList VCardFiles(const QMimeData* Data) {
  QStringList Out;
  if (Data && Data->hasUrls())
    for (const QUrl& Url : Data->urls())
      if (IsVCardFile(Url)) Out << Url.toLocalFile();
  return Out;
}

// Takes vCard files dragged over the window or any of its controls (the memo
// and the edits would take them as text) and imports them when dropped.
class TVCardDrop : public QObject {
public:
  TVCardDrop(TMainForm* Form) : QObject(Form), FForm(Form) {}

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    switch (Event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* Drag = static_cast<QDragMoveEvent*>(Event);
        if (VCardFiles(Drag->mimeData()).isEmpty()) return false;
        Drag->setDropAction(Qt::CopyAction);
        Drag->accept();
        return true;
      }
      case QEvent::Drop: {
        auto* Drop = static_cast<QDropEvent*>(Event);
        const QStringList Files = VCardFiles(Drop->mimeData());
        if (Files.isEmpty()) return false;
        Drop->setDropAction(Qt::CopyAction);
        Drop->accept();
        // The drop's source waits for this event to return: the import runs
        // from the event loop, after it.
        QMetaObject::invokeMethod(
            FForm,
            [Form = FForm, Files] {
              Application()->Guard([&] {
                for (const QString& File : Files) Form->ImportVCardFile(File);
              });
            },
            Qt::QueuedConnection);
        return true;
      }
      default: return QObject::eventFilter(Watched, Event);
    }
  }

private:
  TMainForm* FForm;
};

// A progress dialog that shows itself when the work lasts, and keeps the
// window painted while it runs.
class TProgress {
public:
  TProgress(QWidget* Parent, const QString& Label, int Total)
      : FDialog(Label, QStringLiteral("Cancel"), 0, std::max(Total, 1), Parent) {
    FDialog.setObjectName(QStringLiteral("VCardProgress"));
    FDialog.setWindowTitle(Application()->Title());
    FDialog.setWindowModality(Qt::WindowModal);
    FDialog.setMinimumDuration(400);
    FDialog.setAutoReset(false);
    FDialog.setAutoClose(false);
    FDialog.setValue(0);
    FStep = std::max(1, Total / 200);
  }
  void Restart(const QString& Label, int Total) {
    FDialog.setLabelText(Label);
    FDialog.setMaximum(std::max(Total, 1));
    FDialog.setValue(0);
    FStep = std::max(1, Total / 200);
    FLast = 0;
  }
  // False when the user cancelled, or the program was asked to end.
  bool Step(int Done) {
    if (Application()->Ending()) return false;
    if (Done - FLast < FStep && Done != FDialog.maximum()) return !FDialog.wasCanceled();
    FLast = Done;
    FDialog.setValue(std::min(Done, FDialog.maximum()));
    if (TMainForm::ProgressHook) TMainForm::ProgressHook(FDialog, Done);
    // Until the dialog shows, the window takes no input; it repaints.
    QCoreApplication::processEvents(FDialog.isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    return !FDialog.wasCanceled() && !Application()->Ending();
  }
  bool Cancelled() const { return FDialog.wasCanceled() || Application()->Ending(); }
  // Done: the dialog goes, and does not show itself later from a message
  // box's event loop.
  void Close() {
    FDialog.reset();
    FDialog.hide();
  }

private:
  // A termination waits for the work to stop: the import saves what it
  // added, and no report opens once the program has begun to end.
  TApplication::TBusy FBusy;
  QProgressDialog FDialog;
  int FStep = 1, FLast = 0;
};

}  // namespace

std::function<void(QProgressDialog&, int)> TMainForm::ProgressHook;

void TMainForm::SetupVCard() {
  ImportDialog.Title = QStringLiteral("vCard File to Import");
  ImportDialog.Filter = QStringLiteral("vCard Files|*.vcf;*.vcard");
  ExportDialog.Title = QStringLiteral("Name of vCard File to Export");
  ExportDialog.Filter =
      QStringLiteral("vCard 4.0 Files|*.vcf;*.vcard|vCard 3.0 Files, for older programs|*.vcf;*.vcard");
  ExportDialog.DefaultExt = QStringLiteral("vcf");
  ExportDialog.OverwritePrompt = true;

  Bind(ui->FileImportItem, &QAction::triggered, this, [this] { FileImportVCard(ui->FileImportItem); });
  Bind(ui->FileExportItem, &QAction::triggered, this, [this] { FileExportVCard(ui->FileExportItem); });

  auto* Drop = new TVCardDrop(this);
  setAcceptDrops(true);
  installEventFilter(Drop);
  for (QWidget* Child : findChildren<QWidget*>()) Child->installEventFilter(Drop);
}

void TMainForm::FileImportVCard(QObject*) {
  if (FAddresses->FileName().empty()) {
    Application()->MessageBox(NoStore, QMessageBox::Information);
    return;
  }
  if (!ImportDialog.Execute(this)) return;
  ImportVCardFile(ImportDialog.FileName);
}

void TMainForm::ImportVCardFile(const QString& Name) {
  if (FAddresses->FileName().empty()) {
    Application()->MessageBox(NoStore, QMessageBox::Information);
    return;
  }
  const QString Shown = QFileInfo(Name).fileName();

  // The whole file is read and checked before a card is added: a file that
  // is no vCard file changes nothing.
  TProgress Progress(this, QStringLiteral("Reading %1...").arg(Shown), 1000);
  const TVCardFile File = ReadVCardFile(QFile::encodeName(Name).toStdString(), [&](size_t Done, size_t Total) {
    return Progress.Step(static_cast<int>(Total ? Done * 1000 / Total : 1000));
  });
  if (File.Cancelled || !File.Error.empty()) Progress.Close();
  if (File.Cancelled) {
    Application()->MessageBox(QStringLiteral("The import was cancelled: nothing was imported."),
                              QMessageBox::Information);
    return;
  }
  if (!File.Error.empty()) {
    Application()->MessageBox(
        QStringLiteral("%1 cannot be imported: %2. Nothing was imported.").arg(Shown, Utf8(File.Error)),
        QMessageBox::Warning);
    return;
  }

  const int Total = static_cast<int>(File.Cards.size());
  Progress.Restart(QStringLiteral("Importing the cards of %1...").arg(Shown), Total);
  QStringList Skipped, LeftOut;
  int Imported = 0, Done = 0;
  QString Stopped;
  // The browse list shows the new keys once, at the end.
  ui->KeyList->ShowNone();
  std::vector<char> Bytes;
  const std::string Store = FAddresses->FileName();
  for (const TImportedCard& Card : File.Cards) {
    if (!Progress.Step(Done)) break;
    // The event loop runs while the import does: the window may have been
    // asked to close (the session ends, a signal) and have closed the file.
    if (FAddresses->FileName() != Store) {
      Stopped = QStringLiteral("The address file was closed.");
      break;
    }
    ++Done;
    const QString Title = Utf8(Card.Title());
    if (!Card.Problem.empty()) {
      Skipped << QStringLiteral("%1: %2").arg(Title, Utf8(Card.Problem));
      continue;
    }
    if (FAddresses->Find(Card.Key)) {
      Skipped
          << QStringLiteral("%1: the key \"%2\" is already in the address file").arg(Title, ToQt(FAddresses->Key()));
      continue;
    }
    const std::string Packed = Card.Card.Pack();
    if (FAddresses->Count() >= TIndexList::MaxListSize) {
      Stopped = QStringLiteral("The address file holds %1 cards, as many as it can; %2 not imported.")
                    .arg(TIndexList::MaxListSize)
                    .arg(Total - Done + 1 == 1 ? QStringLiteral("1 card was")
                                               : QStringLiteral("%1 cards were").arg(Total - Done + 1));
      --Done;
      break;
    }
    try {
      FAddresses->Add(Packed.data(), static_cast<uint16_t>(Packed.size()), Card.Key);
    } catch (const std::exception& E) {
      Stopped = Sentence(QString::fromLocal8Bit(E.what()));
      --Done;
      break;
    }
    ++Imported;
    if (!Card.LeftOut.empty()) {
      QStringList What;
      for (const std::string& W : Card.LeftOut) What << Utf8(W);
      LeftOut << QStringLiteral("%1: %2").arg(Title, What.join(QStringLiteral("; ")));
    }
  }
  const bool Cancelled = Progress.Cancelled() && Done < Total && Stopped.isEmpty();
  Progress.Close();
  RefillKeyList();

  // What was added is kept on disk now, not only when the file closes.
  QString SaveProblem;
  if (Imported > 0 && FAddresses->FileName() == Store) {
    try {
      FAddresses->Save();
    } catch (const std::exception& E) {
      SaveProblem = Sentence(QString::fromLocal8Bit(E.what()));
    }
  }

  QString Text = QStringLiteral("%1 imported, %2 skipped").arg(Cards(Imported)).arg(Skipped.size());
  if (Cancelled)
    Text += QStringLiteral(
                "\n\nThe import was cancelled after %1 of %2: the cards imported until then stay in "
                "the address file.")
                .arg(Cards(Done))
                .arg(Total);
  if (!Stopped.isEmpty())
    Text += QStringLiteral(
                "\n\nThe import stopped after %1 of %2: %3 The cards imported until then stay in the "
                "address file.")
                .arg(Cards(Done))
                .arg(Total)
                .arg(Stopped);
  if (!SaveProblem.isEmpty())
    Text += QStringLiteral(
                "\n\nThe address file could not be saved: %1 The imported cards stay in it, and "
                "closing it tries to save them again.")
                .arg(SaveProblem);
  if (!LeftOut.isEmpty())
    Text += QStringLiteral("\n\n%1 held more than an address card keeps; what was left out is in the details.")
                .arg(LeftOut.size() == 1 ? QStringLiteral("1 card") : QStringLiteral("%1 cards").arg(LeftOut.size()));
  QString Details;
  if (!Skipped.isEmpty()) Details += QStringLiteral("Skipped:\n") + Skipped.join(QLatin1Char('\n'));
  if (!LeftOut.isEmpty()) {
    if (!Details.isEmpty()) Details += QStringLiteral("\n\n");
    Details += QStringLiteral("Left out (a card keeps a name and address, three numbers and an e-mail address):\n") +
               LeftOut.join(QLatin1Char('\n'));
  }
  const bool Trouble = !Stopped.isEmpty() || !SaveProblem.isEmpty();
  Application()->MessageBox(Text, Trouble ? QMessageBox::Warning : QMessageBox::Information, QMessageBox::Ok, Details);
}

void TMainForm::FileExportVCard(QObject*) {
  if (FAddresses->FileName().empty()) {
    Application()->MessageBox(NoStore, QMessageBox::Information);
    return;
  }
  // With a filter, the cards the browse list shows; else every card.
  const std::unique_ptr<TStringList> Keys = FAddresses->GetKeyList();
  const int Total = Keys ? Keys->Count() : 0;
  if (Total == 0) {
    Application()->MessageBox(FAddresses->Filter().empty() ? QStringLiteral("The address file holds no card to export.")
                                                           : QStringLiteral("The browse list shows no card to export."),
                              QMessageBox::Information);
    return;
  }
  ExportDialog.Note = FAddresses->Filter().empty()
                          ? QStringLiteral("Every card of the address file is exported: %1.").arg(Cards(Total))
                          : QStringLiteral("The cards the browse list shows (filter %1) are exported: %2.")
                                .arg(ToQt(FAddresses->Filter()), Cards(Total));
  if (!ExportDialog.Execute(this)) return;
  const TVCardVersion Version = ExportDialog.FilterIndex == 1 ? TVCardVersion::V30 : TVCardVersion::V40;
  const QString Name = ExportDialog.FileName;
  const QString Shown = QFileInfo(Name).fileName();

  TProgress Progress(this, QStringLiteral("Exporting to %1...").arg(Shown), Total);
  std::string Text;
  std::vector<char> Buffer;
  for (int I = 0; I < Total; ++I) {
    if (!Progress.Step(I)) {
      Progress.Close();
      Application()->MessageBox(QStringLiteral("The export was cancelled: %1 was not written.").arg(Shown),
                                QMessageBox::Information);
      return;
    }
    const std::string Key = Keys->Strings(I);
    if (!FAddresses->Find(Key)) continue;
    Buffer.assign(std::max<size_t>(FAddresses->ItemSize(), 1), 0);
    FAddresses->Get(Buffer.data());
    Text += VCardOf(TAddressCard::Unpack(Buffer.data(), FAddresses->ItemSize()), Key, Version);
  }

  Progress.Close();
  // The old file stays whole until the new one is complete.
  QSaveFile Out(Name);
  if (!Out.open(QIODevice::WriteOnly) ||
      Out.write(Text.data(), static_cast<qint64>(Text.size())) != static_cast<qint64>(Text.size()) || !Out.commit()) {
    Application()->MessageBox(QStringLiteral("%1 could not be written: %2.").arg(Shown, Out.errorString()),
                              QMessageBox::Warning);
    return;
  }
  Application()->MessageBox(
      QStringLiteral("%1 exported to %2 (vCard %3).")
          .arg(Cards(Total), Shown, Version == TVCardVersion::V30 ? QStringLiteral("3.0") : QStringLiteral("4.0")),
      QMessageBox::Information);
}
