// The address book's main window.  Every item of the open store is one
// address card (AddressCard.h), under the key MakeKey makes from the first
// line of its name and address.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "AddressCard.h"
#include "KVX.h"
#include "KVXGui.h"

class QCloseEvent;
class QProgressDialog;
class QSessionManager;

namespace Ui {
class TMainForm;
}

class TMainForm : public QMainWindow {
  Q_OBJECT
public:
  // The characters a text field takes, and the bytes of a card of such texts.
  static constexpr int MaxText = static_cast<int>(TAddressCard::MaxText);
  static constexpr uint16_t MaxCardSize = TAddressCard::MaxSize;

  // Files: the store's file services (tests pass their own); null for the
  // operating system's.
  explicit TMainForm(QWidget* Parent = nullptr, kvx::TFileServices* Files = nullptr);
  ~TMainForm() override;

  Ui::TMainForm* Form() const { return ui.get(); }
  kvx::TKVX* Addresses() const { return FAddresses.get(); }

  // The common file dialogs, as the window uses them.
  kvx::TFileDialog OpenDialog{kvx::TFileDialog::Open};
  kvx::TFileDialog SaveDialog{kvx::TFileDialog::Save};

  // Handlers.
  void FormCreate(QObject* Sender);
  void ShowHint(QObject* Sender);
  void FileNew(QObject* Sender);
  void FileOpen(QObject* Sender);
  void FileSave(QObject* Sender);
  void FileClose(QObject* Sender);
  void FileExit(QObject* Sender);
  void HelpContents(QObject* Sender);
  void AddButtonClick(QObject* Sender);
  void ClearButtonClick(QObject* Sender);
  void DeleteButtonClick(QObject* Sender);
  void KeyListClick(QObject* Sender);
  void FilterBoxExit(QObject* Sender);

  // vCard files (MainVCard.cpp): File > Import vCard... and Export vCard...,
  // and vCard files dropped on the window.
  void FileImportVCard(QObject* Sender);
  void FileExportVCard(QObject* Sender);
  // Adds every card of the vCard file Name to the open store, with a report.
  void ImportVCardFile(const QString& Name);
  kvx::TFileDialog ImportDialog{kvx::TFileDialog::Open};
  kvx::TFileDialog ExportDialog{kvx::TFileDialog::Save};
  // Tests' seam: called at each step of an import's or export's progress.
  static std::function<void(QProgressDialog& Dialog, int Done)> ProgressHook;

  // A file named on the command line, once the window shows: an address
  // file opens as File > Open opens it (one that does not exist is not
  // made), and a vCard file is offered for import into a new address file.
  // What cannot be opened is said, with why, and the window goes on.
  void OpenCommandLineFile(const QString& Name);

  // Card operations, public for the tests.  PackCard writes to a buffer of
  // MaxCardSize bytes, or of PackedSize() where a card shown holds texts
  // longer than the fields take (made by another program): those texts are
  // packed whole while their fields are left as shown.
  uint16_t PackCard(void* Buffer);
  size_t PackedSize();
  void ShowCard(void* Buffer);
  std::string SelectedKey() const;

  // Closing.  An open address file is saved before it closes; when the save
  // fails, the user is told why and chooses: save again, close without the
  // unsaved cards, or keep the file open.
  enum class TClosing : uint8_t { Close, Exit, Replace, Session };
  // True when the file may go: saved, nothing to save, or the unsaved cards
  // given up by the user.
  bool SaveBeforeClosing(TClosing How);
  // The session manager asks for the work to be saved (before the session
  // ends).  MayAsk tells whether the user may be asked; false when the user
  // asked to stop the session from ending.
  bool SaveForSession(const std::function<bool()>& MayAsk);
  // The process ends without closing its windows (the display was lost):
  // the open address file is closed, its index written.
  void CloseAtAbruptExit();

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  bool CloseAddressFile(TClosing How);
  // Shows why the save failed and what the choices lose, until the file is
  // saved (true), given up (true) or kept (false).
  bool AskUntilSaved(QString Problem, TClosing How);
  void CommitData(QSessionManager& Manager);

  void ClearEntry();
  void EnableEditButtons();
  void DisableEditButtons();
  void RefillKeyList();
  void ShowSelected();
  void ShowFileName();
  void AssignFileName(const QString& Name);
  void OpenChosen(const QString& Name);  // FileOpen once a name is chosen
  // Opens the address file Name in place of the open one, after saving that
  // one (SaveBeforeClosing); BeforeAssign runs just before the name is
  // assigned.  An address file that cannot be opened is named with the
  // store's reason, and the window and its store stay as they were: false.
  bool OpenAddressFile(const QString& Name, const std::function<void()>& BeforeAssign = {});
  void TellCannotOpen(const QString& Name, const std::string& Reason, const QString& Kept);
  void SetupVCard();

  // The texts of the card shown that are longer than its fields take: the
  // whole text, and the part shown.  One per text field, in card order
  // (name and address, home, work, fax, e-mail); empty where the whole text
  // is shown.
  struct TLongText {
    std::string Whole;
    QString Shown;
  };
  TLongText FLong[5];
  void ForgetLongTexts();
  QString FieldText(int Field) const;
  TAddressCard FieldsCard();
  bool MayCutLongTexts();

  std::unique_ptr<Ui::TMainForm> ui;
  kvx::TFileServices* FFiles;  // the store's; null for the operating system's
  std::unique_ptr<kvx::TKVX> FAddresses;
};
