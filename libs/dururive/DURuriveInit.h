// DURuriveInit.h: start-up and shut-down of the crypto toolkit.
//
// DURuriveInitialize gathers the crypto library's process-wide set-up: every cipher and digest
// of the library without its configuration file, the library's "default" and "legacy"
// providers (RC4 lives in "legacy"), the national algorithms (SM3, SM4-CBC, ZUC), the SM2 key
// method of sm2_pkey_method.h, the thread locks of th_lock.h, the error strings and a cleared
// error queue. DURuriveUninitialize undoes it, except the SM2 key method, which stays
// registered for the life of the process. There is no reference count: two start-ups and one
// shut-down leave the toolkit shut down.
//
// Neither call is guarded: call them from one thread at a time, never while another thread
// uses the library.
#ifndef VESK_DURURIVE_DURURIVE_INIT_H
#define VESK_DURURIVE_DURURIVE_INIT_H

#include <stdint.h>

#include "VeskResultCodes.h"

// The start-up state: 0 not started, 1 starting (set before the first library call of the
// start-up), 2 started. Only the two operations below write it.
extern uint32_t g_InitState;

inline constexpr uint32_t DURURIVE_STATE_NOT_STARTED = 0;
inline constexpr uint32_t DURURIVE_STATE_STARTING = 1;
inline constexpr uint32_t DURURIVE_STATE_STARTED = 2;

// DURuriveInitialize starts the toolkit and writes the trace line "DURuriveInitialize
// success!". Returns VESK_OK, also at once and doing nothing when the state is 1 or 2;
// VESK_ERR_FAILED for any other non-zero state, or when the thread locks cannot be created
// (everything done so far is then undone and the state is 0 again).
VESK_RESULT DURuriveInitialize();

// DURuriveUninitialize shuts the toolkit down: the locking callback is removed, the mutexes
// destroyed and the "legacy" provider unloaded; the state becomes 0. Returns VESK_OK, also at
// once and doing nothing when not started; VESK_ERR_FAILED, doing nothing, in any state other
// than 0 and 2 (for instance during a start-up).
VESK_RESULT DURuriveUninitialize();

#endif  // VESK_DURURIVE_DURURIVE_INIT_H
