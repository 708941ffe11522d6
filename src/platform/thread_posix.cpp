// The thread services on POSIX systems; thread_win32.cpp has the Windows ones.
#if !defined(_WIN32)

#include "platform/thread.h"

#include "platform/faults.h"

namespace brisolent::platform {

// Each call passes on to pthread unchanged: the mutex and condition variable take default
// attributes, and the status every pthread call returns is dropped, so Lock, Unlock, Wait and
// WakeAll return nothing.
Mutex::Mutex() { pthread_mutex_init(&mutex_, nullptr); }
Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }
void Mutex::Lock() { pthread_mutex_lock(&mutex_); }
void Mutex::Unlock() { pthread_mutex_unlock(&mutex_); }

Signal::Signal() { pthread_cond_init(&condition_, nullptr); }
Signal::~Signal() { pthread_cond_destroy(&condition_); }
// Reaches the pthread mutex inside Mutex through its friend declaration; pthread_cond_wait
// releases it for the wait and holds it again before returning.
void Signal::Wait(Mutex& mutex) { pthread_cond_wait(&condition_, &mutex.mutex_); }
void Signal::WakeAll() { pthread_cond_broadcast(&condition_); }

// Adapts the stored run_ and argument_ to the void* (void*) entry that pthread_create takes; the
// Thread itself is the argument, so it must outlive the thread, which Join in the destructor
// provides.
void* Thread::Trampoline(void* thread) {
    Thread* self = static_cast<Thread*>(thread);
    self->run_(self->argument_);
    return nullptr;
}

bool Thread::Start(void (*run)(void*), void* argument) {
    if (started_) return false;
    FaultInjector* injector = CurrentFaultInjector();
    if (injector != nullptr && !injector->BeforeThreadStart()) return false;
    run_ = run;
    argument_ = argument;
    // run_ and argument_ are set before the thread exists, since it may read them at once; on
    // failure started_ stays false, so Join and the destructor do nothing.
    if (pthread_create(&thread_, nullptr, Trampoline, this) != 0) return false;
    started_ = true;
    return true;
}

void Thread::Join() {
    if (!started_) return;
    pthread_join(thread_, nullptr);
    // Clearing started_ makes a second Join a no-op and lets the same Thread be started again.
    started_ = false;
}

}  // namespace brisolent::platform

#endif  // !_WIN32
