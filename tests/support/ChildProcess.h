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

// Starts this test program again to play the role Name with Args and waits
// for it: its exit code, or 100 when it could not be started or did not end
// by itself.
int RunChildRole(const std::string& Name, const std::vector<std::string>& Args);
