// A preload library for the benchmark's figures of a running program, written to a file that
// the benchmark names with KSW_ALLOC_COUNT_FILE and reads while the program runs:
// - heap allocations per thread: every malloc, calloc, realloc, posix_memalign, aligned_alloc
//   and memalign (C++ new and the C libraries alike end in one of them), as a table of kSlots
//   (thread id, count, of which libusb's) records; libusb's are the calls made straight from
//   libusb's code (libusb-1.0.so);
// - the CPU time and context switches of every thread that has ended, added up as each ends
//   (the kernel keeps no per-thread figures of ended threads; the living ones are in /proc).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* pointer);

enum { kSlots = 256 };
struct Slot {
  int64_t tid;
  int64_t count;
  int64_t libusb;  // of which libusb's own
};

// After the slots: CPU nanoseconds and context switches of the threads that have ended, and
// the frees of every thread (the heap blocks in use are the allocations less the frees).
struct Ended {
  int64_t cpuNs;
  int64_t switches;
  int64_t frees;
};
#define kTableBytes (sizeof(struct Slot) * kSlots + sizeof(struct Ended))

static struct Slot* g_table;
static __thread struct Slot* g_mySlot __attribute__((tls_model("initial-exec")));
static __thread int g_resolving __attribute__((tls_model("initial-exec")));

// Where libusb's code lies; empty when the program has no libusb.
static uintptr_t g_libusbStart, g_libusbEnd;

static int FindLibusb(struct dl_phdr_info* info, size_t size, void* unused) {
  (void)size;
  (void)unused;
  if (info->dlpi_name == NULL || strstr(info->dlpi_name, "libusb-1.0.so") == NULL) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    if (segment->p_type == PT_LOAD && (segment->p_flags & PF_X) != 0) {
      g_libusbStart = info->dlpi_addr + segment->p_vaddr;
      g_libusbEnd = g_libusbStart + segment->p_memsz;
    }
  }
  return 1;
}

__attribute__((constructor)) static void MapTable(void) {
  dl_iterate_phdr(&FindLibusb, NULL);
  const char* path = getenv("KSW_ALLOC_COUNT_FILE");
  if (path == NULL) return;
  const int fd = open(path, O_RDWR);
  if (fd < 0) return;
  void* view = mmap(NULL, kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (view != MAP_FAILED) __atomic_store_n(&g_table, (struct Slot*)view, __ATOMIC_RELEASE);
}

static void Count(const void* caller) {
  if (g_mySlot == NULL) {
    struct Slot* slots = __atomic_load_n(&g_table, __ATOMIC_ACQUIRE);
    if (slots == NULL || g_resolving) return;
    g_resolving = 1;
    const int64_t tid = (int64_t)syscall(SYS_gettid);
    for (int i = 0; i < kSlots; ++i) {
      int64_t expected = 0;
      if (__atomic_load_n(&slots[i].tid, __ATOMIC_ACQUIRE) == tid ||
          __atomic_compare_exchange_n(&slots[i].tid, &expected, tid, 0, __ATOMIC_ACQ_REL,
                                      __ATOMIC_ACQUIRE)) {
        g_mySlot = &slots[i];
        break;
      }
    }
    g_resolving = 0;
    if (g_mySlot == NULL) return;
  }
  __atomic_fetch_add(&g_mySlot->count, 1, __ATOMIC_RELAXED);
  if ((uintptr_t)caller >= g_libusbStart && (uintptr_t)caller < g_libusbEnd) {
    __atomic_fetch_add(&g_mySlot->libusb, 1, __ATOMIC_RELAXED);
  }
}

void free(void* pointer) {
  struct Slot* slots = __atomic_load_n(&g_table, __ATOMIC_ACQUIRE);
  if (pointer != NULL && slots != NULL) {
    __atomic_fetch_add(&((struct Ended*)(slots + kSlots))->frees, 1, __ATOMIC_RELAXED);
  }
  __libc_free(pointer);
}

void* malloc(size_t size) {
  Count(__builtin_return_address(0));
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Count(__builtin_return_address(0));
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  // A block moved or resized counts as a free of the old one and an allocation of the new.
  if (pointer != NULL) {
    struct Slot* slots = __atomic_load_n(&g_table, __ATOMIC_ACQUIRE);
    if (slots != NULL) {
      __atomic_fetch_add(&((struct Ended*)(slots + kSlots))->frees, 1, __ATOMIC_RELAXED);
    }
  }
  Count(__builtin_return_address(0));
  return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
  Count(__builtin_return_address(0));
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  Count(__builtin_return_address(0));
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, size_t alignment, size_t size) {
  Count(__builtin_return_address(0));
  void* p = __libc_memalign(alignment, size);
  if (p == NULL) return 12;  // ENOMEM
  *result = p;
  return 0;
}

// Threads: the start routine is wrapped so that the thread's own figures are added up when it
// returns (a thread that ends through pthread_exit is not counted).
struct Start {
  void* (*routine)(void*);
  void* argument;
};

static void* RunCounted(void* raw) {
  struct Start start = *(struct Start*)raw;
  __libc_free(raw);
  void* result = start.routine(start.argument);
  struct Slot* slots = __atomic_load_n(&g_table, __ATOMIC_ACQUIRE);
  if (slots != NULL) {
    struct Ended* ended = (struct Ended*)(slots + kSlots);
    struct timespec cpu;
    struct rusage usage;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0) {
      __atomic_fetch_add(&ended->cpuNs, (int64_t)cpu.tv_sec * 1000000000 + cpu.tv_nsec,
                         __ATOMIC_RELAXED);
    }
    if (getrusage(RUSAGE_THREAD, &usage) == 0) {
      __atomic_fetch_add(&ended->switches, (int64_t)(usage.ru_nvcsw + usage.ru_nivcsw),
                         __ATOMIC_RELAXED);
    }
  }
  return result;
}

typedef int (*CreateFunction)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                   void* argument) {
  static CreateFunction next;
  if (next == NULL) next = (CreateFunction)dlsym(RTLD_NEXT, "pthread_create");
  struct Start* start = (struct Start*)__libc_malloc(sizeof *start);
  if (start == NULL) return next(thread, attributes, routine, argument);
  start->routine = routine;
  start->argument = argument;
  const int rc = next(thread, attributes, &RunCounted, start);
  if (rc != 0) __libc_free(start);
  return rc;
}
