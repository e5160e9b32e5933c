/* Writing the caches out, for the cold lookups from Python (bench/python_read_all.py
 * loads this with ctypes): a buffer larger than the last-level cache, in pages
 * of 4 KiB, and a store to every cache line of it, as kvx_bench does before
 * each cold lookup.  memset could pass the cache by with streaming stores. */
#define _DEFAULT_SOURCE
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>

void* kvx_bench_evict_buffer(size_t bytes) {
  void* p = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return NULL;
  madvise(p, bytes, MADV_NOHUGEPAGE);
  memset(p, 1, bytes);
  return p;
}

void kvx_bench_evict(void* buffer, size_t bytes, unsigned round) {
  volatile char* p = buffer;
  for (size_t i = 0; i < bytes; i += 64) p[i] = (char)(round + i);
  /* Until the stores have left the processor, so that the lookup timed next
     does not wait for them. */
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
