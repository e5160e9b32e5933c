#include "Main.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#include <algorithm>
#include <vector>

#include "KeyListBox.h"
#include "Memo.h"
#include "ui_Main.h"

// The window's glyphs and picture are resources of its static library, which
// the linker keeps only when they are asked for.  Outside any namespace, as
// Qt asks.
static void InitWindowResources() {
  static const bool Done = [] {
    Q_INIT_RESOURCE(KVXDEMO1);
    return true;
  }();
  (void)Done;
}

using namespace kvx;

namespace {

const QString Caption = QStringLiteral("KVX Demo Address Book");

}  // namespace

TMainForm::TMainForm(QWidget* Parent, kvx::TFileServices* Files)
    : QMainWindow(Parent),
      ui(std::make_unique<Ui::TMainForm>()),
      FFiles(Files),
      FAddresses(std::make_unique<TKVX>(nullptr, Files)) {
  InitWindowResources();
  ui->setupUi(this);
  setFont(kvx::WindowsFont(QStringLiteral("Arial"), 11));
  QPalette Black = palette();
  Black.setColor(QPalette::WindowText, Qt::black);
  setPalette(Black);
  ui->StatusLine->setFont(kvx::WindowsFont(QStringLiteral("MS Sans Serif"), 11));
  kvx::MakeFixedWindow(this, QSize(457, 382));
  // Labels size themselves to their text, which this system's fonts may make wider.
  for (QLabel* Label : {ui->Label1, ui->Label2, ui->Label3, ui->Label4, ui->Label5, ui->Label6, ui->Label7})
    Label->resize(std::max(Label->width(), Label->sizeHint().width()), Label->height());

  // For screen readers: the panels are panels, the speed bar a tool bar, and
  // the status line a status bar whose name is the hint it shows.
  kvx::SetAccessibleRole(ui->SpeedBar, QAccessible::ToolBar);
  for (QWidget* Panel : {ui->ListPanel, ui->EntryPanel, ui->ButtonPanel})
    kvx::SetAccessibleRole(Panel, QAccessible::Grouping);
  kvx::SetAccessibleRole(ui->StatusLine, QAccessible::StatusBar);

  // The style shows no focus on the list and the memo.
  kvx::ShowFocusRing(ui->KeyList);
  kvx::ShowFocusRing(ui->AddBox);
  ui->AddBox->SetMaxLength(MaxText);
  FAddresses->SetReadOnly(false);
  ui->KeyList->SetStore(FAddresses.get());

  OpenDialog.Title = QStringLiteral("Address File to Open");
  OpenDialog.Filter = QStringLiteral("KVX Files|*.kvx");
  OpenDialog.DefaultExt = QStringLiteral("KVX");
  SaveDialog.Title = QStringLiteral("Name of New Address File");
  SaveDialog.Filter = QStringLiteral("KVX Files|*.kvx");
  SaveDialog.OverwritePrompt = true;

  using kvx::Bind;
  Bind(ui->FileNewItem, &QAction::triggered, this, [this] { FileNew(ui->FileNewItem); });
  Bind(ui->FileOpenItem, &QAction::triggered, this, [this] { FileOpen(ui->FileOpenItem); });
  Bind(ui->FileSaveItem, &QAction::triggered, this, [this] { FileSave(ui->FileSaveItem); });
  Bind(ui->FileCloseItem, &QAction::triggered, this, [this] { FileClose(ui->FileCloseItem); });
  Bind(ui->FileExitItem, &QAction::triggered, this, [this] { FileExit(ui->FileExitItem); });
  // The Help menu asks for help as it opens.
  Bind(ui->HelpMenu, &QMenu::aboutToShow, this, [this] { HelpContents(ui->HelpMenu); });
  // Contents asks for help too, so that its shortcut (F1) does without the menu.
  Bind(ui->HelpContentsItem, &QAction::triggered, this, [this] { HelpContents(ui->HelpContentsItem); });
  Bind(ui->FileNewSButton, &QToolButton::clicked, this, [this] { FileNew(ui->FileNewSButton); });
  Bind(ui->FileOpenSButton, &QToolButton::clicked, this, [this] { FileOpen(ui->FileOpenSButton); });
  Bind(ui->FileSaveSButton, &QToolButton::clicked, this, [this] { FileSave(ui->FileSaveSButton); });
  Bind(ui->FileCloseSButton, &QToolButton::clicked, this, [this] { FileClose(ui->FileCloseSButton); });
  Bind(ui->FileExitSButton, &QToolButton::clicked, this, [this] { FileExit(ui->FileExitSButton); });
  Bind(ui->HelpContentsSButton, &QToolButton::clicked, this, [this] { HelpContents(ui->HelpContentsSButton); });
  Bind(ui->AddButton, &QPushButton::clicked, this, [this] { AddButtonClick(ui->AddButton); });
  Bind(ui->ClearButton, &QPushButton::clicked, this, [this] { ClearButtonClick(ui->ClearButton); });
  Bind(ui->DeleteButton, &QPushButton::clicked, this, [this] { DeleteButtonClick(ui->DeleteButton); });
  Bind(ui->KeyList, &TKeyListBox::Click, this, [this] { KeyListClick(ui->KeyList); });
  kvx::OnExit(ui->FilterBox, [this] { FilterBoxExit(ui->FilterBox); });
  SetupVCard();

  // Ended from outside, the window closes as File Exit closes it; and the
  // session manager's request to save is a File Save.
  kvx::Application()->OnTerminate = [this](int) { close(); };
  kvx::Application()->SetOnAbruptExit([this] { CloseAtAbruptExit(); });
#if QT_CONFIG(sessionmanager)
  connect(
      kvx::Application(), &QGuiApplication::commitDataRequest, this,
      [this](QSessionManager& Manager) { kvx::Application()->Guard([&] { CommitData(Manager); }); },
      Qt::DirectConnection);
#endif

  kvx::Application()->Guard([this] { FormCreate(this); });
}

