/*
 * Runs the kvx tool as a child process and gathers its exit code, ending signal and output in a
 * TToolRun. The Run functions and TKvxProcess each choose the three streams, then hand them to
 * Start, which spawns the child. Finish reaps it, except in the terminal run, which waits in its
 * own loop because it must read at the same time. Output files are read and deleted only after the
 * child has ended, and their fixed names mean that two runs sharing a stream folder must not
 * overlap.
 */
#include "ToolRunner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// Where the three streams of a run go.  Files, not pipes, carry them by
// default, so a large output cannot stall the run.
struct TStreams {
  std::string In, Out, Err;  // paths
  int InFd = -1;             // instead of In: a descriptor to give as standard input
};

pid_t Start(const std::vector<std::string>& Args, const std::string& Folder, const TStreams& Streams,
            const std::vector<std::string>& Prefix = {}) {
  std::vector<std::string> Argv = Prefix;
  Argv.push_back(KVX_TOOL_PATH);
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::vector<char*> Pointers;
  // Pointers are taken only once Argv is complete, since a later push_back could move the strings
  // they point into.
  for (std::string& A : Argv) Pointers.push_back(A.data());
  Pointers.push_back(nullptr);

  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // The copy on descriptor 0 survives the exec even when InFd itself is marked close-on-exec.
  if (Streams.InFd >= 0) posix_spawn_file_actions_adddup2(&Actions, Streams.InFd, 0);
  else posix_spawn_file_actions_addopen(&Actions, 0, Streams.In.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, Streams.Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
  posix_spawn_file_actions_addopen(&Actions, 2, Streams.Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
  // File actions run in the order added, so the streams are opened before the folder changes and
  // relative stream paths refer to the test's own folder.
  posix_spawn_file_actions_addchdir_np(&Actions, Folder.c_str());
  // kvx starts with the signals as a shell would give them, whatever the
  // test ignores (a write to a pipe whose reader died, for one).
  posix_spawnattr_t Attributes;
  posix_spawnattr_init(&Attributes);
  sigset_t Defaults;
  sigemptyset(&Defaults);
  for (const int S : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&Defaults, S);
  posix_spawnattr_setsigdefault(&Attributes, &Defaults);
  sigset_t None;
  sigemptyset(&None);
  posix_spawnattr_setsigmask(&Attributes, &None);
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t Pid;
  const int R = posix_spawn(&Pid, Argv[0].c_str(), &Actions, &Attributes, Pointers.data(), environ);
  posix_spawnattr_destroy(&Attributes);
  posix_spawn_file_actions_destroy(&Actions);
  // posix_spawn returns its error instead of setting errno. With a prefix, Argv[0] is the wrapper,
  // so the message names that and not kvx.
  if (R != 0) throw std::runtime_error("cannot start " + Argv[0]);
  return Pid;
}

// Waits for kvx to end; one that hangs is killed after a minute, so that a
// test of a hang fails instead of never ending.
void Finish(pid_t Pid, TToolRun& Run) {
  int Status = 0;
  for (int Waited = 0;; ++Waited) {
    const pid_t R = ::waitpid(Pid, &Status, WNOHANG);
    if (R == Pid) break;
    if (R < 0 && errno != EINTR) throw std::runtime_error("kvx went missing");
    // 60000 rounds of 1 ms make the minute. The loop then goes on, so the killed child is still
    // reaped.
    if (Waited == 60000) ::kill(Pid, SIGKILL);
    ::usleep(1000);
  }
  // Exit status 3 gives Code 3 and Signal 0; death by SIGKILL gives Code -1 and Signal 9.
  Run.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  Run.Signal = WIFSIGNALED(Status) ? WTERMSIG(Status) : 0;
}

// Reads a file that the run wrote, and removes it.
std::string Take(const std::string& Path) {
  std::string Content = Slurp(Path);
  ::unlink(Path.c_str());
  return Content;
}

}  // namespace

TToolRun RunKvx(const std::vector<std::string>& Args, const std::string& Folder, const std::string& Input) {
  const TStreams Streams{Folder + "/.stdin", Folder + "/.stdout", Folder + "/.stderr"};
  // The temporary stream is closed at the end of this statement, so the input is on disk before
  // kvx starts.
  std::ofstream(Streams.In, std::ios::binary) << Input;
  TToolRun Run;
  Finish(Start(Args, Folder, Streams), Run);
  ::unlink(Streams.In.c_str());
  Run.Out = Take(Streams.Out);
  Run.Err = Take(Streams.Err);
  return Run;
}

TToolRun RunKvxAsNobody(const std::vector<std::string>& Args, const std::string& Folder, const std::string& Streams) {
  // The streams are opened before setpriv changes the user, so they belong to the caller, and
  // Folder itself need not be writable.
  const TStreams Paths{"/dev/null", Streams + "/.stdout", Streams + "/.stderr"};
  TToolRun Run;
  Finish(Start(Args, Folder, Paths, {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"}),
         Run);
  Run.Out = Take(Paths.Out);
  Run.Err = Take(Paths.Err);
  return Run;
}

// Output stays at OutputPath for the caller to examine; Run.Out is left empty.
TToolRun RunKvxOn(const std::vector<std::string>& Args, const std::string& Folder, const std::string& InputPath,
                  const std::string& OutputPath) {
  const TStreams Streams{InputPath, OutputPath, Folder + "/.stderr"};
  TToolRun Run;
  Finish(Start(Args, Folder, Streams), Run);
  Run.Err = Take(Streams.Err);
  return Run;
}

bool CanOpenTerminal() {
  const int Master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (Master < 0) return false;
  const bool Ok = ::grantpt(Master) == 0 && ::unlockpt(Master) == 0 && ::ptsname(Master);
  ::close(Master);
  return Ok;
}

// Standard error always goes to the terminal and comes back in Run.Err. With OutputToo, standard
// output is mixed into it and Run.Out stays empty.
TToolRun RunKvxOnTerminal(const std::vector<std::string>& Args, const std::string& Folder, bool OutputToo) {
  const int Master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0) throw std::runtime_error("no terminal");
  const std::string Terminal = ::ptsname(Master);
  const TStreams Streams{"/dev/null", OutputToo ? Terminal : Folder + "/.stdout", Terminal};
  const pid_t Pid = Start(Args, Folder, Streams);
  // The terminal is read while kvx runs, so that it never fills up.
  std::string Received;
  TToolRun Run;
  for (;;) {
    pollfd P{Master, POLLIN, 0};
    if (::poll(&P, 1, 50) > 0 && (P.revents & POLLIN)) {
      char Buffer[4096];
      const ssize_t N = ::read(Master, Buffer, sizeof Buffer);
      if (N > 0) {
        Received.append(Buffer, static_cast<size_t>(N));
        // Reads again before asking whether kvx has ended, so pending output is taken first.
        continue;
      }
    }
    int Status;
    if (::waitpid(Pid, &Status, WNOHANG) == Pid) {
      Run.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
      Run.Signal = WIFSIGNALED(Status) ? WTERMSIG(Status) : 0;
      break;
    }
  }
  for (;;) {  // what is left after kvx ended
    pollfd P{Master, POLLIN, 0};
    char Buffer[4096];
    ssize_t N;
    if (::poll(&P, 1, 0) <= 0 || (N = ::read(Master, Buffer, sizeof Buffer)) <= 0) break;
    Received.append(Buffer, static_cast<size_t>(N));
  }
  ::close(Master);
  if (!OutputToo) Run.Out = Take(Streams.Out);
  Run.Err = Received;
  return Run;
}

TKvxProcess::TKvxProcess(const std::vector<std::string>& Args, const std::string& Folder) : FFolder(Folder) {
  ::signal(SIGPIPE, SIG_IGN);  // Feed reports a kvx that stopped reading
  int Pipe[2];
  if (::pipe2(Pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  TStreams Streams{"", Folder + "/.stdout", Folder + "/.stderr", Pipe[0]};
  try {
    FPid = Start(Args, Folder, Streams);
  } catch (...) {
    ::close(Pipe[0]);
    ::close(Pipe[1]);
    // The destructor does not run when a constructor throws, so both pipe ends are closed here.
    throw;
  }
  ::close(Pipe[0]);
  FInput = Pipe[1];
}

TKvxProcess::~TKvxProcess() {
  EndInput();
  // FPid is still positive only if Wait has not completed; the child is then killed and reaped.
  if (FPid > 0) {
    ::kill(FPid, SIGKILL);
    TToolRun Ignored;
    Finish(FPid, Ignored);
  }
}

void TKvxProcess::Feed(const std::string& Text) {
  // A write to a pipe may take only part of the text, so the rest is sent from where it stopped.
  for (size_t Done = 0; Done < Text.size();) {
    const ssize_t N = ::write(FInput, Text.data() + Done, Text.size() - Done);
    if (N <= 0) throw std::runtime_error("kvx stopped reading");
    Done += static_cast<size_t>(N);
  }
}

void TKvxProcess::EndInput() {
  if (FInput >= 0) ::close(FInput);
  // The -1 makes a second call harmless, as when the destructor follows Wait.
  FInput = -1;
}

TToolRun TKvxProcess::Wait() {
  // Comes before the wait, because a kvx that reads to the end of its input would otherwise not
  // finish.
  EndInput();
  TToolRun Run;
  Finish(FPid, Run);
  // Keeps the destructor from killing a process number the system may have given to another
  // process.
  FPid = -1;
  Run.Out = Take(FFolder + "/.stdout");
  Run.Err = Take(FFolder + "/.stderr");
  return Run;
}
