#include "ToolRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace {

std::string Slurp(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

}  // namespace

namespace {

// Starts kvx; standard error goes to ErrPath (a file or a terminal).
pid_t Start(const std::vector<std::string>& Args, const std::string& Folder, const std::string& Input,
            const std::string& ErrPath) {
  // Files, not pipes, carry the streams, so a large output cannot stall the run.
  const std::string In = Folder + "/.stdin", Out = Folder + "/.stdout";
  std::ofstream(In, std::ios::binary) << Input;

  std::vector<std::string> Argv{KVX_TOOL_PATH};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::vector<char*> Pointers;
  for (std::string& A : Argv) Pointers.push_back(A.data());
  Pointers.push_back(nullptr);

  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, In.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&Actions, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
  posix_spawn_file_actions_addchdir_np(&Actions, Folder.c_str());
  pid_t Pid;
  const int R = posix_spawn(&Pid, Argv[0].c_str(), &Actions, nullptr, Pointers.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (R != 0) throw std::runtime_error("cannot start " + Argv[0]);
  return Pid;
}

int ExitCode(pid_t Pid) {
  int Status = 0;
  while (::waitpid(Pid, &Status, 0) < 0) {}
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

TToolRun Collect(int Code, const std::string& Folder) {
  TToolRun Run;
  Run.Code = Code;
  Run.Out = Slurp(Folder + "/.stdout");
  ::unlink((Folder + "/.stdin").c_str());
  ::unlink((Folder + "/.stdout").c_str());
  return Run;
}

}  // namespace

TToolRun RunKvx(const std::vector<std::string>& Args, const std::string& Folder, const std::string& Input) {
  const std::string Err = Folder + "/.stderr";
  TToolRun Run = Collect(ExitCode(Start(Args, Folder, Input, Err)), Folder);
  Run.Err = Slurp(Err);
  ::unlink(Err.c_str());
  return Run;
}

bool CanOpenTerminal() {
  const int Master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (Master < 0) return false;
  const bool Ok = ::grantpt(Master) == 0 && ::unlockpt(Master) == 0 && ::ptsname(Master);
  ::close(Master);
  return Ok;
}

TToolRun RunKvxOnTerminal(const std::vector<std::string>& Args, const std::string& Folder) {
  const int Master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0) throw std::runtime_error("no terminal");
  const pid_t Pid = Start(Args, Folder, "", ::ptsname(Master));
  // The terminal is read while kvx runs, so that it never fills up.
  std::string Received;
  int Code = -1;
  for (;;) {
    pollfd P{Master, POLLIN, 0};
    if (::poll(&P, 1, 50) > 0 && (P.revents & POLLIN)) {
      char Buffer[4096];
      const ssize_t N = ::read(Master, Buffer, sizeof Buffer);
      if (N > 0) { Received.append(Buffer, static_cast<size_t>(N)); continue; }
    }
    int Status;
    if (::waitpid(Pid, &Status, WNOHANG) == Pid) {
      Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
      break;
    }
  }
  for (;;) {   // what is left after kvx ended
    pollfd P{Master, POLLIN, 0};
    char Buffer[4096];
    ssize_t N;
    if (::poll(&P, 1, 0) <= 0 || (N = ::read(Master, Buffer, sizeof Buffer)) <= 0) break;
    Received.append(Buffer, static_cast<size_t>(N));
  }
  ::close(Master);
  TToolRun Run = Collect(Code, Folder);
  Run.Err = Received;
  return Run;
}
