// Threads for the encoder's workers, with the lock and the signal they share:
// the system's own (POSIX threads, or Windows threads, slim locks and
// condition variables), behind the few calls the encoder makes.
#pragma once

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace brisolent::platform {

class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void Lock();
    void Unlock();

private:
    friend class Signal;
#if defined(_WIN32)
    void* lock_ = nullptr;  // an SRWLOCK, one pointer
#else
    pthread_mutex_t mutex_;
#endif
};

// Holds a mutex locked for its scope.
class MutexLock {
public:
    explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~MutexLock() { mutex_.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

// Threads waiting for a change that another makes under the same mutex.
class Signal {
public:
    Signal();
    ~Signal();
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    // Releases `mutex`, which the caller holds, until woken (or spuriously),
    // and takes it again: wait in a loop over the condition.
    void Wait(Mutex& mutex);
    void WakeAll();

private:
#if defined(_WIN32)
    void* condition_ = nullptr;  // a CONDITION_VARIABLE, one pointer
#else
    pthread_cond_t condition_;
#endif
};

// One thread running one function.
class Thread {
public:
    Thread() = default;
    // Joins a started thread.
    ~Thread() { Join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs run(argument) on a new thread. False, with nothing started, when
    // the system has no thread to give (or the fault seam refuses one).
    bool Start(void (*run)(void*), void* argument);
    // Waits until the function has returned; nothing when none was started.
    void Join();
    bool started() const { return started_; }

private:
#if defined(_WIN32)
    static unsigned long __stdcall Trampoline(void* thread);
    void* handle_ = nullptr;
#else
    static void* Trampoline(void* thread);
    pthread_t thread_{};
#endif
    void (*run_)(void*) = nullptr;
    void* argument_ = nullptr;
    bool started_ = false;
};

}  // namespace brisolent::platform
