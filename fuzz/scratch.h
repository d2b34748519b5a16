// A private scratch folder for one fuzzing process: in memory where the system
// offers it, removed at exit. A process that ends on a finding leaves its
// folder behind; the next one removes the folders of processes gone.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "hostlib/files.h"
#include "tests/support/archive_builder.h"

class Scratch {
public:
    Scratch() : dir_(kPrefix + std::to_string(getpid()) + "-", Base()) {
        if (dir_.path().empty()) {
            perror("no scratch folder");
            abort();
        }
    }
    std::string operator/(const std::string& name) const { return dir_ / name; }
    const std::string& dir() const { return dir_.path(); }

private:
    static constexpr const char* kPrefix = "pakfuzz-";

    // Where the folder goes; the leftovers there go first.
    static std::string Base() {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        RemoveLeftovers(base);
        return base;
    }

    // Ours ("pakfuzz-PID-..."), and the process that made it no longer runs.
    static void RemoveLeftovers(const std::string& base) {
        DIR* d = opendir(base.c_str());
        if (!d) return;
        std::string prefix = kPrefix;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            char* end = nullptr;
            long pid = strtol(name.c_str() + prefix.size(), &end, 10);
            std::string path = base + "/" + name;
            struct stat st;
            if (pid <= 0 || *end != '-' || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
                st.st_uid != getuid())
                continue;
            if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) hostlib::RemoveTree(path);
        }
        closedir(d);
    }

    hostlib::ScratchDir dir_;
};

inline std::string WriteInput(const Scratch& s, const char* name, const uint8_t* data, size_t size) {
    std::string path = s / name;
    fixture::WriteFile(path, fixture::Bytes(data, data + size));
    return path;
}
