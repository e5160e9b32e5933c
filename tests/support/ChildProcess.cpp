#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

// The role and its arguments travel in the environment, so that the
// child's command line is the test program's own.
constexpr const char* kRoleVariable = "KVX_TEST_CHILD_ROLE";
constexpr const char* kArgsVariable = "KVX_TEST_CHILD_ARGS";
constexpr char kArgSeparator = '\x1f';

std::map<std::string, TChildRole>& Roles() {
  static std::map<std::string, TChildRole> R;
  return R;
}

// In a child, plays its role once GoogleTest has started (every static of
// the program is made by then) and ends the program before any test runs.
class TChildEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    const char* Name = std::getenv(kRoleVariable);
    if (!Name) return;
    const auto It = Roles().find(Name);
    if (It == Roles().end()) std::exit(101);
    std::vector<std::string> Args;
    const char* Packed = std::getenv(kArgsVariable);
    if (Packed && *Packed) {
      std::string A;
      for (const char* P = Packed;; ++P) {
        if (*P == kArgSeparator || *P == '\0') {
          Args.push_back(A);
          A.clear();
          if (*P == '\0') break;
        } else {
          A += *P;
        }
      }
    }
    std::exit(It->second(Args));
  }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TChildEnvironment);

std::string Packed(const std::vector<std::string>& Args) {
  std::string P;
  for (size_t I = 0; I < Args.size(); ++I) P += (I ? std::string(1, kArgSeparator) : std::string()) + Args[I];
  return P;
}

}  // namespace

bool RegisterChildRole(const char* Name, TChildRole Role) {
  Roles()[Name] = Role;
  return true;
}

#ifdef _WIN32
int RunChildRole(const std::string& Name, const std::vector<std::string>& Args) {
  wchar_t Self[32768];
  const DWORD N = ::GetModuleFileNameW(nullptr, Self, sizeof Self / sizeof Self[0]);
  if (N == 0 || N >= sizeof Self / sizeof Self[0]) return 100;
  ::SetEnvironmentVariableA(kRoleVariable, Name.c_str());
  ::SetEnvironmentVariableA(kArgsVariable, Packed(Args).c_str());
  std::wstring Line = L"\"" + std::wstring(Self) + L"\"";
  STARTUPINFOW Start{};
  Start.cb = sizeof Start;
  PROCESS_INFORMATION Child{};
  const BOOL Made = ::CreateProcessW(Self, Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Start, &Child);
  ::SetEnvironmentVariableA(kRoleVariable, nullptr);
  ::SetEnvironmentVariableA(kArgsVariable, nullptr);
  if (!Made) return 100;
  ::CloseHandle(Child.hThread);
  DWORD Code = 100;
  if (::WaitForSingleObject(Child.hProcess, 120000) != WAIT_OBJECT_0) ::TerminateProcess(Child.hProcess, 100);
  if (!::GetExitCodeProcess(Child.hProcess, &Code)) Code = 100;
  ::CloseHandle(Child.hProcess);
  return static_cast<int>(Code);
}
#else
int RunChildRole(const std::string& Name, const std::vector<std::string>& Args) {
  std::vector<std::string> Env;
  for (char** E = environ; *E; ++E) Env.emplace_back(*E);
  Env.push_back(std::string(kRoleVariable) + "=" + Name);
  Env.push_back(std::string(kArgsVariable) + "=" + Packed(Args));
  std::vector<char*> EnvP;
  for (std::string& E : Env) EnvP.push_back(E.data());
  EnvP.push_back(nullptr);
  std::string Self = "/proc/self/exe";
  char* Argv[] = {Self.data(), nullptr};
  pid_t Pid;
  if (::posix_spawn(&Pid, Self.c_str(), nullptr, nullptr, Argv, EnvP.data()) != 0) return 100;
  int Status = 0;
  if (::waitpid(Pid, &Status, 0) != Pid) return 100;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 100;
}
#endif