TMainForm::~TMainForm() {
  if (kvx::Application()) {
    kvx::Application()->OnHint = nullptr;
    kvx::Application()->OnTerminate = nullptr;
    kvx::Application()->SetOnAbruptExit(nullptr);
  }
}

// ---------------------------------------------------------------------------
// The window and its file commands

void TMainForm::FormCreate(QObject*) {
  kvx::Application()->OnHint = [this](QObject* Sender) { ShowHint(Sender); };
  setWindowTitle(Caption);
  DisableEditButtons();
}

void TMainForm::ShowHint(QObject*) { ui->StatusLine->setText(kvx::Application()->Hint()); }

void TMainForm::AssignFileName(const QString& Name) { FAddresses->SetFileName(QFile::encodeName(Name).toStdString()); }

void TMainForm::ShowFileName() {
  const QString Name = QFile::decodeName(QByteArray::fromStdString(FAddresses->FileName()));
  setWindowTitle(Caption + QStringLiteral(" - ") + Name.mid(Name.lastIndexOf(QLatin1Char('/')) + 1));
}

namespace {

QString NamePart(const QString& Name) { return Name.mid(Name.lastIndexOf(QLatin1Char('/')) + 1); }

}  // namespace

void TMainForm::TellCannotOpen(const QString& Name, const std::string& Reason, const QString& Kept) {
  QString Why = kvx::ToQt(Reason);
  if (Why.isEmpty()) Why = QStringLiteral("the store gave no reason");
  if (!Why.endsWith(QLatin1Char('.')) && !Why.endsWith(QLatin1Char('?'))) Why += QLatin1Char('.');
  kvx::Application()->MessageBox(
      QStringLiteral("The address file %1 cannot be opened: %2\n\n%3").arg(NamePart(Name), Why, Kept),
      QMessageBox::Warning);
}

