// th_lock.cpp: the crypto library's thread locks on POSIX mutexes.
#include "th_lock.h"

#include <pthread.h>
#include <stdint.h>

#include <openssl/crypto.h>

namespace {

// One mutex per library lock, allocated with the library's allocator; NULL when none exist.
pthread_mutex_t* lock_cs = NULL;
int lock_count = 0;

// What the toolkit has installed. The library keeps no such record any more (its
// callback-setting calls expand to nothing), so the toolkit keeps its own.
VeskLockingCallback installed_locking_callback = NULL;
VeskThreadIdCallback installed_id_callback = NULL;

}  // namespace

void CRYPTO_thread_setup(void) {
  if (NULL == lock_cs) {
    const int nLocks = CRYPTO_num_locks();
    if (nLocks <= 0) return;
    pthread_mutex_t* pLocks = static_cast<pthread_mutex_t*>(
        OPENSSL_malloc(static_cast<size_t>(nLocks) * sizeof(pthread_mutex_t)));
    // Without the array nothing may be installed: the locking callback would index into it.
    if (NULL == pLocks) return;
    for (int i = 0; i < nLocks; ++i) {
      if (0 != pthread_mutex_init(&pLocks[i], NULL)) {
        while (i-- > 0) pthread_mutex_destroy(&pLocks[i]);
        OPENSSL_free(pLocks);
        return;
      }
    }
    lock_cs = pLocks;
    lock_count = nLocks;
  }

  CRYPTO_set_id_callback(pthreads_thread_id);
  installed_id_callback = pthreads_thread_id;
  CRYPTO_set_locking_callback(pthreads_locking_callback);
  installed_locking_callback = pthreads_locking_callback;
}

void CRYPTO_thread_cleanup(void) {
  CRYPTO_set_locking_callback(NULL);
  installed_locking_callback = NULL;
  if (NULL == lock_cs) return;
  for (int i = 0; i < lock_count; ++i) pthread_mutex_destroy(&lock_cs[i]);
  OPENSSL_free(lock_cs);
  lock_cs = NULL;
  lock_count = 0;
}

unsigned long pthreads_thread_id(void) {
  return static_cast<unsigned long>(pthread_self());
}

void pthreads_locking_callback(int mode, int type, char* file, int line) {
  (void)file;
  (void)line;
  if (NULL == lock_cs || type < 0 || type >= lock_count) return;
  if (mode & CRYPTO_LOCK) {
    pthread_mutex_lock(&lock_cs[type]);
  } else {
    pthread_mutex_unlock(&lock_cs[type]);
  }
}

VeskLockingCallback GetInstalledLockingCallback(void) { return installed_locking_callback; }

VeskThreadIdCallback GetInstalledIdCallback(void) { return installed_id_callback; }

int GetThreadLockCount(void) { return lock_count; }
