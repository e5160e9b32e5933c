/*
 * Names match when stat reaches both and device and inode agree.
 */
#include "Streams.h"

#include <sys/stat.h>

bool SameFile(const std::string& A, const std::string& B) {
  struct stat SA, SB;
  return ::stat(A.c_str(), &SA) == 0 && ::stat(B.c_str(), &SB) == 0 && SA.st_dev == SB.st_dev && SA.st_ino == SB.st_ino;
}
