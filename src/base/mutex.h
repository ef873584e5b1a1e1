// Mutex and MutexLock: the lock of the library's few shared records. A pthread mutex, set up at
// compile time (the library runs no code when it is loaded) and never destroyed. The library is
// built without exceptions and needs no C++ runtime, so it does not use std::mutex, whose lock
// reports a failure by throwing.
#ifndef TREL_SRC_BASE_MUTEX_H_
#define TREL_SRC_BASE_MUTEX_H_

#include <pthread.h>

#include <cstdlib>

namespace trel {

class Mutex {
 public:
  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // A default mutex locked and unlocked in pairs by one thread cannot fail. Should the C library
  // say otherwise, what the lock guards can no longer be touched safely, and the process stops.
  void lock() {
    if (pthread_mutex_lock(&mutex_) != 0) std::abort();
  }
  void unlock() {
    if (pthread_mutex_unlock(&mutex_) != 0) std::abort();
  }

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// MutexLock holds `mutex` from its construction to the end of its scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() { mutex_.unlock(); }

 private:
  Mutex& mutex_;
};

}  // namespace trel

#endif  // TREL_SRC_BASE_MUTEX_H_
