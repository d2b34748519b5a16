/*
 * Counts the processors the process may use, reads environment values into a caller's buffer,
 * blocks asynchronous signals while threads start, and runs a thread pool. Waiting tasks form a
 * singly linked queue from first_ to last_ through each task's next_, guarded by mutex_. Run
 * appends and Take pops from the front, for both the workers in Work and callers of RunQueued.
 * Workers are started while SignalsKeptFromNewThreads lives, so they inherit its mask. The
 * destructor sets stop_, wakes every worker and joins them; workers empty the queue before they
 * return.
 */
#include "platform/threads.h"

#include <string.h>

#include <initializer_list>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

int UsableProcessors() {
    DWORD_PTR process = 0, system = 0;
    int count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process; process &= process - 1) ++count;
    return count > 0 ? count : 1;
}

bool ReadEnvironment(const char* name, char* out, size_t size) {
    DWORD n = GetEnvironmentVariableA(name, out, DWORD(size));
    // The returned length leaves out the terminator when the value fits; a value that does not fit
    // returns a length that includes it, so n < size means it was copied.
    return n > 0 && n < size;
}

SignalsKeptFromNewThreads::SignalsKeptFromNewThreads() = default;
SignalsKeptFromNewThreads::~SignalsKeptFromNewThreads() = default;

#else

int UsableProcessors() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        // A failed or zero affinity count falls back to the processors online.
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
#endif
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 1;
}

bool ReadEnvironment(const char* name, char* out, size_t size) {
    const char* value = getenv(name);
    // Room must remain for the terminator, so a value of size - 1 bytes still fits.
    if (!value || strlen(value) >= size) return false;
    strcpy(out, value);
    return true;
}

SignalsKeptFromNewThreads::SignalsKeptFromNewThreads() {
    sigset_t all;
    sigfillset(&all);
    // Faults are the thread's own and must reach it.
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, s);
    // The destructor restores saved_ only when the mask was changed.
    restore_ = pthread_sigmask(SIG_BLOCK, &all, &saved_) == 0;
}

SignalsKeptFromNewThreads::~SignalsKeptFromNewThreads() {
    if (restore_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

#endif

ThreadPool::ThreadPool(int count) {
    SignalsKeptFromNewThreads quiet;
    try {
        // A count of zero or less starts no threads.
        threads_.reserve(size_t(count > 0 ? count : 0));
        // A failed start throws after earlier threads are in threads_, and Threads then reports
        // that smaller number.
        for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
    } catch (...) {
        // Fewer threads, or none: Run then works on the caller's.
    }
}

ThreadPool::~ThreadPool() {
    {
        // stop_ is set under the mutex so that a worker between its check and its wait cannot miss
        // the notify.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void ThreadPool::Run(PoolTask* task) {
    if (threads_.empty()) {
        task->Run();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task->next_ = nullptr;
        (last_ ? last_->next_ : first_) = task;
        last_ = task;
    }
    wake_.notify_one();
}

PoolTask* ThreadPool::Take() {
    PoolTask* task = first_;
    if (task) {
        first_ = task->next_;
        // Emptying the queue also clears last_, so the next Run starts again at first_.
        if (!first_) last_ = nullptr;
    }
    return task;
}

bool ThreadPool::RunQueued() {
    PoolTask* task;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task = Take();
    }
    if (task) task->Run();
    return task != nullptr;
}

void ThreadPool::Work() {
    for (;;) {
        PoolTask* task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // After stop_ is set, a worker keeps taking until Take returns null.
            wake_.wait(lock, [&] { return first_ || stop_; });
            if (!(task = Take())) return;
        }
        // The task runs outside the lock, so Run and other workers can use the queue meanwhile.
        task->Run();
    }
}
