// A private scratch folder for one fuzzing process: in memory where the system
// offers it, removed at exit. A process that ends on a finding leaves its
// folder behind; the next one removes the folders of processes gone.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/archive_builder.h"

// Removes a folder whatever its read-only parts.
inline void RemoveTree(const std::string& dir) {
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0700);
    std::filesystem::remove_all(dir, ignored);
}

class Scratch {
public:
    Scratch() {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        RemoveLeftovers(base);
        dir_ = std::string(base) + "/" + kPrefix + std::to_string(getpid());
        mkdir(dir_.c_str(), 0700);
    }
    ~Scratch() { RemoveTree(dir_); }
    std::string operator/(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }

private:
    static constexpr const char* kPrefix = "pakfuzz-";

    // Ours, and the process that made it no longer runs.
    static void RemoveLeftovers(const char* base) {
        DIR* d = opendir(base);
        if (!d) return;
        std::string prefix = kPrefix;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            char* end = nullptr;
            long pid = strtol(name.c_str() + prefix.size(), &end, 10);
            std::string path = std::string(base) + "/" + name;
            struct stat st;
            if (pid <= 0 || *end || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
                continue;
            if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) RemoveTree(path);
        }
        closedir(d);
    }

    std::string dir_;
};

inline std::string WriteInput(const Scratch& s, const char* name, const uint8_t* data, size_t size) {
    std::string path = s / name;
    fixture::WriteFile(path, fixture::Bytes(data, data + size));
    return path;
}
