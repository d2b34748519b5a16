// What starting threads needs from the system: how many processors the
// process may use, a user setting from the environment, keeping the host's
// signals on the host's own thread, and a plain pool of threads.
#pragma once

#include <stddef.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#endif

// The processors this process may run on (its affinity), at least 1.
int UsableProcessors();

// The environment variable name's value into out (size bytes), read from the
// process's environment as the system holds it; false when it is not set or
// does not fit.
bool ReadEnvironment(const char* name, char* out, size_t size);

// While it lives, threads started by this thread take no asynchronous
// signals, so that the host's handlers run on the thread that called in.
class SignalsKeptFromNewThreads {
public:
    SignalsKeptFromNewThreads();
    ~SignalsKeptFromNewThreads();
    SignalsKeptFromNewThreads(const SignalsKeptFromNewThreads&) = delete;
    SignalsKeptFromNewThreads& operator=(const SignalsKeptFromNewThreads&) = delete;

private:
#if !defined(_WIN32)
    sigset_t saved_;
    bool restore_ = false;
#endif
};

// A piece of work for a TaskRunner. The runner links it in while it waits,
// so that handing one over never allocates.
class PoolTask {
public:
    virtual void Run() = 0;

protected:
    ~PoolTask() = default;

private:
    friend class ThreadPool;
    PoolTask* next_ = nullptr;
};

// Runs tasks, on other threads or on the calling one.
class TaskRunner {
public:
    // Runs task once, some time from now: the task must stay alive until
    // it has run, and must not throw.
    virtual void Run(PoolTask* task) = 0;
    // How many tasks may run at once on the runner's own threads; the
    // calling thread may run one more.
    virtual int Threads() const = 0;
    // Runs on the calling thread the task that has waited longest and not
    // yet started; false when none waits. A caller that would otherwise
    // sleep until a task is done works instead.
    virtual bool RunQueued() { return false; }

protected:
    ~TaskRunner() = default;
};

// A fixed number of threads taking tasks in the order given; a caller may
// take the next one too (RunQueued). When none could be started, Run runs
// the task before it returns. Threads take no asynchronous signals
// (SignalsKeptFromNewThreads).
class ThreadPool final : public TaskRunner {
public:
    // Starts up to count threads.
    explicit ThreadPool(int count);
    // Runs what is still queued, then joins every thread.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void Run(PoolTask* task) override;
    bool RunQueued() override;
    int Threads() const override { return int(threads_.size()); }

private:
    void Work();
    // The task waiting longest, unlinked, or null; under the mutex.
    PoolTask* Take();

    std::mutex mutex_;
    std::condition_variable wake_;
    PoolTask* first_ = nullptr;
    PoolTask* last_ = nullptr;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};
