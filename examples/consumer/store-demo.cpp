// A program of its own that keeps a few items in a KVX store: it makes the
// store STORE (a pair STORE.KVX and STORE.KVI), adds three items, closes it,
// opens it again and reads them back, in the store's order.
//   usage: kvx-consumer STORE
#include <cstdio>
#include <string>
#include <vector>

#include <kvx/KVX.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s STORE\n", argv[0]);
    return 2;
  }
  try {
    {
      kvx::TKVX Store;
      Store.SetFileName(argv[1]);
      if (Store.FileName().empty()) {
        std::fprintf(stderr, "%s: the store cannot be opened\n", argv[1]);
        return 1;
      }
      for (const std::string Name : {"Owl", "ant", "Bee"}) {
        const std::string Item = "the " + Name;
        Store.Add(Item.data(), static_cast<uint16_t>(Item.size()), Name);
      }
    }  // closing writes the index

    kvx::TKVX Store;
    Store.SetFileName(argv[1]);
    if (Store.Count() != 3 || !Store.Find("OWL")) {
      std::fprintf(stderr, "%s: the items did not come back\n", argv[1]);
      return 1;
    }
    for (Store.First();; Store.Next()) {
      std::vector<char> Item(Store.ItemSize());
      Store.Get(Item.data());
      std::printf("%s: %.*s\n", Store.Key().c_str(), static_cast<int>(Item.size()), Item.data());
      if (Store.ItemIndex() == Store.Count() - 1) break;
    }
  } catch (const kvx::Exception& E) {
    std::fprintf(stderr, "%s\n", E.Message().c_str());
    return 1;
  }
  return 0;
}
