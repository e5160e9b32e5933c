// The tool's test runner on Windows: kvx.exe, which lies beside the test
// program, started with its three streams on files in the test's folder.
// What only POSIX has (a terminal, another user, signals) is not here: the
// tests of it are not built for Windows.
#include "ToolRunner.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

std::wstring Wide(const std::string& Utf8) {
  const int N = ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
  std::wstring W(static_cast<size_t>(N > 0 ? N : 0), L'\0');
  if (N > 0) ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), W.data(), N);
  return W;
}

std::wstring ToolPath() {
  wchar_t Self[32768];
  const DWORD N = ::GetModuleFileNameW(nullptr, Self, sizeof Self / sizeof Self[0]);
  if (N == 0 || N >= sizeof Self / sizeof Self[0]) throw std::runtime_error("cannot find the test program");
  std::wstring Path(Self, N);
  return Path.substr(0, Path.find_last_of(L"\\/") + 1) + L"kvx.exe";
}

// An argument quoted as the C library's command-line parser reads it back.
std::wstring Quoted(const std::wstring& A) {
  if (!A.empty() && A.find_first_of(L" \t\n\v\"") == std::wstring::npos) return A;
  std::wstring Q = L"\"";
  size_t Slashes = 0;
  for (const wchar_t C : A) {
    if (C == L'\\') {
      ++Slashes;
      continue;
    }
    if (C == L'"') Q.append(Slashes * 2 + 1, L'\\');
    else Q.append(Slashes, L'\\');
    Slashes = 0;
    Q += C;
  }
  Q.append(Slashes * 2, L'\\');
  return Q + L"\"";
}

HANDLE Inherited(const std::string& Path, bool Write) {
  SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
  const HANDLE H = ::CreateFileW(Wide(Path).c_str(), Write ? GENERIC_WRITE : GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &Inherit,
                                 Write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (H == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + Path);
  return H;
}

std::string Take(const std::string& Path) {
  std::string Content;
  {
    std::ifstream In(Path, std::ios::binary);
    Content.assign((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  }
  ::DeleteFileW(Wide(Path).c_str());
  return Content;
}

// Runs kvx in Folder with its streams on the files named; one that hangs is
// ended after a minute, so that a test of a hang fails instead of never
// ending.
void Run(const std::vector<std::string>& Args, const std::string& Folder, const std::string& In, const std::string& Out,
         const std::string& Err, TToolRun& Result) {
  const std::wstring Tool = ToolPath();
  std::wstring Line = Quoted(Tool);
  for (const std::string& A : Args) Line += L" " + Quoted(Wide(A));
  STARTUPINFOW Start{};
  Start.cb = sizeof Start;
  Start.dwFlags = STARTF_USESTDHANDLES;
  Start.hStdInput = Inherited(In, false);
  Start.hStdOutput = Inherited(Out, true);
  Start.hStdError = Inherited(Err, true);
  PROCESS_INFORMATION Child{};
  const BOOL Made = ::CreateProcessW(Tool.c_str(), Line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     Wide(Folder).c_str(), &Start, &Child);
  for (const HANDLE H : {Start.hStdInput, Start.hStdOutput, Start.hStdError}) ::CloseHandle(H);
  if (!Made) throw std::runtime_error("cannot start kvx.exe");
  ::CloseHandle(Child.hThread);
  if (::WaitForSingleObject(Child.hProcess, 60000) != WAIT_OBJECT_0) {
    ::TerminateProcess(Child.hProcess, 255);
    ::WaitForSingleObject(Child.hProcess, INFINITE);
  }
  DWORD Code = 0;
  ::GetExitCodeProcess(Child.hProcess, &Code);
  ::CloseHandle(Child.hProcess);
  Result.Code = static_cast<int>(Code);
}

}  // namespace

TToolRun RunKvx(const std::vector<std::string>& Args, const std::string& Folder, const std::string& Input) {
  const std::string In = Folder + "\\.stdin", Out = Folder + "\\.stdout", Err = Folder + "\\.stderr";
  std::ofstream(In, std::ios::binary) << Input;
  TToolRun Result;
  Run(Args, Folder, In, Out, Err, Result);
  ::DeleteFileW(Wide(In).c_str());
  Result.Out = Take(Out);
  Result.Err = Take(Err);
  return Result;
}

TToolRun RunKvxOn(const std::vector<std::string>& Args, const std::string& Folder, const std::string& InputPath,
                  const std::string& OutputPath) {
  TToolRun Result;
  Run(Args, Folder, InputPath, OutputPath, Folder + "\\.stderr", Result);
  Result.Err = Take(Folder + "\\.stderr");
  return Result;
}

bool CanOpenTerminal() { return false; }

TToolRun RunKvxOnTerminal(const std::vector<std::string>&, const std::string&, bool) {
  throw std::runtime_error("no terminal on Windows");
}
