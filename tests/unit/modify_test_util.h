// What the tests of the modifying operations share: a progress recorder that
// can cancel, the names in a folder, and the sweeps that fail or cancel a
// rebuild at every point it can fail or be cancelled.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "hostlib/calls.h"
#include "plugin/handle.h"
#include "tests/support/fault_injection.h"
#include "tests/unit/test_files.h"

namespace modtest {

// The attributes of what is at path, 0 when nothing is.
inline uint32_t Attributes(const std::string& path) {
    FileInfo info;
    return ProbeName(path, &info) ? info.attributes : 0;
}

struct Call {
    std::string name;
    int size;
    bool operator==(const Call&) const = default;
};

// Records every progress call while alive; returns 0 (cancel) at call cancelAt.
class Progress {
public:
    explicit Progress(int cancelAt = 0) {
        calls().clear();
        limit() = cancelAt;
        ThreadCallbacks().narrow = &Record;
    }
    ~Progress() { ThreadCallbacks().narrow = nullptr; }
    static std::vector<Call>& calls() {
        static std::vector<Call> c;
        return c;
    }

private:
    static int& limit() {
        static int n = 0;
        return n;
    }
    static int Record(char* name, int size) {
        calls().push_back({name, size});
        return int(calls().size()) == limit() ? 0 : 1;
    }
};

// Packing calls made while this lives compress with n workers (1: the
// calling thread alone), as the user's setting chooses.
class Workers {
public:
    explicit Workers(int n) {
        const char* before = getenv("PAK_THREADS");
        if (before) saved_ = before, had_ = true;
        setenv("PAK_THREADS", std::to_string(n).c_str(), 1);
    }
    ~Workers() {
        if (had_) setenv("PAK_THREADS", saved_.c_str(), 1);
        else unsetenv("PAK_THREADS");
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

private:
    std::string saved_;
    bool had_ = false;
};

// The threads this process runs now.
inline int ThreadsRunning() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

using hostlib::FolderNames;
using hostlib::NameList;

inline fixture::Bytes Read(const std::string& path) {
    fixture::Bytes b;
    EXPECT_TRUE(fixture::ReadFile(path, &b)) << path;
    return b;
}

// fn's result (0 to 255), run in a child given a few seconds; -1 when it did
// not finish in time, as when an open blocks.
inline int Bounded(const std::function<int()>& fn) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(5);
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs op after setup with a write failing at the 1st, 2nd, ... write-side
// operation until op succeeds; each failure must return E_EWRITE and leave
// the folder as check finds it. Returns how many points failed.
inline long SweepWriteFaults(const std::function<void()>& setup, const std::function<int()>& op,
                             const std::function<void(long)>& check) {
    for (long n = 1; n < 10000; ++n) {
        setup();
        SetWriteFaultCountdown(n);
        int result = op();
        long counted = WriteOperationsCounted();
        SetWriteFaultCountdown(0);
        if (counted < n) {
            EXPECT_EQ(result, 0) << "no fault injected, yet it failed";
            return n - 1;
        }
        EXPECT_EQ(result, E_EWRITE) << "write " << n;
        check(n);
        if (::testing::Test::HasFailure()) return n;
    }
    ADD_FAILURE() << "the operation never succeeded";
    return 0;
}

// Runs op after setup with the user cancelling at the 1st, 2nd, ... progress
// call until op makes no more calls; each cancel must return E_EABORTED and
// leave the folder as check finds it. Returns how many calls there were.
inline int SweepCancels(const std::function<void()>& setup, const std::function<int()>& op,
                        const std::function<void(int)>& check) {
    for (int k = 1; k < 10000; ++k) {
        setup();
        Progress progress(k);
        int result = op();
        if (int(Progress::calls().size()) < k) {
            EXPECT_EQ(result, 0);
            return k - 1;
        }
        EXPECT_EQ(result, E_EABORTED) << "call " << k;
        check(k);
        if (::testing::Test::HasFailure()) return k;
    }
    return 0;
}

// Runs op (which must succeed) in a child process killed with SIGKILL at
// each of its first `calls` progress calls, then after longer and longer
// delays until the child has finished before the kill three times; check(n)
// runs after each child, n being the call it was killed at or 0 after a
// delay. Returns how many children a delay killed.
inline int SweepKills(const std::function<void()>& setup, const std::function<int()>& op, int calls,
                      const std::function<void(int)>& check) {
    setup();
    EXPECT_EQ(op(), 0);
    setup();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(op(), 0);
    auto step = (std::chrono::steady_clock::now() - started) / 20;

    auto run = [&](int n, std::chrono::nanoseconds delay) {
        setup();
        pid_t pid = fork();
        if (pid == 0) {
            static int killAt;
            killAt = n;
            ThreadCallbacks().narrow = [](char*, int) {
                if (--killAt == 0) raise(SIGKILL);
                return 1;
            };
            _exit(op());
        }
        if (n == 0) {
            struct timespec ts = {time_t(delay.count() / 1000000000), long(delay.count() % 1000000000)};
            nanosleep(&ts, nullptr);
            kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        check(n);
        return WIFSIGNALED(status);
    };
    for (int n = 1; n <= calls; ++n) EXPECT_TRUE(run(n, {})) << "call " << n;
    int finished = 0, killed = 0;
    for (int i = 0; i < 400 && finished < 3; ++i) (run(0, step * i) ? killed : finished)++;
    EXPECT_EQ(finished, 3);
    return killed;
}

}  // namespace modtest
