/* Loaded with LD_PRELOAD into a program that works on a store: writes down,
 * in order, what the program asks of the system for the files of one folder
 * (KVX_SHIM_DIR), one line each, to the file KVX_SHIM_LOG:
 *
 *   write PATH       a write(2) or pwrite(2) of at least one byte
 *   sync PATH        an fsync(2) or fdatasync(2) of a file
 *   syncdir PATH     an fsync(2) or fdatasync(2) of a folder
 *   rename FROM TO   a rename(2) that succeeded
 *
 * and, with KVX_SHIM_OPENS set, also
 *
 *   create PATH MODE a file made by open(2) with O_CREAT, and the rights asked (octal)
 *   writable PATH    an open(2) for writing (O_WRONLY or O_RDWR) that succeeded
 *   chmod PATH MODE  a chmod(2) or fchmod(2) that succeeded
 *
 * Every call is passed on unchanged; only its outcome decides what is
 * written down (a call that failed is not). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_FDS 1024

static char* paths[MAX_FDS];
static int log_fd = -1;
static char dir[PATH_MAX];
static size_t dir_len;
static int log_opens;

static ssize_t (*real_write)(int, const void*, size_t);
static ssize_t (*real_pwrite)(int, const void*, size_t, off_t);
static ssize_t (*real_pwrite64)(int, const void*, size_t, off64_t);
static int (*real_open)(const char*, int, ...);
static int (*real_open64)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static int (*real_openat64)(int, const char*, int, ...);
static int (*real_close)(int);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);
static int (*real_rename)(const char*, const char*);
static int (*real_chmod)(const char*, mode_t);
static int (*real_fchmod)(int, mode_t);

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

__attribute__((constructor)) static void start(void) {
  real_write = next("write");
  real_pwrite = next("pwrite");
  real_pwrite64 = next("pwrite64");
  real_open = next("open");
  real_open64 = next("open64");
  real_openat = next("openat");
  real_openat64 = next("openat64");
  real_close = next("close");
  real_fsync = next("fsync");
  real_fdatasync = next("fdatasync");
  real_rename = next("rename");
  real_chmod = next("chmod");
  real_fchmod = next("fchmod");
  log_opens = getenv("KVX_SHIM_OPENS") != NULL;
  const char *d = getenv("KVX_SHIM_DIR"), *l = getenv("KVX_SHIM_LOG");
  if (!d || !l || !realpath(d, dir)) return;
  dir_len = strlen(dir);
  log_fd = real_open(l, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

/* The path as an absolute name when it lies in the watched folder (or is
 * that folder), else NULL; the caller frees it. */
static char* watched(int at, const char* path) {
  char full[PATH_MAX * 2];
  if (log_fd < 0 || !path) return NULL;
  if (path[0] == '/') {
    snprintf(full, sizeof full, "%s", path);
  } else if (at == AT_FDCWD) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return NULL;
    snprintf(full, sizeof full, "%s/%s", cwd, path);
  } else if (at >= 0 && at < MAX_FDS && paths[at]) {
    snprintf(full, sizeof full, "%s/%s", paths[at], path);
  } else {
    return NULL;
  }
  /* Folds "./" and "dir/." so that the folder itself is recognised. */
  size_t n = strlen(full);
  while (n > 1 && full[n - 1] == '/') full[--n] = 0;
  if (n > 2 && strcmp(full + n - 2, "/.") == 0) full[n -= 2] = 0;
  for (char* p; (p = strstr(full, "/./"));) memmove(p, p + 2, strlen(p + 2) + 1);
  if (strncmp(full, dir, dir_len) != 0 || (full[dir_len] != 0 && full[dir_len] != '/')) return NULL;
  return strdup(full);
}

static void note(const char* what, const char* a, const char* b) {
  char line[PATH_MAX * 3];
  int n = b ? snprintf(line, sizeof line, "%s %s %s\n", what, a, b) : snprintf(line, sizeof line, "%s %s\n", what, a);
  if (n > 0 && (size_t)n < sizeof line && real_write(log_fd, line, (size_t)n) != n) abort();
}

