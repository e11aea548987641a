/*
 * Interposed allocation, pipe and thread-creation calls of the fault-injection programs. The program
 * itself defines malloc, calloc, realloc, free, pipe and pthread_create, so the dynamic linker binds
 * the library's calls to these; each forwards to the next definition (libc, or a sanitizer's). A
 * call counts only when it comes straight from the library's code, so allocations of the test
 * framework, of liblog and of the virtual chip never fail. Runs on every thread.
 */
#define _GNU_SOURCE
#include "fault_interposers.h"

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <stdatomic.h>
#include <string.h>

/* Makes a chosen allocation, pipe or thread call of the library fail, and tracks the blocks the
   library still holds. A wrapper looks up the real function if needed, tests its return address
   against the library's code ranges, lets count_call decide on failure, and otherwise forwards the
   call. A test arms a kind, runs the code, disarms it and then reads the counters. The counters
   are atomic because wrappers run on several threads, while the table of live blocks has its own
   mutex. */
typedef void *(*malloc_fn)(size_t);
typedef void *(*calloc_fn)(size_t, size_t);
typedef void *(*realloc_fn)(void *, size_t);
typedef void (*free_fn)(void *);
typedef int (*pipe_fn)(int *);
typedef int (*thread_fn)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

static malloc_fn next_malloc;
static calloc_fn next_calloc;
static realloc_fn next_realloc;
static free_fn next_free;
static pipe_fn next_pipe;
static thread_fn next_pthread_create;

/* dlsym may allocate while the next definitions are looked up; those few bytes come from here and
 * are never handed to the next free. */
static _Alignas(16) unsigned char bootstrap_arena[4096];
static atomic_size_t bootstrap_used;
static atomic_int resolving;

static void *bootstrap_alloc(size_t size) {
    /* Rounds up to a multiple of 16 (1 becomes 16, 17 becomes 32), so each block keeps the arena's
       alignment, as malloc's callers expect. */
    size = (size + 15u) & ~(size_t)15u;
    /* The atomic add hands each caller its own stretch without a lock. Nothing is given back, so
       the arena only has to last through the lookups. */
    size_t at = atomic_fetch_add(&bootstrap_used, size);
    if (at + size > sizeof(bootstrap_arena)) return NULL;
    return bootstrap_arena + at;
}
static int in_bootstrap(const void *p) {
    const unsigned char *c = (const unsigned char *)p;
    return c >= bootstrap_arena && c < bootstrap_arena + sizeof(bootstrap_arena);
}

static void resolve_next(void) {
    /* next_free is looked up last, so testing it alone tells whether the other five have been
       looked up too. */
    if (next_free != NULL) return;
    /* While this is set, a malloc or calloc made by dlsym is served from the arena. Without it,
       that call would enter resolve_next again and recurse. */
    atomic_store(&resolving, 1);
    next_malloc = (malloc_fn)dlsym(RTLD_NEXT, "malloc");
    next_calloc = (calloc_fn)dlsym(RTLD_NEXT, "calloc");
    next_realloc = (realloc_fn)dlsym(RTLD_NEXT, "realloc");
    next_pipe = (pipe_fn)dlsym(RTLD_NEXT, "pipe");
    next_pthread_create = (thread_fn)dlsym(RTLD_NEXT, "pthread_create");
    next_free = (free_fn)dlsym(RTLD_NEXT, "free");
    atomic_store(&resolving, 0);
}

/* The library's executable segments, found once by name. */
enum { MAX_RANGES = 4 };
static uintptr_t range_lo[MAX_RANGES], range_hi[MAX_RANGES];
/* -1 means not searched yet. from_library then finds no range to test, so calls made before the
   search are forwarded uncounted. */
static atomic_int range_count = -1;

static int find_library(struct dl_phdr_info *info, size_t size, void *data) {
    (void)size;
    int *found = (int *)data;
    /* Returning 0 lets dl_iterate_phdr go on to the next object, and the 1 below stops it at the
       first match. */
    if (info->dlpi_name == NULL || strstr(info->dlpi_name, "libzylcamera_pelkoriiproc") == NULL) return 0;
    for (int i = 0; i < info->dlpi_phnum && *found < MAX_RANGES; ++i) {
        const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
        /* A return address lies in code, so data segments are of no use here. */
        if (ph->p_type != PT_LOAD || (ph->p_flags & PF_X) == 0) continue;
        /* Segment addresses are relative to the load address. With the object at 0x10000, a
           segment at 0x1000 of size 0x500 gives 0x11000 up to, but not including, 0x11500. */
        range_lo[*found] = info->dlpi_addr + ph->p_vaddr;
        range_hi[*found] = info->dlpi_addr + ph->p_vaddr + ph->p_memsz;
        *found += 1;
    }
    return 1;
}

static void find_library_ranges(void) {
    /* The search runs once even if it found nothing, so the library must already be loaded by
       then, as it is when the program links to it. */
    if (atomic_load(&range_count) >= 0) return;
    int found = 0;
    dl_iterate_phdr(find_library, &found);
    /* Stored after the ranges are filled in, because from_library trusts as many entries as this
       says. */
    atomic_store(&range_count, found);
}

static int from_library(const void *return_address) {
    const uintptr_t a = (uintptr_t)return_address;
    const int n = atomic_load(&range_count);
    for (int i = 0; i < n; ++i)
        if (a >= range_lo[i] && a < range_hi[i]) return 1;
    return 0;
}

