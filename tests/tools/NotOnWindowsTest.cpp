// The tool's tests that cannot run in the Windows build, by group, with why.
#include <gtest/gtest.h>

TEST(ToolTestsNotOnWindows, HostileFilesTest) {
  GTEST_SKIP() << "FIFOs, devices, symbolic links and mode bits are POSIX's";
}
TEST(ToolTestsNotOnWindows, PrivilegesTest) {
  GTEST_SKIP() << "it runs the tool as another user (setpriv) and checks owners and mode bits";
}
#ifdef KVX_NO_SQLITE
TEST(ToolTestsNotOnWindows, InterchangeTest) {
  GTEST_SKIP() << "this Windows build has no SQLite (see cmake/sqlite-for-windows)";
}
#endif
