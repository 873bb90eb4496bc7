#pragma once
// Attributes for Clang's thread-safety analysis (-Wthread-safety): which lock
// guards a field, which locks a function needs or takes. They expand to
// nothing for other compilers. Poco's mutexes carry no attributes, so the
// hot-plug monitor holds them through the two small wrappers below.
#include <Poco/Mutex.h>

#if defined(__clang__)
#define QLX_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QLX_THREAD_ATTRIBUTE(x)
#endif

#define QLX_CAPABILITY(name) QLX_THREAD_ATTRIBUTE(capability(name))
#define QLX_SCOPED_CAPABILITY QLX_THREAD_ATTRIBUTE(scoped_lockable)
#define QLX_GUARDED_BY(lock) QLX_THREAD_ATTRIBUTE(guarded_by(lock))
#define QLX_REQUIRES(...) QLX_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define QLX_ACQUIRE(...) QLX_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define QLX_RELEASE(...) QLX_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define QLX_EXCLUDES(...) QLX_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define QLX_ACQUIRED_BEFORE(...) QLX_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))

namespace Wendrik {

// A Poco mutex (Poco::Mutex or Poco::FastMutex) the analysis knows as a lock.
template <class PocoMutex>
class QLX_CAPABILITY("mutex") AnnotatedMutex {
 public:
  void lock() QLX_ACQUIRE() { mutex.lock(); }
  void unlock() QLX_RELEASE() { mutex.unlock(); }
  // For Poco::Condition, which releases and retakes the mutex while it waits:
  // to the analysis the mutex stays held throughout.
  PocoMutex& Native() { return mutex; }

 private:
  PocoMutex mutex;
};

// Holds an AnnotatedMutex for the rest of the scope.
template <class Mutex>
class QLX_SCOPED_CAPABILITY ScopedHold {
 public:
  explicit ScopedHold(Mutex& held) QLX_ACQUIRE(held) : held(held) { held.lock(); }
  ~ScopedHold() QLX_RELEASE() { held.unlock(); }
  ScopedHold(const ScopedHold&) = delete;
  ScopedHold& operator=(const ScopedHold&) = delete;

 private:
  Mutex& held;
};

using Mutex = AnnotatedMutex<Poco::Mutex>;
using FastMutex = AnnotatedMutex<Poco::FastMutex>;

}  // namespace Wendrik
