// What each fuzz target does with one input, shared with the regression tests
// that replay the inputs fuzzing once failed on. The targets call the exports
// only; what a call should do comes from the model in tests/support.
#pragma once

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/in_place.h"
#include "fuzz/oracle.h"
#include "fuzz/scratch.h"
#include "hostlib/calls.h"
#include "hostlib/linked.h"
#include "tests/support/archive_model.h"
#include "tests/support/payloads.h"

namespace fuzzdrive {

// Each extraction may inflate to about a thousand times its input; a few per
// input keep one run from writing gigabytes.
constexpr int kMaxExtractions = 8;

// Open, list every entry, extract the first few, close: what a file manager
// does with an archive someone sent its user. Bit 0 of byte 8 (a header word
// no reader looks at) asks for the split destination: the folder in DestPath
// and a bare name in DestName, which must land in that folder. Returns what
// went wrong.
inline std::string Browse(const Scratch& scratch, const uint8_t* data, size_t size) {
    std::string archive = WriteInput(scratch, "in.pak", data, size);
    std::string out = scratch / "out", split = scratch / "split";
    bool splitForm = size > 8 && (data[8] & 1);
    if (splitForm) split += (data[8] & 2) ? "/" : "";
    hostlib::RemoveTree(scratch / "split");
    mkdir((scratch / "split").c_str(), 0700);
    model::Tree tree = model::LoadTree(fixture::Bytes(data, data + size));
    std::vector<model::Placed> entries = model::PreOrder(tree);

    hostlib::Browser browser(hostlib::LinkedExports());
    if (browser.Open(archive) != 0) return "";
    hostlib::Entry entry;
    std::string wrong;
    for (int n = 0; wrong.empty() && browser.Next(&entry) == 0; ++n) {
        if (n >= kMaxExtractions || !splitForm) {
            browser.Process(n < kMaxExtractions ? PK_EXTRACT : PK_SKIP, nullptr, out.c_str());
            continue;
        }
        std::string name = "x" + std::to_string(n), there = scratch / "split/" + name;
        int result = browser.Process(PK_EXTRACT, split.c_str(), name.c_str());
        struct stat st;
        bool file = size_t(n) < entries.size() && !entries[size_t(n)].entry->isDir();
        if (access(name.c_str(), F_OK) == 0)
            wrong = "a split destination landed in the current folder";
        else if (result == 0 && file && (stat(there.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
            wrong = "a split destination is not in its folder";
        unlink(there.c_str());
    }
    return wrong;
}

// Rebuilding copies each entry's data, and entries may share theirs: larger
// inputs are passed over, so that one cannot ask for gigabytes.
constexpr size_t kMaxInput = 16384;

// The modifying targets take what to do from the input's first bytes and
// the archive from the rest. Each runs through the exports, or in place:
// through the calls behind them with every archive counted as large, so
// that a change of an existing archive appends and commits where it can;
// bit 7 of the first control byte then lets it leave any share of the
// file dead.
enum class Way { Exports, InPlace };

constexpr size_t kControl = 16;

struct Input {
    uint8_t control[kControl] = {};
    Bytes archive;
};

inline Input Split(const uint8_t* data, size_t size) {
    Input in;
    size_t n = size < kControl ? size : kControl;
    if (n) memcpy(in.control, data, n);
    if (size > n) in.archive.assign(data + n, data + size);
    return in;
}

inline std::string WithCase(std::string s, bool upper) {
    for (char& c : s)
        if (upper ? c >= 'a' && c <= 'z' : c >= 'A' && c <= 'Z') c = char(c ^ 0x20);
    return s;
}

inline std::string Parent(const std::string& path) {
    size_t cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

inline std::string Slashed(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// The paths of the archive's entries as stored, in pre-order.
inline std::vector<std::string> Paths(const model::Tree& t) {
    std::vector<std::string> out;
    for (const model::Placed& p : model::PreOrder(t)) out.push_back(p.path);
    return out;
}

inline const std::string& Pick(const std::vector<std::string>& from, size_t i) {
    static const std::string none = "x";
    return from.empty() ? none : from[i % from.size()];
}

// A name to delete picked by one byte: an entry's path as it is, in other
// case, with other separators or suffixes, or a name that is odd on its own.
// The byte 0 ends the list.
inline std::string DeleteName(uint8_t pick, const std::vector<std::string>& paths) {
    static const char* const odd[] = {
        "*.*", "\\", "/", "..", "\\*.*", "a\\..\\b", "*", "\\\\", "x/*.*", "",
        "*.c", "ab*cd", "a*.*", "a\\*.*", "C:x", "C:\\x", "a\\\\b", "...", ". .", "trail.",
        "Docs\\*.*", "docs", "A.TXT", "a.txt", "d\\", "d/*.*", "*.*\\", "?", "d\\g", "dir",
        "c:", ".\\a"};
    size_t i = (pick - 1) / 8;
    std::string n = Pick(paths, i);
    switch ((pick - 1) % 8) {
        case 1: return WithCase(n, true);
        case 2: return WithCase(n, false);
        case 3: return Slashed(n);
        case 4: return n + "\\";
        case 5: return n + "\\*.*";
        case 6: return odd[i % (sizeof odd / sizeof *odd)];
        case 7: return Parent(n) + "\\*.*";
        default: return n;
    }
}

// Deletes names picked by the input from the archive the input holds, then
// checks what the call left against the model: the result code it predicts;
// after a failure the archive byte for byte as it was; after a success
// exactly the entries the model keeps, with their data. Returns what went wrong.
inline std::string Delete(const Scratch& scratch, const uint8_t* data, size_t size, Way way = Way::Exports) {
    if (size > kMaxInput) return "";
    Input in = Split(data, size);
    std::string dir = scratch / "arc", path = dir + "/in.pak";
    hostlib::RemoveTree(dir);
    mkdir(dir.c_str(), 0700);
    if (!fixture::WriteFile(path, in.archive)) return "";
    MakeReadOnly(path, in.control[0]);

    model::Tree tree = model::LoadTree(in.archive);
    std::vector<std::string> paths = Paths(tree), names;
    for (size_t i = 1; i < kControl && in.control[i]; ++i) names.push_back(DeleteName(in.control[i], paths));
    std::string list = hostlib::NameList(names);
    model::Outcome predicted = model::Delete(tree, model::ListNames(list), in.archive.size());

    struct stat before = {};
    stat(path.c_str(), &before);
    Trouble trouble(in.control[0]);
    int result = way == Way::InPlace ? InPlaceDelete(path, list, in.control[0] & 0x80) : hostlib::Delete(hostlib::LinkedExports(), path, list);
    trouble.Stop();
    if (std::string wrong = trouble.Check(result, predicted); !wrong.empty()) return wrong;
    if (std::string wrong = CheckMode(path, in.control[0]); !wrong.empty()) return wrong;
    if (result != 0) return CheckUntouched(dir, path, &in.archive, way == Way::InPlace);
    if (FilesIn(dir) != 1) return "a file left beside the archive";
    Appended appended{&in.archive, SameFile(path, before), bool(in.control[0] & 0x80)};
    return CheckWritten(path, tree, scratch / "out", {}, way == Way::InPlace ? &appended : nullptr);
}

// A name to pack picked by one byte. Up to 128: fixed names that meet in
// other case, a folder and a file in it, and the paths of the archive's
// entries or their last components. Above: more fixed names, sound and
// refused, with wildcards, dots and drive prefixes, and the paths in other
// case, with other separators or with a folder's suffixes. The byte 0 ends
// the list.
inline std::string PackName(uint8_t pick, const std::vector<std::string>& paths) {
    static const char* const first[] = {"a.txt", "A.TXT", "new.bin", "d\\", "d\\g", "missing"};
    static const char* const more[] = {
        "*.c", "ab*cd", "a*.*", "*.*", "d\\*.*", "q?.txt", "d/g", "D\\G", "Docs\\", "docs\\", "Docs", "docs\\x",
        "trail.", "a\\b\\", "self.pak", "x\\", "dir", "dir\\f", "d", "..", ".\\a", "a\\..\\b", "\\lead", "/lead",
        "C:x", "C:\\x", "a\\\\b", "...", ". .", "d\\..", " ", "c:", "d\\\\"};
    size_t i = (pick - 1) / 8, v = (pick - 1) % 8;
    std::string n = Pick(paths, i);
    if (pick <= 128) return v < 6 ? first[v] : v == 6 ? n : n.substr(n.rfind('\\') + 1);
    switch (v) {
        case 0: return WithCase(n, i % 2 == 0);
        case 1: return Slashed(n);
        case 2: return n + "\\";
        case 3: return n + "\\*.*";
        default: return more[(i * 4 + v - 4) % (sizeof more / sizeof *more)];
    }
}

// The sub-path picked by one byte: none, the empty one, an entry's path in
// its forms, a name not in the archive, or an odd one.
inline const char* SubPathPick(uint8_t pick, const std::vector<std::string>& paths, std::string* out) {
    static const char* const odd[] = {"d", "Docs", "docs", "d\\", "\\x", "C:x", "a\\\\b", "..", "d/..", "*.*", "x/y"};
    size_t i = (pick & 0x7f) / 8;
    const std::string& n = Pick(paths, i);
    switch (pick % 8) {
        case 0: return nullptr;
        case 1: *out = ""; break;
        case 2: *out = n; break;
        case 3: *out = "zz"; break;
        case 4: *out = WithCase(n, true); break;
        case 5: *out = Slashed(n); break;
        case 6: *out = odd[i % (sizeof odd / sizeof *odd)]; break;
        default:
            *out = Parent(n);
            if (out->empty()) return nullptr;
    }
    return out->c_str();
}

// Where the source of a name lies: SrcPath joined with the name, one
// trailing separator removed.
inline std::string SourcePath(const std::string& src, const std::string& name) {
    std::string path = src + "/" + Slashed(name);
    if (path.back() == '/') path.pop_back();
    return path;
}

// Writes the source of a name as one byte picks it: none at all (7 in the
// low three bits), a link to the archive (6), else a folder for a name that
// ends with a separator and a file for one that does not, or the other way
// round (0x40), of a size and content the byte picks; read-only with 0x80.
// Whatever is there already stays as it is. The paths to make read-only
// once every source is written go into readOnly.
inline void WriteSource(const std::string& path, uint8_t pick, bool folderName, const std::string& archive,
                        std::vector<std::string>* readOnly) {
    static const size_t sizes[] = {0, 1, 100, 5000, kChunk + 1};
    struct stat st;
    if (pick % 8 == 7 || lstat(path.c_str(), &st) == 0) return;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    if (pick % 8 == 6) {
        if (!(pick & 0x20) || link(archive.c_str(), path.c_str()) != 0) symlink(archive.c_str(), path.c_str());
        return;
    }
    if (folderName != bool(pick & 0x40)) {
        if (mkdir(path.c_str(), 0755) != 0) return;
    } else {
        size_t size = sizes[pick / 8 % 5];
        if (!fixture::WriteFile(path, pick / 40 % 2 ? fixture::Noise(size, pick) : fixture::Text(size))) return;
    }
    if (pick & 0x80) readOnly->push_back(path);
}

// FILETIME ticks of a time, in local time as the system converts it now.
inline uint64_t LocalTicks(const struct timespec& t) {
    time_t now = time(nullptr);
    struct tm local;
    long offset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
    return uint64_t((int64_t(t.tv_sec) + offset) * 10000000 + t.tv_nsec / 100 + 116444736000000000ll);
}

// What PackFiles should find at a source path: nothing, the archive itself,
// a folder or a file, with the attributes and times the system reports.
inline model::Source ProbeSource(const std::string& path, const struct stat& archive) {
    model::Source s;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return s;
    if (st.st_dev == archive.st_dev && st.st_ino == archive.st_ino) {
        s.kind = model::Source::TheArchive;
        return s;
    }
    bool folder = S_ISDIR(st.st_mode);
    s.kind = folder ? model::Source::Folder : model::Source::File;
    s.attributes = (folder ? 0x10 : 0x20) | ((st.st_mode & 0222) == 0 ? 0x01 : 0);
    struct statx sx;
    bool birth = statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME);
    struct timespec created = birth ? timespec{time_t(sx.stx_btime.tv_sec), long(sx.stx_btime.tv_nsec)} : st.st_mtim;
    s.times = {LocalTicks(created), LocalTicks(st.st_atim), LocalTicks(st.st_mtim)};
    if (!folder) fixture::ReadFile(path, &s.content);
    return s;
}

// Gives every source its times: a last write the pick chooses, and a last
// access ahead of the clock, which reading the file then leaves alone (the
// plugin may read a source once per name); then makes the chosen ones
// read-only.
inline void SettleSources(const std::string& src, uint8_t pick, const std::vector<std::string>& readOnly,
                          const struct stat& archive) {
    struct timespec times[2] = {{time(nullptr) + 3600, 0}, {1500000000 + pick * 86400L, pick * 1000L}};
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(src, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        struct stat st;
        std::string path = it->path().string();
        if (stat(path.c_str(), &st) == 0 && st.st_ino == archive.st_ino && st.st_dev == archive.st_dev) continue;
        utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    for (auto it = readOnly.rbegin(); it != readOnly.rend(); ++it) {
        struct stat st;
        if (stat(it->c_str(), &st) == 0) chmod(it->c_str(), st.st_mode & ~mode_t(0222));
    }
}

// Local time two hours east of UTC, so that the times of packed sources show
// whether they were converted.
inline void ZoneEastOfUtc() {
    setenv("TZ", "XXX-2", 1);
    tzset();
}

// Packs names picked by the input, their sources written into a source folder
// as the input says, into the archive the input holds (a new one when it holds
// nothing), under a sub-path picked by the input; then checks what the call
// left against the model: the result code it predicts; after a failure the
// archive as it was (a new one absent); after a success exactly the model's
// tree, the files just packed coming back byte for byte. Returns what went wrong.
inline std::string Pack(const Scratch& scratch, const uint8_t* data, size_t size, Way way = Way::Exports) {
    if (size > kMaxInput) return "";
    Input in = Split(data, size);
    std::string dir = scratch / "arc", path = dir + "/in.pak", src = scratch / "src";
    hostlib::RemoveTree(dir);
    hostlib::RemoveTree(src);
    mkdir(dir.c_str(), 0700);
    mkdir(src.c_str(), 0700);
    bool exists = !in.archive.empty();
    if (exists && !fixture::WriteFile(path, in.archive)) return "";
    struct stat archive = {};
    if (exists) {
        MakeReadOnly(path, in.control[0]);
        stat(path.c_str(), &archive);
    }

    model::Tree tree = model::LoadTree(in.archive);
    std::vector<std::string> paths = Paths(tree), names, readOnly;
    std::string subPath;
    const char* subArg = SubPathPick(in.control[1], paths, &subPath);
    subPath.resize(strlen(subPath.c_str()));  // the plugin sees it up to a NUL
    std::string srcArg = src + (in.control[1] & 0x80 ? "/" : "");
    for (size_t i = 2; i + 1 < kControl && in.control[i]; i += 2) {
        std::string name = PackName(in.control[i], paths);
        // How the plugin builds a source path that does not fit is not judged here.
        if (src.size() + 1 + name.size() >= 1024) continue;
        // A refused name gets no source: it could lie outside the folder. A
        // link to an archive not there yet would dangle until the call made it.
        if (model::ValidName(name) && (exists || in.control[i + 1] % 8 != 6))
            WriteSource(SourcePath(src, name), in.control[i + 1], model::EndsWithSeparator(name), path, &readOnly);
        names.push_back(name);
    }
    SettleSources(src, in.control[0], readOnly, archive);
    std::string list = hostlib::NameList(names);
    names = model::ListNames(list);
    std::vector<model::Source> sources;
    for (const std::string& name : names) sources.push_back(ProbeSource(SourcePath(src, name), archive));
    auto folderAt = [&](const std::string& folder) { return ProbeSource(SourcePath(src, folder), archive); };
    model::Outcome predicted =
        model::Pack(tree, exists, subArg ? &subPath : nullptr, names, sources, in.archive.size(), folderAt);

    Trouble trouble(in.control[0]);
    CallTimes call;
    call.from = LocalTicks({time(nullptr), 0});
    const char* sub = subArg ? subPath.c_str() : nullptr;
    int result = way == Way::InPlace ? InPlacePack(path, sub, srcArg, list, in.control[0] & 0x80)
                                     : hostlib::Pack(hostlib::LinkedExports(), path, sub, srcArg, list, 0);
    call.to = LocalTicks({time(nullptr), 0});
    trouble.Stop();
    if (std::string wrong = trouble.Check(result, predicted); !wrong.empty()) return wrong;
    if (std::string wrong = CheckMode(path, exists ? in.control[0] : 0); !wrong.empty()) return wrong;
    if (result != 0) return CheckUntouched(dir, path, exists ? &in.archive : nullptr, way == Way::InPlace);
    if (FilesIn(dir) != 1) return "a file left beside the archive";
    long long packed = 0;
    for (const model::Placed& p : model::PreOrder(tree))
        if (p.entry->added) packed += (long long)p.entry->content.size();
    if (trouble.Reported() != packed)
        return "progress reported " + std::to_string(trouble.Reported()) + " bytes, packed " + std::to_string(packed);
    Appended appended{&in.archive, exists && SameFile(path, archive), bool(in.control[0] & 0x80)};
    return CheckWritten(path, tree, scratch / "out", call, way == Way::InPlace ? &appended : nullptr);
}

}  // namespace fuzzdrive