static void opened(int fd, char* path) {
  if (fd >= 0 && fd < MAX_FDS && path) {
    free(paths[fd]);
    paths[fd] = path;
  } else {
    free(path);
  }
}

static const char* path_of(int fd) { return fd >= 0 && fd < MAX_FDS ? paths[fd] : NULL; }

static void note_mode(const char* what, const char* path, mode_t mode) {
  char octal[16];
  snprintf(octal, sizeof octal, "%04o", (unsigned)(mode & 07777));
  note(what, path, octal);
}

/* What an open that gave fd asked for, when opens are written down. */
static int noted_open(int fd, int flags, mode_t mode) {
  const int saved = errno;
  if (log_opens && fd >= 0 && path_of(fd)) {
    if (flags & O_CREAT) note_mode("create", path_of(fd), mode);
    if ((flags & O_ACCMODE) != O_RDONLY) note("writable", path_of(fd), NULL);
  }
  errno = saved;
  return fd;
}

int chmod(const char* path, mode_t mode) {
  char* p = watched(AT_FDCWD, path);
  int r = real_chmod(path, mode);
  if (r == 0 && p && log_opens) {
    const int saved = errno;
    note_mode("chmod", p, mode);
    errno = saved;
  }
  free(p);
  return r;
}

int fchmod(int fd, mode_t mode) {
  int r = real_fchmod(fd, mode);
  if (r == 0 && path_of(fd) && log_opens) {
    const int saved = errno;
    note_mode("chmod", path_of(fd), mode);
    errno = saved;
  }
  return r;
}

#define OPEN_MODE(flags, mode)             \
  mode_t mode = 0;                         \
  if ((flags) & (O_CREAT | __O_TMPFILE)) { \
    va_list ap;                            \
    va_start(ap, flags);                   \
    mode = va_arg(ap, mode_t);             \
    va_end(ap);                            \
  }

int open(const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  int fd = real_open(path, flags, mode);
  opened(fd, watched(AT_FDCWD, path));
  return noted_open(fd, flags, mode);
}

int open64(const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  int fd = real_open64(path, flags, mode);
  opened(fd, watched(AT_FDCWD, path));
  return noted_open(fd, flags, mode);
}

int openat(int at, const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  int fd = real_openat(at, path, flags, mode);
  opened(fd, watched(at, path));
  return noted_open(fd, flags, mode);
}

int openat64(int at, const char* path, int flags, ...) {
  OPEN_MODE(flags, mode);
  int fd = real_openat64(at, path, flags, mode);
  opened(fd, watched(at, path));
  return noted_open(fd, flags, mode);
}

int close(int fd) {
  if (fd >= 0 && fd < MAX_FDS) {
    free(paths[fd]);
    paths[fd] = NULL;
  }
  return real_close(fd);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  ssize_t n = real_write(fd, buffer, count);
  if (n > 0 && path_of(fd)) note("write", path_of(fd), NULL);
  return n;
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  ssize_t n = real_pwrite(fd, buffer, count, offset);
  if (n > 0 && path_of(fd)) note("write", path_of(fd), NULL);
  return n;
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  ssize_t n = real_pwrite64(fd, buffer, count, offset);
  if (n > 0 && path_of(fd)) note("write", path_of(fd), NULL);
  return n;
}

static int synced(int fd, int result) {
  struct stat st;
  const int saved = errno;
  if (result == 0 && path_of(fd) && fstat(fd, &st) == 0)
    note(S_ISDIR(st.st_mode) ? "syncdir" : "sync", path_of(fd), NULL);
  errno = saved;
  return result;
}

int fsync(int fd) { return synced(fd, real_fsync(fd)); }
int fdatasync(int fd) { return synced(fd, real_fdatasync(fd)); }

int rename(const char* from, const char* to) {
  char *a = watched(AT_FDCWD, from), *b = watched(AT_FDCWD, to);
  int r = real_rename(from, to);
  if (r == 0 && (a || b)) {
    const int saved = errno;
    note("rename", a ? a : from, b ? b : to);
    errno = saved;
  }
  free(a);
  free(b);
  return r;
}
