// The floor of a program's start: a Qt Widgets program that shows one window
// of the animal browser's size with a line of text, and nothing else.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  QLabel Window(QStringLiteral("A window"));
  Window.setFixedSize(460, 257);
  Window.show();
  return App.exec();
}