bool TMainForm::OpenAddressFile(const QString& Name, const std::function<void()>& BeforeAssign) {
  const std::string Wanted = QFile::encodeName(Name).toStdString();
  const std::string Had = FAddresses->FileName();
  const QString HadName = QFile::decodeName(QByteArray::fromStdString(Had));
  const QString Kept = Had.empty() ? QStringLiteral("No address file is open.")
                                   : QStringLiteral("The address file %1 stays open.").arg(NamePart(HadName));
  // Assigning a name lets go of the open store first.  So an existing file
  // is tried by a store of its own beforehand: one that does not open
  // leaves the window's store, and all the window shows of it, as they
  // were.  (The open store's own name would be found in use by it;
  // assigning that name again does nothing.)  A new pair is made only by
  // the assignment, whose failure is taken back below.
  const std::string Full = Wanted.find('\0') == std::string::npos ? ExpandFileName(Wanted) : std::string();
  TFileServices& Files = FFiles ? *FFiles : SystemFileServices();
  const auto SameStore = [&] {  // also under another name (a link to it)
    if (Had.empty()) return false;
    if (ChangeFileExt(Full, ".kvx") == Had) return true;
    const QString Mine =
        QFileInfo(QFile::decodeName(QByteArray::fromStdString(ChangeFileExt(Had, ".KVX")))).canonicalFilePath();
    return !Mine.isEmpty() &&
           QFileInfo(QFile::decodeName(QByteArray::fromStdString(ChangeFileExt(Full, ".KVX")))).canonicalFilePath() ==
               Mine;
  };
  if (!Full.empty() && !SameStore() &&
      (Files.FileExists(ChangeFileExt(Full, ".KVX")) || Files.FileExists(ChangeFileExt(Full, ".KVI")))) {
    TKVX Trial(nullptr, FFiles);
    Trial.SetFileName(Wanted);
    if (Trial.FileName().empty()) {
      TellCannotOpen(Name, Trial.OpenError(), Kept);
      return false;
    }
  }
  if (!SaveBeforeClosing(TClosing::Replace)) return false;
  if (BeforeAssign) BeforeAssign();
  const std::string Saved = FAddresses->FileName();  // empty when the user gave the file up
  const std::string Selected = SelectedKey();
  AssignFileName(Name);
  if (!FAddresses->FileName().empty() || Wanted.empty()) return true;
  // A new pair could not be made, or another program took the file since it
  // was tried: the window takes back the file it had (saved above), with
  // its selection, or has none.
  const std::string Reason = FAddresses->OpenError();
  if (!Saved.empty()) FAddresses->SetFileName(Saved);
  if (FAddresses->FileName().empty()) {
    TellCannotOpen(Name, Reason, QStringLiteral("No address file is open."));
    if (!Had.empty()) {  // the window had a file, and has none now
      ClearEntry();
      ui->KeyList->Refill();
      setWindowTitle(Caption);
      DisableEditButtons();
    }
  } else {
    const int Index = ui->KeyList->IndexOfNoCase(Selected);
    if (!Selected.empty() && Index >= 0 && ui->KeyList->Items(Index) == Selected) ui->KeyList->SetItemIndex(Index);
    TellCannotOpen(Name, Reason, Kept);
    ShowFileName();
  }
  return false;
}

void TMainForm::FileNew(QObject*) {
  if (!SaveDialog.Execute(this)) return;
  // The browse list is not refilled here.  It follows the store, so keys of
  // the store that closes leave it now rather than at the next refill (they
  // would name cards the new store may not hold); a list that shows no key
  // keeps showing none, and the selected key stays selected where the new
  // store lists it too.
  const std::string Selected = SelectedKey();
  if (!OpenAddressFile(SaveDialog.FileName, [this] {
        if (ui->KeyList->Count() == 0) ui->KeyList->ShowNone();
      }))
    return;
  if (!Selected.empty()) {
    const int Index = ui->KeyList->IndexOfNoCase(Selected);
    if (Index >= 0 && ui->KeyList->Items(Index) == Selected) ui->KeyList->SetItemIndex(Index);
  }
  ShowFileName();
  EnableEditButtons();
}

void TMainForm::FileOpen(QObject*) {
  if (!OpenDialog.Execute(this)) return;
  OpenChosen(OpenDialog.FileName);
}

void TMainForm::OpenChosen(const QString& Name) {
  if (!OpenAddressFile(Name)) return;
  ClearEntry();
  RefillKeyList();
  if (ui->KeyList->Count() > 0) {
    ui->KeyList->SetItemIndex(0);
    ShowSelected();
  }
  ShowFileName();
  EnableEditButtons();
}

