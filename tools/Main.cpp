#include "Commands.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <shellapi.h>
#include <string>
#include <vector>
#endif

int main(int Argc, char** Argv) {
#ifdef _WIN32
  // The standard streams in binary mode, as every file the tool opens is
  // (see WindowsCompat.h): no line end is translated and no Ctrl+Z ends
  // the input early.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // The arguments in UTF-8 from the command line as Windows keeps it, in
  // UTF-16, whatever the code page the C library would give them in.
  int Count = 0;
  wchar_t** Wide = ::CommandLineToArgvW(::GetCommandLineW(), &Count);
  std::vector<std::string> Utf8;
  std::vector<char*> Pointers;
  if (Wide) {
    for (int I = 0; I < Count; ++I) {
      const int N = ::WideCharToMultiByte(CP_UTF8, 0, Wide[I], -1, nullptr, 0, nullptr, nullptr);
      std::string A(static_cast<size_t>(N > 0 ? N - 1 : 0), '\0');
      if (N > 1) ::WideCharToMultiByte(CP_UTF8, 0, Wide[I], -1, A.data(), N, nullptr, nullptr);
      Utf8.push_back(std::move(A));
    }
    ::LocalFree(Wide);
    for (std::string& A : Utf8) Pointers.push_back(A.data());
    Pointers.push_back(nullptr);
    Argc = Count;
    Argv = Pointers.data();
  }
#endif
  return RunKvxTool(Argc, Argv);
}
