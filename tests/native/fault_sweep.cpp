// Every kind of call that changes the disk failed at each of its calls in
// turn, under each operation that changes a file: the operation either
// succeeds with the new archive or fails with the old one byte for byte, and
// nothing else in the folder changes. Judged by the independent reader of
// tests/support. Packing is swept with one and with three threads. Built for
// each system; under Wine for the Windows builds. Prints "N passed, M failed".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "modify/modify.h"
#include "plugin/wcxhead.h"
#include "tests/support/archive_reader.h"
#include "tests/support/fault_injection.h"

namespace fs = std::filesystem;
using fixture::Bytes;

namespace {

int checks = 0, failures = 0;

bool Expect(bool ok, const std::string& what) {
    ++checks;
    if (!ok) {
        ++failures;
        fprintf(stderr, "failed: %s\n", what.c_str());
    }
    return ok;
}

std::string dir;

std::string At(const std::string& name) { return (fs::path(dir) / name).make_preferred().string(); }
DiskPath Disk(const std::string& name) { return DiskFromArchiveName(At(name).c_str()); }

const std::string kAlpha = "alpha, the first entry";
Bytes Noise(size_t n) {
    Bytes b(n);
    uint32_t seed = 7;
    for (auto& c : b) c = (unsigned char)((seed = seed * 1103515245u + 12345u) >> 24);
    return b;
}

void Setup() {
    fs::remove_all(dir);
    fs::create_directories(fs::path(dir) / "src");
    fs::create_directories(fs::path(dir) / "out");
    fixture::WriteFile(At("archive.pak"), fixture::TwoStoredFiles("a.txt", kAlpha, "b.txt", "beta"));
    fixture::WriteFile(At("src/c.txt"), Noise(300000));  // several writes, stored compressed or not
}

// Every file under the folder with its bytes.
std::map<std::string, Bytes> Snapshot() {
    std::map<std::string, Bytes> files;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        Bytes b;
        std::string name = fs::relative(e.path(), dir).generic_string();
        if (e.is_regular_file()) fixture::ReadFile(e.path().string(), &b);
        files[name] = b;
    }
    return files;
}

int Extract() {
    std::string name = At("archive.pak"), dest = At("out/a.txt");
    tOpenArchiveData open;
    memset(&open, 0, sizeof open);
    open.ArcName = name.data();
    open.OpenMode = PK_OM_EXTRACT;
    WcxHandle h = OpenArchive(&open);
    if (!h) return open.OpenResult ? open.OpenResult : -1;
    tHeaderData header;
    int result = E_NO_FILES;
    while (ReadHeader(h, &header) == 0) {
        bool wanted = strcmp(header.FileName, "a.txt") == 0;
        result = ProcessFile(h, wanted ? PK_EXTRACT : PK_SKIP, nullptr, wanted ? dest.data() : nullptr);
        if (wanted) break;
    }
    CloseArchive(h);
    return result;
}

void SetThreads(const char* n) {
#if defined(_WIN32)
    SetEnvironmentVariableA("PAK_THREADS", n);
#else
    setenv("PAK_THREADS", n, 1);
#endif
}

struct Operation {
    const char* name;
    std::function<int()> run;
    std::string archive;                 // the archive it reads or changes
    std::vector<std::string> entries;    // the archive's after a success
    std::string written;                 // a file it writes besides, with kAlpha
};

const std::vector<Operation> kOperations = {
    {"delete an entry", [] { return DeleteArchiveEntries(Disk("archive.pak"), "b.txt\0"); }, "archive.pak",
     {"a.txt"}, ""},
    {"pack into an archive", [] { return PackArchive(Disk("archive.pak"), nullptr, Disk("src"), "c.txt\0"); },
     "archive.pak", {"a.txt", "b.txt", "c.txt"}, ""},
    {"pack a new archive", [] { return PackArchive(Disk("new.pak"), nullptr, Disk("src"), "c.txt\0"); }, "new.pak",
     {"c.txt"}, ""},
    {"extract an entry", Extract, "archive.pak", {"a.txt", "b.txt"}, "out/a.txt"},
};

// Checks the folder after op returned result; before is the folder as it was.
void Check(const Operation& op, const std::string& run, int result, const std::map<std::string, Bytes>& before) {
    std::map<std::string, Bytes> after = Snapshot();
    bool existed = before.count(op.archive) > 0, exists = after.count(op.archive) > 0;
    if (result == 0) {
        fixture::ReadBack back = fixture::ReadArchiveBack(after[op.archive]);
        std::vector<std::string> paths = back.paths();
        std::sort(paths.begin(), paths.end());
        Expect(exists && back.error.empty() && paths == op.entries, run + ": succeeded without the new archive");
        if (!op.written.empty()) {
            Bytes want(kAlpha.begin(), kAlpha.end());
            Expect(after[op.written] == want, run + ": succeeded without the file written");
        }
    } else {
        Expect(existed == exists && (!existed || after[op.archive] == before.at(op.archive)),
               run + ": failed with the archive changed");
    }
    for (auto& [name, bytes] : after) {
        if (name == op.archive || name == op.written) continue;
        auto was = before.find(name);
        Expect(was != before.end(), run + ": left " + name);
        if (was != before.end()) Expect(was->second == bytes, run + ": changed " + name);
    }
    for (auto& [name, bytes] : before) Expect(after.count(name) > 0, run + ": removed " + name);
}

void Sweep(int kind, const Operation& op, const std::string& threads) {
    Setup();
    auto before = Snapshot();
    SetCallFault(kind, -1);
    int result = op.run();
    long calls = FaultCallsCounted(kind);
    SetCallFault(kind, 0);
    std::string run = std::string(op.name) + threads + ", " + FaultKindName(kind);
    Expect(result == 0, run + ": failed with nothing failed: " + std::to_string(result));
    Check(op, run, result, before);
    for (long n = 1; n <= calls; ++n) {
        Setup();
        before = Snapshot();
        SetCallFault(kind, n);
        result = op.run();
        bool struck = FaultCallsCounted(kind) >= n;
        SetCallFault(kind, 0);
        std::string nth = run + " #" + std::to_string(n);
        Expect(struck, nth + ": not reached");
        Check(op, nth, result, before);
    }
    printf("%s: %ld calls\n", run.c_str(), calls);
}

}  // namespace

int main() {
    dir = (fs::temp_directory_path() / "pak-fault-sweep").string();
    for (const char* threads : {"1", "3"}) {
        SetThreads(threads);
        for (int kind = 0; kind < FaultKinds(); ++kind)
            for (const Operation& op : kOperations)
                if (!strcmp(threads, "1") || !strncmp(op.name, "pack", 4))
                    Sweep(kind, op, std::string(" (") + threads + " threads)");
    }
    fs::remove_all(dir);
    printf("fault_sweep: %d passed, %d failed\n", checks - failures, failures);
    return failures ? 1 : 0;
}