void TMainForm::OpenCommandLineFile(const QString& Name) {
  const QFileInfo Info(Name);
  const QString Shown = Info.fileName().isEmpty() ? Name : Info.fileName();
  if (Info.suffix().compare(QLatin1String("vcf"), Qt::CaseInsensitive) == 0 ||
      Info.suffix().compare(QLatin1String("vcard"), Qt::CaseInsensitive) == 0) {
    if (!Info.exists()) {
      kvx::Application()->MessageBox(
          QStringLiteral("The vCard file %1 cannot be imported: there is no such file.").arg(Name),
          QMessageBox::Warning);
      return;
    }
    if (kvx::Application()->MessageBox(
            QStringLiteral("%1 is a vCard file. Import its cards into a new address file?\n\nYes asks for the "
                           "name of the new address file; No leaves the vCard file alone.")
                .arg(Shown),
            QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
      return;
    SaveDialog.FileName = Info.absoluteDir().filePath(Info.completeBaseName() + QStringLiteral(".kvx"));
    const std::string Before = FAddresses->FileName();
    FileNew(this);
    if (!FAddresses->FileName().empty() && FAddresses->FileName() != Before) ImportVCardFile(Name);
    return;
  }
  // An address file is opened, never made: a name mistyped, or a file of
  // another kind, is not turned into a new, empty address file.
  const std::string Full = ExpandFileName(QFile::encodeName(Name).toStdString());
  const QString Data =
      Full.empty() ? QString() : QFile::decodeName(QByteArray::fromStdString(ChangeFileExt(Full, ".KVX")));
  const QString Index =
      Full.empty() ? QString() : QFile::decodeName(QByteArray::fromStdString(ChangeFileExt(Full, ".KVI")));
  if (Full.empty() || (!QFileInfo::exists(Data) && !QFileInfo::exists(Index))) {
    kvx::Application()->MessageBox(
        QStringLiteral("The address file %1 cannot be opened: there is no such address file (%2 does not exist). "
                       "File > New makes a new one.")
            .arg(Shown, Full.empty() ? Name : QFileInfo(Data).fileName()),
        QMessageBox::Warning);
    return;
  }
  OpenChosen(Name);
}

void TMainForm::FileSave(QObject*) { FAddresses->Save(); }

void TMainForm::FileClose(QObject*) {
  if (!CloseAddressFile(TClosing::Close)) return;
  ClearEntry();
  ui->KeyList->Refill();  // the closed store lists no key
  setWindowTitle(Caption);
  DisableEditButtons();
}

void TMainForm::FileExit(QObject*) {
  if (!CloseAddressFile(TClosing::Exit)) return;
  close();
}

void TMainForm::HelpContents(QObject*) { kvx::Application()->HelpCommand(kvx::HELP_CONTENTS, 0); }

void TMainForm::ClearEntry() {
  ForgetLongTexts();
  ui->AddBox->clear();
  ui->IsPerson->setChecked(true);
  ui->HPhone->clear();
  ui->WPhone->clear();
  ui->FPhone->clear();
  ui->E_Mail->clear();
  ui->AddBox->setFocus();
}

void TMainForm::EnableEditButtons() {
  ui->AddButton->setEnabled(true);
  ui->ClearButton->setEnabled(true);
  ui->DeleteButton->setEnabled(true);
}

void TMainForm::DisableEditButtons() {
  ui->AddButton->setEnabled(false);
  ui->ClearButton->setEnabled(false);
  ui->DeleteButton->setEnabled(false);
}

void TMainForm::RefillKeyList() {
  // The list's model follows the store: it holds the keys GetKeyList would
  // give (those that match the filter, in the store's order) without a copy.
  ui->KeyList->Refill();
}

// ---------------------------------------------------------------------------
// Cards

namespace {

QString Cut(std::string Text) {
  if (Text.size() > TMainForm::MaxText) Text.resize(TMainForm::MaxText);
  return kvx::ToQt(Text);
}

}  // namespace

namespace {

const char* const FieldNames[5] = {"name and address", "home phone", "work phone", "fax number", "e-mail address"};

}  // namespace

void TMainForm::ForgetLongTexts() {
  for (TLongText& L : FLong) L = TLongText();
}

QString TMainForm::FieldText(int Field) const {
  switch (Field) {
    case 0: return ui->AddBox->Text();
    case 1: return ui->HPhone->text();
    case 2: return ui->WPhone->text();
    case 3: return ui->FPhone->text();
    default: return ui->E_Mail->text();
  }
}

// The card in the fields, converted; each text field's text cut to the
// characters it takes, unless it is a text made elsewhere and the field
// shows it as it was shown: then it is the whole text.
TAddressCard TMainForm::FieldsCard() {
  static const QString What[5] = {QStringLiteral("The name and address"), QStringLiteral("The home phone"),
                                  QStringLiteral("The work phone"), QStringLiteral("The fax number"),
                                  QStringLiteral("The e-mail address")};
  TAddressCard Card;
  Card.Person.assign(1, ui->IsPerson->isChecked() ? 'Y' : 'N');
  const auto Texts = Card.Texts();
  for (int I = 0; I < 5; ++I) {
    std::string& Text = *Texts[I == 0 ? 0 : I + 1];
    const QString Shown = FieldText(I);
    if (!FLong[I].Whole.empty() && Shown == FLong[I].Shown) {
      Text = FLong[I].Whole;
    } else {
      Text = kvx::FromQt(Shown, What[I]);
      if (Text.size() > MaxText) Text.resize(MaxText);
    }
  }
  return Card;
}

size_t TMainForm::PackedSize() { return FieldsCard().PackedSize(); }

// A text made elsewhere that the user changed goes shortened, to what the
// field holds now: the user says so first.  True to go on.
bool TMainForm::MayCutLongTexts() {
  QStringList Cut;
  for (int I = 0; I < 5; ++I)
    if (!FLong[I].Whole.empty() && FieldText(I) != FLong[I].Shown)
      Cut << QStringLiteral("the %1 (%2 characters)").arg(QLatin1String(FieldNames[I])).arg(FLong[I].Whole.size());
  if (Cut.isEmpty()) return true;
  const QString Fields =
      Cut.size() == 1 ? Cut[0]
                      : Cut.mid(0, Cut.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + Cut.last();
  return kvx::Application()->MessageBox(
             QStringLiteral("This card was made by another program, and you changed texts of it that are longer "
                            "than this window takes: %1. Only what the fields show now is kept, at most %2 "
                            "characters each; the rest of those texts is lost.\n\nAdd the card so?")
                 .arg(Fields)
                 .arg(MaxText),
             QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

uint16_t TMainForm::PackCard(void* Buffer) {
  // Every field is converted before anything is written.
  return static_cast<uint16_t>(FieldsCard().PackWhole(Buffer));
}

void TMainForm::ShowCard(void* Buffer) {
  FAddresses->Get(Buffer);
  ForgetLongTexts();
  const TAddressCard Card = TAddressCard::Unpack(static_cast<const char*>(Buffer), FAddresses->ItemSize());
  const auto Texts = Card.Texts();
  ui->AddBox->SetText(kvx::ToQt(Card.Address));
  ui->IsPerson->setChecked(Card.Person == "Y");
  QLineEdit* const Edits[4] = {ui->HPhone, ui->WPhone, ui->FPhone, ui->E_Mail};
  for (int I = 0; I < 4; ++I) Edits[I]->setText(Cut(*Texts[I + 2]));

  // Texts longer than the fields take come from another program: they are
  // kept whole for Add, as long as their fields are left as shown.
  QStringList Long;
  for (int I = 0; I < 5; ++I) {
    const std::string& Whole = *Texts[I == 0 ? 0 : I + 1];
    QString Normal = kvx::ToQt(Whole);
    if (I == 0) {  // the memo shows its lines as CR LF ones
      Normal.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
      Normal.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    }
    const QString Shown = FieldText(I);
    if (Shown.size() >= Normal.size()) continue;
    FLong[I] = {Whole, Shown};
    Long << QStringLiteral("its %1 holds %2 characters").arg(QLatin1String(FieldNames[I])).arg(Whole.size());
  }
  if (Long.isEmpty()) return;
  const QString Said = Long.size() == 1 ? Long[0]
                                        : Long.mid(0, Long.size() - 1).join(QStringLiteral(", ")) +
                                              QStringLiteral(" and ") + Long.last();
  kvx::Application()->MessageBox(
      QStringLiteral("The card \"%1\" was made by another program: %2, more than the %3 this window takes. The "
                     "fields show the first %3 characters.\n\nAdd keeps the whole text of each field you leave "
                     "as it is; a field you change keeps only what it shows, and Add asks you first.")
          .arg(kvx::ToQt(FAddresses->Key()), Said)
          .arg(MaxText),
      QMessageBox::Information);
}

std::string TMainForm::SelectedKey() const {
  const int Index = ui->KeyList->ItemIndex();
  return Index < 0 ? std::string() : ui->KeyList->Items(Index);
}

void TMainForm::ShowSelected() {
  const std::string Key = SelectedKey();
  if (!Key.empty() && FAddresses->Find(Key)) {
    std::vector<char> Buffer(std::max<size_t>(FAddresses->ItemSize(), 1));
    ShowCard(Buffer.data());
  } else {
    ClearEntry();
  }
}

void TMainForm::AddButtonClick(QObject*) {
  const std::string Key = MakeKey(kvx::FromQt(ui->AddBox->FirstLine(), QStringLiteral("The name and address")));
  if (Key.empty()) {
    kvx::Application()->MessageBox(QStringLiteral("No address to add"), QMessageBox::Information);
    return;
  }
  if (!MayCutLongTexts()) return;
  const size_t Needed = PackedSize();
  if (Needed > UINT16_MAX) {
    kvx::Application()->MessageBox(
        QStringLiteral("This card would take %1 bytes; an address card holds at most %2. Shorten one of its texts.")
            .arg(Needed)
            .arg(UINT16_MAX),
        QMessageBox::Warning);
    return;
  }
  std::vector<char> Buffer(std::max<size_t>(MaxCardSize, Needed));
  if (Key != SelectedKey()) {
    const uint16_t Size = PackCard(Buffer.data());
    // The store refuses a key it holds already (letter case aside) with a
    // warning only; the user is told, or the card typed would seem stored.
    bool Taken = false;
    FAddresses->WarnDuplicate = [&Taken](kvx::TObject*) { Taken = true; };
    try {
      FAddresses->Add(Buffer.data(), Size, Key);
    } catch (...) {
      FAddresses->WarnDuplicate = nullptr;
      throw;
    }
    FAddresses->WarnDuplicate = nullptr;
    RefillKeyList();
    ui->KeyList->SetItemIndex(ui->KeyList->IndexOfNoCase(Key));
    if (Taken)
      kvx::Application()->MessageBox(
          QStringLiteral("The address file already holds a card under the key \"%1\", which letter case "
                         "aside is this card's. It is selected now; to replace it, write the first line in its "
                         "letter case and click Add again.")
              .arg(ui->KeyList->ItemIndex() >= 0 ? kvx::ToQt(ui->KeyList->Items(ui->KeyList->ItemIndex()))
                                                 : kvx::ToQt(Key)),
          QMessageBox::Information);
  } else {
    const uint16_t Size = PackCard(Buffer.data());
    if (FAddresses->Find(Key)) FAddresses->Change(Buffer.data(), Size);
  }
}

void TMainForm::ClearButtonClick(QObject*) { ClearEntry(); }

void TMainForm::DeleteButtonClick(QObject*) {
  int Index = ui->KeyList->ItemIndex();
  if (Index != -1) {
    const std::string Key = ui->KeyList->Items(Index);
    if (FAddresses->Find(Key)) {
      FAddresses->Delete();
      RefillKeyList();
    }
  }
  if (ui->KeyList->Count() <= Index) --Index;
  ui->KeyList->SetItemIndex(Index);
  ShowSelected();
}

void TMainForm::KeyListClick(QObject*) { ShowSelected(); }

void TMainForm::FilterBoxExit(QObject*) {
  FAddresses->SetFilter(kvx::FromQt(ui->FilterBox->text(), QStringLiteral("The filter")));
  RefillKeyList();
}

// ---------------------------------------------------------------------------
// Closing: nothing unsaved is given up without the user's word

namespace {

// Saves the open store; false, and Problem set to why, when the save failed.
bool TrySave(TKVX& Store, QString& Problem) {
  try {
    Store.Save();
    return true;
  } catch (const kvx::Exception& E) {
    Problem = QString::fromStdString(E.Message());
  } catch (const std::bad_alloc&) {
    Problem = QStringLiteral("Out of memory");
  } catch (const std::exception& E) {
    Problem = QString::fromLocal8Bit(E.what());
  }
  return false;
}

}  // namespace

bool TMainForm::CloseAddressFile(TClosing How) {
  if (FAddresses->FileName().empty()) return true;
  if (!SaveBeforeClosing(How)) return false;
  // The index was written by the save (or the user gave up what it would
  // have held): a close that cannot write it again loses nothing.
  FAddresses->SetFileName("");
  return true;
}

bool TMainForm::SaveBeforeClosing(TClosing How) {
  QString Problem;
  return TrySave(*FAddresses, Problem) || AskUntilSaved(Problem, How);
}

bool TMainForm::AskUntilSaved(QString Problem, TClosing How) {
  for (;;) {
    const QString Name = QFile::decodeName(QByteArray::fromStdString(FAddresses->FileName()));
    QString Text = QStringLiteral("The address file %1 cannot be saved: %2")
                       .arg(Name.mid(Name.lastIndexOf(QLatin1Char('/')) + 1), Problem);
    if (!Text.endsWith(QLatin1Char('.'))) Text += QLatin1Char('.');
    Text += QStringLiteral(
        "\n\nThe cards added, changed or deleted since it was last saved are not on the disk "
        "yet. Retry saves them again (make room first if the disk is full); ");
    switch (How) {
      case TClosing::Close:
        Text += QStringLiteral(
            "Discard closes the file without them, and they are lost; Cancel keeps the file "
            "open with its cards.");
        break;
      case TClosing::Exit:
        Text += QStringLiteral(
            "Discard exits without them, and they are lost; Cancel keeps the program and the "
            "file open with its cards.");
        break;
      case TClosing::Replace:
        Text += QStringLiteral(
            "Discard closes the file without them, and they are lost, and opens the other one; "
            "Cancel keeps this file open with its cards.");
        break;
      case TClosing::Session:
        Text += QStringLiteral(
            "Discard lets the session end without them, and they are lost; Cancel stops the "
            "session from ending.");
        break;
    }
    switch (kvx::Application()->MessageBox(Text, QMessageBox::Warning,
                                           QMessageBox::Retry | QMessageBox::Discard | QMessageBox::Cancel)) {
      case QMessageBox::Retry:
        if (TrySave(*FAddresses, Problem)) return true;
        break;
      case QMessageBox::Discard:
        // Closed here, so that a close that cannot write the index either
        // keeps nothing from going on (the other file opens; the program
        // ends).  At the session's end the file stays open: the program's
        // close tries once more.
        if (How != TClosing::Session) FAddresses->SetFileName("");
        return true;
      default: return false;
    }
  }
}

bool TMainForm::SaveForSession(const std::function<bool()>& MayAsk) {
  // Without leave to ask, the file stays open as it is: its close, when
  // the session ends the program, tries to write it once more.
  QString Problem;
  return TrySave(*FAddresses, Problem) || !MayAsk() || AskUntilSaved(Problem, TClosing::Session);
}

void TMainForm::CommitData(QSessionManager& Manager) {
#if QT_CONFIG(sessionmanager)
  bool Asked = false;
  const bool GoOn = SaveForSession([&] { return Asked = Manager.allowsInteraction(); });
  if (Asked) Manager.release();
  if (!GoOn) Manager.cancel();
#else
  (void)Manager;
#endif
}

void TMainForm::CloseAtAbruptExit() {
  // No window is drawn again: the browse list lets go of the store first,
  // so that the close tells no view.
  ui->KeyList->SetStore(nullptr);
  FAddresses->SetFileName("");
}

void TMainForm::closeEvent(QCloseEvent* Event) {
  if (!CloseAddressFile(TClosing::Exit)) {
    Event->ignore();
    return;
  }
  // The program ends with its window: the help viewer goes too.
  kvx::Application()->HelpCommand(kvx::HELP_QUIT, 0);
  QMainWindow::closeEvent(Event);
}
