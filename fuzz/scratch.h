// A private scratch folder for one fuzzing process: in memory where the system
// offers it, removed at exit.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/archive_builder.h"

class Scratch {
public:
    Scratch() {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        dir_ = std::string(base) + "/pakfuzz-" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0700);
    }
    ~Scratch() {
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0) perror("cleanup");
    }
    std::string operator/(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

inline std::string WriteInput(const Scratch& s, const char* name, const uint8_t* data, size_t size) {
    std::string path = s / name;
    fixture::WriteFile(path, fixture::Bytes(data, data + size));
    return path;
}
