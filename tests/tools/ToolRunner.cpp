#include "ToolRunner.h"

#include <fcntl.h>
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

TToolRun RunKvx(const std::vector<std::string>& Args, const std::string& Folder, const std::string& Input) {
  // Files, not pipes, carry the streams, so a large output cannot stall the run.
  const std::string In = Folder + "/.stdin", Out = Folder + "/.stdout", Err = Folder + "/.stderr";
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
  posix_spawn_file_actions_addopen(&Actions, 2, Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&Actions, Folder.c_str());
  pid_t Pid;
  const int R = posix_spawn(&Pid, Argv[0].c_str(), &Actions, nullptr, Pointers.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (R != 0) throw std::runtime_error("cannot start " + Argv[0]);
  int Status = 0;
  while (::waitpid(Pid, &Status, 0) < 0) {}

  TToolRun Run;
  Run.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  Run.Out = Slurp(Out);
  Run.Err = Slurp(Err);
  ::unlink(In.c_str()); ::unlink(Out.c_str()); ::unlink(Err.c_str());
  return Run;
}
