// A second program for the tests that need one, on systems without fork:
// the test program started again, playing a role that a test registered,
// with arguments, and ending with the role's exit code.
#pragma once

#include <string>
#include <vector>

using TChildRole = int (*)(const std::vector<std::string>& Args);

// Registers Role under Name (at static initialization: a file-scope
// `const bool X = RegisterChildRole(...)`); gives true.
bool RegisterChildRole(const char* Name, TChildRole Role);

// This test program started again to play the role Name with Args.
class TChildProgram {
public:
  static constexpr int kKilled = 137;  // Wait's code for a child that Kill ended
  static constexpr int kLost = 100;    // not started, or lost
  TChildProgram(const std::string& Name, const std::vector<std::string>& Args);
  ~TChildProgram();  // kills it if it still runs
  TChildProgram(const TChildProgram&) = delete;
  TChildProgram& operator=(const TChildProgram&) = delete;
  bool Started() const { return FStarted; }
  bool Running();
  // Ends it at once, as a power cut ends a program: nothing of it runs on.
  void Kill();
  // Waits for its end: its exit code, kKilled or kLost.
  int Wait();

private:
  bool FStarted = false;
  bool FKilled = false;
  int FCode = -1;  // once ended
#ifdef _WIN32
  void* FProcess = nullptr;
#else
  int FPid = -1;
#endif
};

// Starts this test program again to play the role Name with Args and waits
// for it: its exit code, or 100 when it could not be started or did not end
// by itself.
int RunChildRole(const std::string& Name, const std::vector<std::string>& Args);