/* Each kind has its own set, so a pipe call does not shift the numbering of allocations. */
static atomic_uint counted[FAULT_KINDS];
static atomic_uint fail_at[FAULT_KINDS];
static atomic_int armed[FAULT_KINDS];
static atomic_int fired[FAULT_KINDS];

/* 1 when this counted call is the one to fail. */
static int count_call(fault_kind kind) {
    /* Counts from 1 and also while disarmed. With fail_at 2, the first call passes, the second
       fails and the third passes again. Arming at 0 matches no call, which turns the counter into
       a plain measurement. */
    const unsigned n = atomic_fetch_add(&counted[kind], 1u) + 1u;
    if (!atomic_load(&armed[kind]) || n != atomic_load(&fail_at[kind])) return 0;
    atomic_store(&fired[kind], 1);
    return 1;
}

/* Live blocks of the library: a small table, the library holds only a few blocks at a time. */
enum { MAX_LIVE = 256 };
static void *live[MAX_LIVE];
static pthread_mutex_t live_lock = PTHREAD_MUTEX_INITIALIZER;
static atomic_size_t live_count;

static void live_add(void *p) {
    if (p == NULL) return;
    pthread_mutex_lock(&live_lock);
    for (size_t i = 0; i < MAX_LIVE; ++i)
        if (live[i] == NULL) {
            live[i] = p;
            ++live_count;
            break;
        }
    pthread_mutex_unlock(&live_lock);
}
static void live_remove(void *p) {
    /* free comes here for callers outside the library too, so the count is tested first to skip
       the lock when the library holds nothing. A pointer that is not in the table changes nothing. */
    if (p == NULL || atomic_load(&live_count) == 0) return;
    pthread_mutex_lock(&live_lock);
    for (size_t i = 0; i < MAX_LIVE; ++i)
            if (live[i] == p) {
                live[i] = NULL;
                --live_count;
                break;
            }
    pthread_mutex_unlock(&live_lock);
}

void fault_arm(fault_kind kind, uint32_t at) {
    resolve_next();
    find_library_ranges();
    /* Disarmed before the counters are cleared and armed again last, so a call on another thread
       is not failed against a half-updated setup. */
    atomic_store(&armed[kind], 0);
    atomic_store(&counted[kind], 0u);
    atomic_store(&fired[kind], 0);
    atomic_store(&fail_at[kind], at);
    atomic_store(&armed[kind], 1);
}
/* Leaves the count and the fired flag alone, so tests can read them after disarming. */
void fault_disarm(fault_kind kind) { atomic_store(&armed[kind], 0); }
uint32_t fault_calls(fault_kind kind) { return atomic_load(&counted[kind]); }
int fault_fired(fault_kind kind) { return atomic_load(&fired[kind]); }
size_t fault_live_library_blocks(void) { return atomic_load(&live_count); }

__attribute__((constructor)) static void fault_interposers_init(void) {
    resolve_next();
    find_library_ranges();
}

void *malloc(size_t size) {
    if (next_malloc == NULL) {
        if (atomic_load(&resolving)) return bootstrap_alloc(size);
        resolve_next();
    }
    /* Must be taken in the wrapper itself: inside a helper, level 0 would be an address in this
       program, not in the caller. */
    const int library = from_library(__builtin_return_address(0));
    /* The order matters: count_call runs only for library calls, so others do not advance the
       number. */
    if (library && count_call(FAULT_ALLOC)) {
        errno = ENOMEM;
        return NULL;
    }
    void *p = next_malloc(size);
    if (library) live_add(p);
    return p;
}

void *calloc(size_t n, size_t size) {
    if (next_calloc == NULL) {
        if (atomic_load(&resolving)) {
            void *p = bootstrap_alloc(n * size);
            if (p != NULL) memset(p, 0, n * size);
            return p;
        }
        resolve_next();
    }
    const int library = from_library(__builtin_return_address(0));
    if (library && count_call(FAULT_ALLOC)) {
        errno = ENOMEM;
        return NULL;
    }
    void *p = next_calloc(n, size);
    if (library) live_add(p);
    return p;
}

void *realloc(void *old, size_t size) {
    if (next_realloc == NULL) resolve_next();
    const int library = from_library(__builtin_return_address(0));
    /* An injected failure leaves the old block allocated and listed, as a real failed realloc
       does. */
    if (library && count_call(FAULT_ALLOC)) {
        errno = ENOMEM;
        return NULL;
    }
    void *p = next_realloc(old, size);
    /* The old entry goes only once the new block exists. If the block stayed in place, it is
       removed and added again, and the count is unchanged. */
    if (p != NULL) live_remove(old);
    if (library) live_add(p);
    return p;
}

void free(void *p) {
    if (p == NULL || in_bootstrap(p)) return;
    if (next_free == NULL) resolve_next();
    /* Removed from the table before the release. Once freed, the address may be handed to another
       thread at once, and a late removal would strike out that new block. */
    live_remove(p);
    next_free(p);
}

int pipe(int fds[2]) {
    if (next_pipe == NULL) resolve_next();
    if (from_library(__builtin_return_address(0)) && count_call(FAULT_PIPE)) {
        errno = EMFILE;
        return -1;
    }
    return next_pipe(fds);
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg) {
    if (next_pthread_create == NULL) resolve_next();
    /* pthread_create reports failure through its return value and not through errno, unlike the
       wrappers above. */
    if (from_library(__builtin_return_address(0)) && count_call(FAULT_THREAD)) return EAGAIN;
    return next_pthread_create(thread, attr, start, arg);
}
