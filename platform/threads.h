// What starting threads needs from the system: how many processors the
// process may use, a user setting from the environment, and keeping the
// host's signals on the host's own thread.
#pragma once

#include <stddef.h>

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
