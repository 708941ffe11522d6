// The thread services on Windows; thread_posix.cpp has the POSIX ones.
#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/faults.h"
#include "platform/thread.h"

namespace brisolent::platform {

// The header keeps each lock and condition in a void* field so that it need not include windows.h;
// this check makes sure both fit that storage before SlimLock and Condition reinterpret the
// field's address as them.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "a slim lock and a condition variable are one pointer each");

namespace {
SRWLOCK* SlimLock(void** at) { return reinterpret_cast<SRWLOCK*>(at); }
CONDITION_VARIABLE* Condition(void** at) { return reinterpret_cast<CONDITION_VARIABLE*>(at); }
}  // namespace

Mutex::Mutex() { InitializeSRWLock(SlimLock(&lock_)); }
// Slim locks and condition variables have no destroy call, so both destructors are empty.
Mutex::~Mutex() = default;
void Mutex::Lock() { AcquireSRWLockExclusive(SlimLock(&lock_)); }
void Mutex::Unlock() { ReleaseSRWLockExclusive(SlimLock(&lock_)); }

Signal::Signal() { InitializeConditionVariable(Condition(&condition_)); }
Signal::~Signal() = default;
void Signal::Wait(Mutex& mutex) {
    // Waits with no timeout; flag 0 means the lock was taken exclusively, as Mutex::Lock takes it,
    // and it is held again on return.
    SleepConditionVariableSRW(Condition(&condition_), SlimLock(&mutex.lock_), INFINITE, 0);
}
void Signal::WakeAll() { WakeAllConditionVariable(Condition(&condition_)); }

// The exit code 0 is never read, since Join only waits on the handle and closes it.
unsigned long __stdcall Thread::Trampoline(void* thread) {
    Thread* self = static_cast<Thread*>(thread);
    self->run_(self->argument_);
    return 0;
}

bool Thread::Start(void (*run)(void*), void* argument) {
    if (started_) return false;
    FaultInjector* injector = CurrentFaultInjector();
    if (injector != nullptr && !injector->BeforeThreadStart()) return false;
    run_ = run;
    argument_ = argument;
    // Default stack size, started at once; the thread ID is not kept. run_ and argument_ are set
    // above because the new thread may read them before CreateThread returns.
    HANDLE handle = CreateThread(nullptr, 0, Trampoline, this, 0, nullptr);
    if (handle == nullptr) return false;
    handle_ = handle;
    started_ = true;
    return true;
}

void Thread::Join() {
    if (!started_) return;
    WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
    // The handle is closed only after the wait and then cleared with started_, so each started
    // thread's handle is closed once and a second Join does nothing.
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    started_ = false;
}

}  // namespace brisolent::platform

#endif  // _WIN32
