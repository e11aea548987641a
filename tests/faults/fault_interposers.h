/*
 * Fault injection for the test programs of tests/faults/: interposed malloc, calloc, realloc, free,
 * pipe and pthread_create. Only calls made from the library's own code count; the n-th counted call
 * of a kind can be made to fail. Live blocks the library allocated are tracked, so a test can prove
 * that everything was freed. Callable from any thread.
 */
#ifndef PELKORII_FAULT_INTERPOSERS_H
#define PELKORII_FAULT_INTERPOSERS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum fault_kind { FAULT_ALLOC = 0, FAULT_PIPE = 1, FAULT_THREAD = 2, FAULT_KINDS = 3 } fault_kind;

/* Starts counting the library's calls of this kind from 0; the call numbered fail_at (1, 2, ...)
 * fails (allocations return null with ENOMEM, pipe -1 with EMFILE, pthread_create EAGAIN).
 * fail_at 0 only counts. */
void fault_arm(fault_kind kind, uint32_t fail_at);
void fault_disarm(fault_kind kind);
/* Calls of this kind the library made since the last arm (also after a disarm). */
uint32_t fault_calls(fault_kind kind);
/* 1 when the armed failure has been delivered. */
int fault_fired(fault_kind kind);

/* Blocks allocated by the library and not yet freed (counted whether or not anything is armed). */
size_t fault_live_library_blocks(void);

#ifdef __cplusplus
}
#endif
#endif
