// A memo of the original platform: plain text that wraps words at its width,
// Enter starting a new line, and at most MaxLength characters, each line
// break counting two (stored as CR LF).  What would go beyond is not taken.
#pragma once

#include <QPlainTextEdit>

class TMemo : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit TMemo(QWidget* Parent = nullptr);

  int MaxLength() const { return FMaxLength; }
  void SetMaxLength(int Value) { FMaxLength = Value; }

  // The text with CR LF between lines, as it is stored.
  QString Text() const;
  // Shows Value, whose lines are separated by CR LF, LF or CR, cut to MaxLength.
  void SetText(const QString& Value);
  // The first line as it is shown: up to the first line break, or to where
  // the memo wraps a longer first line.
  QString FirstLine() const;
  // The length of the text as stored.
  int Length() const;

protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void insertFromMimeData(const QMimeData* Source) override;
  void inputMethodEvent(QInputMethodEvent* Event) override;

private:
  int Room() const;  // characters that can still be typed in place of the selection
  static QString Fit(const QString& Text, int Room);

  int FMaxLength = 255;
};
