// A window of its own with a KVX navigator bar: it makes the store STORE with
// three items, links a bar to it, and clicks Last and then Previous, printing
// the key the store shows after each move.  Without a display, run it with
// QT_QPA_PLATFORM=offscreen.
//   usage: kvx-navigator-consumer STORE
#include <QApplication>
#include <cstdio>
#include <string>

#include <kvx/KVX.h>
#include <kvx/KVXNavigator.h>

int main(int argc, char** argv) {
  QApplication Application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s STORE\n", argv[0]);
    return 2;
  }
  QWidget Window;
  kvx::TKVX Store;
  Store.SetFileName(argv[1]);
  if (Store.FileName().empty()) {
    std::fprintf(stderr, "%s: the store cannot be opened\n", argv[1]);
    return 1;
  }
  for (const std::string Name : {"Ant", "Bee", "Owl"}) Store.Add(Name.data(), static_cast<uint16_t>(Name.size()), Name);

  auto* Navigator = new kvx::TKVXNavigator(&Window);  // the window owns the bar
  Navigator->SetKVX(&Store);
  Store.OnNavigate = [&](kvx::TObject*) { std::printf("%s\n", Store.Key().c_str()); };
  Window.show();
  Navigator->Button(kvx::nbLast)->Click();
  Navigator->Button(kvx::nbPrev)->Click();
  return Store.Key() == "Bee" ? 0 : 1;
}
