/*
 * Starts the test program a second time and lets that copy play a registered role instead of
 * running tests. Roles are entered in a table during static initialization; the parent puts a
 * role's name and packed arguments in the child's environment, and the child's SetUp looks them
 * up, calls the role and exits with its result. The parent side has one implementation for Windows
 * and one for POSIX, both keeping the exit code in FCode once it is known.
 */
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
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

// Roles are registered by statics of other source files, whose order of initialization is not
// fixed; a map inside the function is made at its first use, whoever comes first.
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
    // A role nobody registered ends with 101, which differs from kLost and kKilled.
    if (It == Roles().end()) std::exit(101);
    std::vector<std::string> Args;
    const char* Packed = std::getenv(kArgsVariable);
    if (Packed && *Packed) {
      std::string A;
      // The terminating zero also closes an argument, so the last one is not dropped. Empty ones
      // between separators are kept: a, separator, separator, b gives "a", "" and "b".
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

// Registered before main runs. GoogleTest owns the object from then on, so nothing here deletes
// it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TChildEnvironment);

// Puts a separator before every argument but the first. An argument must not contain the separator
// itself, or SetUp would split it in two.
std::string Packed(const std::vector<std::string>& Args) {
  std::string P;
  for (size_t I = 0; I < Args.size(); ++I) P += (I ? std::string(1, kArgSeparator) : std::string()) + Args[I];
  return P;
}

}  // namespace

// A second registration under the same name replaces the first.
bool RegisterChildRole(const char* Name, TChildRole Role) {
  Roles()[Name] = Role;
  return true;
}

int RunChildRole(const std::string& Name, const std::vector<std::string>& Args) {
  TChildProgram Child(Name, Args);
  return Child.Wait();
}

#ifdef _WIN32
TChildProgram::TChildProgram(const std::string& Name, const std::vector<std::string>& Args) {
  wchar_t Self[32768];
  const DWORD N = ::GetModuleFileNameW(nullptr, Self, sizeof Self / sizeof Self[0]);
  // A result equal to the buffer's size means the path was cut off. FStarted stays false, and Wait
  // then gives kLost.
  if (N == 0 || N >= sizeof Self / sizeof Self[0]) return;
  ::SetEnvironmentVariableA(kRoleVariable, Name.c_str());
  ::SetEnvironmentVariableA(kArgsVariable, Packed(Args).c_str());
  // Quoted because the path may hold spaces. CreateProcessW may write to its command line, so this
  // has to be a buffer of its own.
  std::wstring Line = L"\"" + std::wstring(Self) + L"\"";
  // What GoogleTest prints as it starts is not the child's to say: its
  // standard output goes nowhere (its errors still show).
  SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
  const HANDLE Null =
      ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW Start{};
  Start.cb = sizeof Start;
  Start.dwFlags = STARTF_USESTDHANDLES;
  Start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  Start.hStdOutput = Null;
  Start.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION Child{};
  // With no environment block given, the child gets a copy of this process's variables. That is
  // why they are set before this call and can be removed right after it.
  FStarted = ::CreateProcessW(Self, Line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &Start, &Child);
  if (Null != INVALID_HANDLE_VALUE) ::CloseHandle(Null);
  ::SetEnvironmentVariableA(kRoleVariable, nullptr);
  ::SetEnvironmentVariableA(kArgsVariable, nullptr);
  if (!FStarted) return;
  ::CloseHandle(Child.hThread);
  FProcess = Child.hProcess;
}

TChildProgram::~TChildProgram() {
  if (!FStarted) return;
  // No code has been collected yet, so the child is ended and waited for before its handle goes.
  if (FCode < 0) {
    Kill();
    Wait();
  }
  ::CloseHandle(FProcess);
}

// A wait of 0 ms only asks; unlike the POSIX version it does not collect the exit code.
bool TChildProgram::Running() { return FStarted && FCode < 0 && ::WaitForSingleObject(FProcess, 0) == WAIT_TIMEOUT; }

void TChildProgram::Kill() {
  if (Running() && ::TerminateProcess(FProcess, kKilled)) FKilled = true;
}

int TChildProgram::Wait() {
  if (!FStarted) return kLost;
  if (FCode >= 0) return FCode;
  DWORD Code = kLost;
  // A child gets 120000 ms, two minutes; after that it is ended and counted as lost.
  if (::WaitForSingleObject(FProcess, 120000) != WAIT_OBJECT_0) {
    ::TerminateProcess(FProcess, kLost);
    ::WaitForSingleObject(FProcess, INFINITE);
    return FCode = kLost;
  }
  if (!::GetExitCodeProcess(FProcess, &Code)) Code = kLost;
  // A child that ended by itself just before the kill keeps its own code.
  FCode = FKilled && Code == static_cast<DWORD>(kKilled) ? kKilled : static_cast<int>(Code);
  return FCode;
}
#else
TChildProgram::TChildProgram(const std::string& Name, const std::vector<std::string>& Args) {
  std::vector<std::string> Env;
  for (char** E = environ; *E; ++E) Env.emplace_back(*E);
  Env.push_back(std::string(kRoleVariable) + "=" + Name);
  Env.push_back(std::string(kArgsVariable) + "=" + Packed(Args));
  std::vector<char*> EnvP;
  // Taken only after the last push_back: a growing vector moves its strings and would leave these
  // pointers dangling.
  for (std::string& E : Env) EnvP.push_back(E.data());
  EnvP.push_back(nullptr);
  std::string Self = "/proc/self/exe";
  char* Argv[] = {Self.data(), nullptr};
  // What GoogleTest prints as it starts is not the child's to say: its
  // standard output goes nowhere (its errors still show).
  posix_spawn_file_actions_t Actions;
  ::posix_spawn_file_actions_init(&Actions);
  ::posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t Pid;
  // posix_spawn returns 0 or an error number, and Pid means something only after a 0.
  FStarted = ::posix_spawn(&Pid, Self.c_str(), &Actions, nullptr, Argv, EnvP.data()) == 0;
  ::posix_spawn_file_actions_destroy(&Actions);
  if (FStarted) FPid = Pid;
}

TChildProgram::~TChildProgram() {
  if (FStarted && FCode < 0) {
    Kill();
    Wait();
  }
}

// Asks without blocking; 0 from waitpid means still running. Any other answer may have reaped the
// child, after which its process id can be reused, so the code is stored at once and later calls
// stop at FCode.
bool TChildProgram::Running() {
  if (!FStarted || FCode >= 0) return false;
  int Status = 0;
  const pid_t R = ::waitpid(FPid, &Status, WNOHANG);
  if (R == 0) return true;
  FCode = R == FPid && WIFEXITED(Status) ? WEXITSTATUS(Status) : R == FPid && WIFSIGNALED(Status) ? kKilled : kLost;
  return false;
}

// Asking Running first collects a child that has already ended, so the signal does not go to a
// process id that is no longer ours. FKilled is not needed here: the wait status tells of the
// signal.
void TChildProgram::Kill() {
  if (Running()) ::kill(FPid, SIGKILL);
}

// Blocks without a time limit, unlike the Windows version. A child ended by any signal, not just
// by Kill, gives kKilled.
int TChildProgram::Wait() {
  if (!FStarted) return kLost;
  if (FCode >= 0) return FCode;
  int Status = 0;
  if (::waitpid(FPid, &Status, 0) != FPid) return FCode = kLost;
  FCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : WIFSIGNALED(Status) ? kKilled : kLost;
  return FCode;
}
#endif
