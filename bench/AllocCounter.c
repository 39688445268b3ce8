// A preload library that counts heap allocations per thread: every malloc, calloc, realloc,
// posix_memalign, aligned_alloc and memalign (C++ new and the C libraries alike end in one of
// them). The counts live in a file that the benchmark names with KSW_ALLOC_COUNT_FILE and
// reads while the program runs: a table of kSlots (thread id, count) pairs.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

enum { kSlots = 256 };
struct Slot {
  int64_t tid;
  int64_t count;
};

static struct Slot* table;
static __thread struct Slot* mySlot __attribute__((tls_model("initial-exec")));
static __thread int resolving __attribute__((tls_model("initial-exec")));

__attribute__((constructor)) static void MapTable(void) {
  const char* path = getenv("KSW_ALLOC_COUNT_FILE");
  if (path == NULL) return;
  const int fd = open(path, O_RDWR);
  if (fd < 0) return;
  void* view = mmap(NULL, sizeof(struct Slot) * kSlots, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (view != MAP_FAILED) __atomic_store_n(&table, (struct Slot*)view, __ATOMIC_RELEASE);
}

static void Count(void) {
  if (mySlot == NULL) {
    struct Slot* slots = __atomic_load_n(&table, __ATOMIC_ACQUIRE);
    if (slots == NULL || resolving) return;
    resolving = 1;
    const int64_t tid = (int64_t)syscall(SYS_gettid);
    for (int i = 0; i < kSlots; ++i) {
      int64_t expected = 0;
      if (__atomic_load_n(&slots[i].tid, __ATOMIC_ACQUIRE) == tid ||
          __atomic_compare_exchange_n(&slots[i].tid, &expected, tid, 0, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE)) {
        mySlot = &slots[i];
        break;
      }
    }
    resolving = 0;
    if (mySlot == NULL) return;
  }
  __atomic_fetch_add(&mySlot->count, 1, __ATOMIC_RELAXED);
}

void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  Count();
  return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, size_t alignment, size_t size) {
  Count();
  void* p = __libc_memalign(alignment, size);
  if (p == NULL) return 12;  // ENOMEM
  *result = p;
  return 0;
}
