#include "Commands.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#endif

int main(int Argc, char** Argv) {
#ifdef _WIN32
  // The standard streams in binary mode, as every file the tool opens is
  // (see WindowsCompat.h): no line end is translated and no Ctrl+Z ends
  // the input early.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  return RunKvxTool(Argc, Argv);
}
