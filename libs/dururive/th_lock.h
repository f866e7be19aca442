// th_lock.h: the crypto library's thread locks, backed by one POSIX mutex per library lock.
//
// CRYPTO_thread_setup creates the mutex array and installs pthreads_thread_id as the library's
// thread-id callback and pthreads_locking_callback as its locking callback;
// CRYPTO_thread_cleanup removes the locking callback and destroys the mutexes (the thread-id
// callback stays installed). The library in use (3.x) is thread-safe by itself and no longer
// calls such callbacks: its callback-setting calls do nothing. The toolkit therefore keeps its
// own record of what is installed, which GetInstalledLockingCallback, GetInstalledIdCallback
// and GetThreadLockCount report.
//
// None of these functions is guarded: call setup and cleanup from one thread at a time (the
// toolkit start-up and shut-down do), never while another thread uses the library.
#ifndef VESK_DURURIVE_TH_LOCK_H
#define VESK_DURURIVE_TH_LOCK_H

// The library's callback types, as the toolkit installs them.
typedef void (*VeskLockingCallback)(int mode, int type, char* file, int line);
typedef unsigned long (*VeskThreadIdCallback)(void);

// CRYPTO_thread_setup allocates one mutex per library lock (CRYPTO_num_locks()) with the
// library's allocator, initialises each with default attributes, then installs the thread-id
// callback and the locking callback, in that order. When the array cannot be allocated or a
// mutex cannot be initialised nothing is installed and GetThreadLockCount stays 0. A second
// call while the array exists keeps the existing mutexes and installs the callbacks again.
void CRYPTO_thread_setup(void);

// CRYPTO_thread_cleanup removes the locking callback, destroys every mutex and releases the
// array. The thread-id callback stays installed. Harmless when nothing is set up.
void CRYPTO_thread_cleanup(void);

// pthreads_thread_id returns the calling thread's identity (pthread_self) as an integer.
unsigned long pthreads_thread_id(void);

// pthreads_locking_callback locks mutex number type when bit 0 of mode (CRYPTO_LOCK) is set
// and unlocks it otherwise; read and write requests take the same exclusive mutex. file and
// line are not used. A lock number outside the array (or no array at all) is ignored.
void pthreads_locking_callback(int mode, int type, char* file, int line);

// The toolkit's record of the installed callbacks (NULL when none) and the number of mutexes
// that exist (0 when none).
VeskLockingCallback GetInstalledLockingCallback(void);
VeskThreadIdCallback GetInstalledIdCallback(void);
int GetThreadLockCount(void);

#endif  // VESK_DURURIVE_TH_LOCK_H
