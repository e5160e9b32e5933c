/*
 * Holds a plain-text editor to FMaxLength, counting every line break as two characters because the
 * text is handed out with CR LF. Typed keys, pasted text and input-method commits are measured
 * against Room before they reach the document, while SetText cuts a whole new text to the full
 * limit. Text and Length read the same raw document text, so the count matches what is stored.
 */
#include "Memo.h"

#include <QAbstractTextDocumentLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextLayout>

namespace {

bool IsLineBreak(QChar C) {
  return C == QChar::ParagraphSeparator || C == QChar::LineSeparator || C == QLatin1Char('\n') ||
         C == QLatin1Char('\r');
}

// Stored length: a line break is CR LF.
int StoredLength(const QString& Text) {
  int Length = 0;
  for (qsizetype I = 0; I < Text.size(); ++I) {
    // A CR LF pair is one break: "a", CR, LF, "b" counts 1 + 2 + 1 = 4.
    if (Text[I] == QLatin1Char('\r') && I + 1 < Text.size() && Text[I + 1] == QLatin1Char('\n')) ++I;
    Length += IsLineBreak(Text[I]) ? 2 : 1;
  }
  return Length;
}

}  // namespace

TMemo::TMemo(QWidget* Parent) : QPlainTextEdit(Parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setTabChangesFocus(true);
}

QString TMemo::Text() const {
  // The raw text keeps no-break spaces (plain text would make them spaces).
  const QString Raw = document()->toRawText();
  QString Out;
  Out.reserve(Raw.size() + 8);
  for (const QChar C : Raw) {
    if (IsLineBreak(C)) Out += QLatin1String("\r\n");
    else Out += C;
  }
  return Out;
}

int TMemo::Length() const { return StoredLength(document()->toRawText()); }

void TMemo::SetText(const QString& Value) {
  QString Lines = Value;
  Lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  Lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // Breaks must be single by now: Fit charges two for CR and two for LF, so a pair would cost four
  // and could be cut in half.
  setPlainText(Fit(Lines, FMaxLength));
}

QString TMemo::FirstLine() const {
  const QTextBlock Block = document()->firstBlock();
  QTextLayout* Layout = Block.layout();
  if (Layout && Layout->lineCount() == 0) document()->documentLayout()->blockBoundingRect(Block);  // lays it out
  if (!Layout || Layout->lineCount() == 0) return Block.text();
  const QTextLine Line = Layout->lineAt(0);
  QString Text = Block.text().mid(Line.textStart(), Line.textLength());
  const qsizetype Break = Text.indexOf(QChar::LineSeparator);  // Shift+Enter
  return Break < 0 ? Text : Text.left(Break);
}

int TMemo::Room() const {
  const QTextCursor Cursor = textCursor();
  // Typing replaces the selection, so its length is given back: limit 255, 250 stored and 10
  // selected leave 15.
  return FMaxLength - Length() + StoredLength(Cursor.selection().toRawText());
}

QString TMemo::Fit(const QString& Text, int Room) {
  int Used = 0;
  qsizetype I = 0;
  for (; I < Text.size(); ++I) {
    const int Cost = IsLineBreak(Text[I]) ? 2 : 1;
    // Stops at the first character that does not fit: with room 3, "ab" and a break would need 4,
    // so "ab" is kept.
    if (Used + Cost > Room) break;
    Used += Cost;
  }
  return Text.left(I);
}

void TMemo::keyPressEvent(QKeyEvent* Event) {
  const bool NewLine = Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter;
  const QString Typed = NewLine ? QStringLiteral("\n") : Event->text();
  // Backspace, arrows and shortcuts insert nothing and pass on even when the memo is full.
  const bool Inserts = NewLine || (!Typed.isEmpty() && Typed.at(0).isPrint() &&
                                   !(Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)));
  if (Inserts && StoredLength(Typed) > Room()) {
    Event->accept();  // full: the character is not taken
    return;
  }
  QPlainTextEdit::keyPressEvent(Event);
}

void TMemo::insertFromMimeData(const QMimeData* Source) {
  if (!Source->hasText()) return;
  QString Text = Source->text();
  Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  insertPlainText(Fit(Text, Room()));
}

void TMemo::inputMethodEvent(QInputMethodEvent* Event) {
  if (!Event->commitString().isEmpty() && StoredLength(Event->commitString()) > Room()) {
    QInputMethodEvent Cut(Event->preeditString(), Event->attributes());
    // Only the committed text is shortened; the composition and replacement range go on unchanged.
    Cut.setCommitString(Fit(Event->commitString(), Room()), Event->replacementStart(), Event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&Cut);
    return;
  }
  QPlainTextEdit::inputMethodEvent(Event);
}
