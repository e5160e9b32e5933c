// glibc lets a program put its own malloc in place; these pass every call
// to glibc's and, while counting is on, add up the usable size of each block.
#include "HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<bool> Counting{false};
std::atomic<int64_t> InUse{0};
std::atomic<int64_t> Top{0};

void Gained(void* P) {
  if (!P || !Counting.load(std::memory_order_relaxed)) return;
  const auto N = static_cast<int64_t>(malloc_usable_size(P));
  const int64_t Now = InUse.fetch_add(N, std::memory_order_relaxed) + N;
  int64_t T = Top.load(std::memory_order_relaxed);
  while (Now > T && !Top.compare_exchange_weak(T, Now, std::memory_order_relaxed)) {}
}

void Lost(void* P) {
  if (!P || !Counting.load(std::memory_order_relaxed)) return;
  InUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(P)), std::memory_order_relaxed);
}

}  // namespace

namespace HeapCounter {
void Start() {
  InUse = 0;
  Top = 0;
  Counting = true;
}
int64_t Peak() { return Top.load(); }
int64_t Current() { return InUse.load(); }
void Stop() { Counting = false; }
}  // namespace HeapCounter

extern "C" {

void* malloc(size_t N) {
  void* P = __libc_malloc(N);
  Gained(P);
  return P;
}

void free(void* P) {
  Lost(P);
  __libc_free(P);
}

void* calloc(size_t N, size_t S) {
  void* P = __libc_calloc(N, S);
  Gained(P);
  return P;
}

void* realloc(void* Old, size_t N) {
  Lost(Old);
  void* P = __libc_realloc(Old, N);
  if (P) Gained(P);
  else if (Old && N != 0) Gained(Old);  // the old block stays
  return P;
}

void* memalign(size_t A, size_t N) {
  void* P = __libc_memalign(A, N);
  Gained(P);
  return P;
}

void* aligned_alloc(size_t A, size_t N) { return memalign(A, N); }

int posix_memalign(void** Out, size_t A, size_t N) {
  void* P = __libc_memalign(A, N);
  if (!P) return ENOMEM;
  Gained(P);
  *Out = P;
  return 0;
}

}  // extern "C"
