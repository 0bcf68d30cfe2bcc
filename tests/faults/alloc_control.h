#pragma once

/*
 * alloc_control.dll: the allocation counter of the test build of the plug-in
 * DLL (bin/allocfail/proxy_korvex.dll).
 *
 * That build is the product's sources with the global operator new and
 * delete replaced (counting_new.cpp): every form of them asks this DLL first
 * whether an allocation may go ahead, and tells it when a block goes. The
 * product DLL has none of this, and the test build exports nothing more than
 * the product; the counter lives here, in a DLL of its own that both the
 * test build and the test program import.
 *
 * Only the allocations of the test build are counted: the test program, the
 * devkit bus and the devkit logging library each have their own heap
 * operators. Allocations on every thread count (the bus's delivery threads
 * run the plug-ins' notification path), so a test arms a failure only while
 * nothing else is running in the plug-ins.
 *
 * Every function is thread-safe.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ALLOC_CONTROL_BUILDING_DLL)
#define ALLOC_CONTROL_API __declspec(dllexport)
#else
#define ALLOC_CONTROL_API __declspec(dllimport)
#endif

/* For the test program. */

/* The next `successes` allocations go ahead; every one after them fails
 * until alloc_disarm. */
ALLOC_CONTROL_API void alloc_fail_after(int64_t successes);
/* The next `successes` allocations go ahead, the one after them fails, and
 * the later ones go ahead again. */
ALLOC_CONTROL_API void alloc_fail_once_after(int64_t successes);
/* Every allocation goes ahead again. */
ALLOC_CONTROL_API void alloc_disarm(void);
/* Allocations that went ahead since the DLL was loaded. */
ALLOC_CONTROL_API int64_t alloc_count(void);
/* Allocations made to fail since the DLL was loaded. */
ALLOC_CONTROL_API int64_t alloc_failures(void);
/* Blocks that went ahead and have not been freed yet. */
ALLOC_CONTROL_API int64_t alloc_live_blocks(void);

/* For the replaced operators of the test build. */

/* 1: allocate (the block is counted as live); 0: fail this allocation. */
ALLOC_CONTROL_API int32_t alloc_hook_admit(void);
/* A block counted by alloc_hook_admit is gone (freed, or the heap itself had
 * no memory for it). */
ALLOC_CONTROL_API void alloc_hook_freed(void);

#ifdef __cplusplus
}
#endif
