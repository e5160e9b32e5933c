// The vCard files that the vCard benchmarks read and import: 16368 cards of
// all three versions as phones, desktop programs and contact services write
// them (2.1 quoted-printable, 3.0 with item groups, 4.0 with tel: URIs), made
// from a fixed pattern, and two files of 4 MB of the kinds that once froze
// the address book's window.  Without Qt: the reader's benchmark has none.
#pragma once

#include <string>
#include <vector>

struct TVCardWorkload {
  std::string Name;
  std::string Text;
  int Good;      // cards the reader must read whole
  int Imported;  // cards an import must add
};

std::vector<TVCardWorkload> VCardWorkloads();
