// Builds the sample address book from a vCard file: every card of it, under
// the key the address book gives it.  A card that cannot be added, or
// anything of a card left out, fails the build: the sample shows all of it.
//
//   make-sample-book CARDS.vcf BASE     (writes BASE.KVX and BASE.KVI anew)
#include <cstdio>
#include <string>

#include "FileServices.h"
#include "KVX.h"
#include "VCard.h"

using namespace kvx;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-sample-book CARDS.vcf BASE\n");
    return 2;
  }
  const TVCardFile File = ReadVCardFile(argv[1]);
  if (!File.Error.empty()) {
    std::fprintf(stderr, "make-sample-book: %s: %s\n", argv[1], File.Error.c_str());
    return 1;
  }
  const std::string Base = argv[2];
  for (const char* Ext : {".KVX", ".KVI"}) std::remove((Base + Ext).c_str());
  TKVX Store;
  bool Refused = false;
  Store.WarnDuplicate = [&](TObject*) { Refused = true; };
  Store.SetFileName(Base);
  if (Store.FileName().empty()) {
    std::fprintf(stderr, "make-sample-book: %s cannot be made: %s\n", Base.c_str(), Store.OpenError().c_str());
    return 1;
  }
  for (const TImportedCard& Card : File.Cards) {
    std::string Why = Card.Problem;
    if (Why.empty() && !Card.LeftOut.empty()) Why = "it holds what a card cannot: " + Card.LeftOut.front();
    const std::string Bytes = Card.Card.Pack();
    if (Why.empty()) {
      Store.Add(Bytes.data(), static_cast<uint16_t>(Bytes.size()), Card.Key);
      if (Refused) Why = "its key is another card's";
    }
    if (!Why.empty()) {
      std::fprintf(stderr, "make-sample-book: %s: %s\n", Card.Title().c_str(), Why.c_str());
      Store.SetFileName("");
      for (const char* Ext : {".KVX", ".KVI"}) std::remove((Base + Ext).c_str());
      return 1;
    }
  }
  Store.Save();
  std::printf("%s: %d cards\n", Store.FileName().c_str(), Store.Count());
  return 0;
}
