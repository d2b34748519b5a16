// What each fuzz target does with one input, shared with the regression tests
// that replay the inputs fuzzing once failed on.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/pathedit.h"
#include "fuzz/oracle.h"
#include "fuzz/scratch.h"
#include "plugin/wcxhead.h"
#include "tests/support/payloads.h"

namespace fuzzdrive {

// Each extraction may inflate to about a thousand times its input; a few per
// input keep one run from writing gigabytes.
constexpr int kMaxExtractions = 8;

// Open, list every entry, extract the first few, close: what a file manager
// does with an archive someone sent its user.
inline void Browse(const Scratch& scratch, const uint8_t* data, size_t size) {
    std::string archive = WriteInput(scratch, "in.pak", data, size);
    std::string out = scratch / "out";
    tOpenArchiveData open = {};
    open.ArcName = archive.data();
    WcxHandle h = OpenArchive(&open);
    if (!h) return;
    tHeaderData header;
    for (int n = 0; ReadHeader(h, &header) == 0; ++n)
        ProcessFile(h, n < kMaxExtractions ? PK_EXTRACT : PK_SKIP, nullptr, out.data());
    CloseArchive(h);
}

// Rebuilding copies each entry's data, and entries may share theirs: larger
// inputs are passed over, so that one cannot ask for gigabytes.
constexpr size_t kMaxInput = 16384;

// The modifying targets take what to do from the input's first bytes and
// the archive from the rest.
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

// A name list as the host passes one: each name ended by a NUL, the list by an empty name.
inline std::string NameList(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s.append(n).push_back('\0');
    s.push_back('\0');
    return s;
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

// A name to delete picked by one byte: a listed path as it is, in other case,
// with other separators or suffixes, or a name that is odd on its own.
// The byte 0 ends the list.
inline std::string DeleteName(uint8_t pick, const std::vector<std::string>& listed) {
    static const char* const odd[] = {"*.*", "\\", "/", "..", "\\*.*", "a\\..\\b", "*", "\\\\", "x/*.*", ""};
    size_t i = (pick - 1) / 8;
    std::string n = listed.empty() ? "x" : listed[i % listed.size()];
    switch ((pick - 1) % 8) {
        case 1: return WithCase(n, true);
        case 2: return WithCase(n, false);
        case 3: std::replace(n.begin(), n.end(), '\\', '/'); return n;
        case 4: return n + "\\";
        case 5: return n + "\\*.*";
        case 6: return odd[i % (sizeof odd / sizeof *odd)];
        case 7: return Parent(n) + "\\*.*";
        default: return n;
    }
}

// Deletes names picked by the input from the archive the input holds, then
// opens and lists the result. A refusal or failure leaves the archive byte
// for byte as it was; a success leaves exactly the entries that removing
// those names from the tree leaves, with their data. Returns what went wrong.
inline std::string Delete(const Scratch& scratch, const uint8_t* data, size_t size) {
    if (size > kMaxInput) return "";
    Input in = Split(data, size);
    std::string dir = scratch / "arc", path = dir + "/in.pak";
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    mkdir(dir.c_str(), 0700);
    if (!fixture::WriteFile(path, in.archive)) return "";

    std::vector<std::string> listed = Listed(path), names;
    for (size_t i = 1; i < kControl && in.control[i]; ++i) names.push_back(DeleteName(in.control[i], listed));
    std::string list = NameList(names);

    // What the tree should become, from the archive as it loads now.
    int code = 0;
    ArchiveHandle* old = OpenArchiveFile(path.c_str(), &code);
    bool rebuildable = old && (old->directory == LoadStatus::Whole || old->directory == LoadStatus::Empty);
    std::vector<Node> expected;
    if (rebuildable) {
        if (!old->root) old->root = FreshRoot();
        RemoveListedEntries(old->root, nullptr, list.c_str(), false);
        expected = Flatten(old->root, in.archive);
    }
    ReleaseHandle(old);

    Trouble trouble(in.control[0]);
    int result = DeleteFiles(path.data(), list.data());
    trouble.Stop();
    if (std::string wrong = trouble.Check(result); !wrong.empty()) return wrong;
    if (result != 0) return CheckUntouched(dir, path, &in.archive);
    if (!rebuildable) return "accepted an archive it cannot rebuild whole";
    if (FilesIn(dir) != 1) return "a file left beside the archive";
    return CheckWritten(path, expected, scratch / "out");
}

// A name to pack picked by one byte: fixed names that meet in other case, a
// folder and a file in it, one without a source, and names of the archive's
// own entries, which replace them. The byte 0 ends the list.
inline std::string PackName(uint8_t pick, const std::vector<std::string>& listed) {
    static const char* const fixed[] = {"a.txt", "A.TXT", "new.bin", "d\\", "d\\g", "missing"};
    size_t i = (pick - 1) / 8;
    std::string n = listed.empty() ? "x" : listed[i % listed.size()];
    switch ((pick - 1) % 8) {
        case 6: return n;
        case 7: return n.substr(n.rfind('\\') + 1);
        default: return fixed[(pick - 1) % 8];
    }
}

// Whether a name can be a file of ours on disk just as the archive holds it.
inline bool Clean(const std::string& name) {
    if (name.empty() || name.size() > 200 || name[0] == '\\') return false;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '\\') {
            if ((unsigned char)name[i] < 0x20 || strchr("/:*?\"<>|", name[i])) return false;
            continue;
        }
        std::string part = name.substr(start, i - start);
        if ((part.empty() && i < name.size()) || part == "." || part == "..") return false;
        start = i + 1;
    }
    return true;
}

// Writes the source of name under src: a folder for a name ending in a
// backslash, else a file of a size and content picked by one byte. Sources
// that clash with one written before are simply not there as asked.
inline void WriteSource(const std::string& src, const std::string& name, uint8_t pick) {
    static const size_t sizes[] = {0, 1, 100, 5000, CHUNK_SIZE + 1};
    std::string path = src + "/" + name;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::error_code ignored;
    if (path.back() == '/') {
        std::filesystem::create_directories(path, ignored);
        return;
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    size_t size = sizes[pick % 5];
    fixture::WriteFile(path, pick / 5 % 2 ? fixture::Noise(size, pick) : fixture::Text(size));
}

// Packs a few small files, written from the input into a source folder, into
// the archive the input holds (a new one when it holds nothing), under a
// sub-path picked by the input; then opens, lists and extracts the result. A
// refusal or failure leaves the archive as it was (a new one absent); a
// success holds exactly the tree packing should give, the files just packed
// coming back byte for byte. Returns what went wrong.
inline std::string Pack(const Scratch& scratch, const uint8_t* data, size_t size) {
    if (size > kMaxInput) return "";
    Input in = Split(data, size);
    std::string dir = scratch / "arc", path = dir + "/in.pak", src = scratch / "src";
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::remove_all(src, ignored);
    mkdir(dir.c_str(), 0700);
    mkdir(src.c_str(), 0700);
    bool exists = !in.archive.empty();
    if (exists && !fixture::WriteFile(path, in.archive)) return "";

    std::vector<std::string> listed = Listed(path), names;
    uint8_t sub = in.control[1];
    std::string subPath = sub % 5 == 1 ? "" : sub % 5 == 3 ? "zz" : listed.empty() ? "x" : listed[sub / 5 % listed.size()];
    if (sub % 5 == 4) subPath = WithCase(subPath, true);
    const char* subArg = sub % 5 ? subPath.c_str() : nullptr;
    for (size_t i = 2; i + 1 < kControl && in.control[i]; i += 2) {
        std::string name = PackName(in.control[i], listed);
        if (!Clean(name)) continue;
        WriteSource(src, name, in.control[i + 1]);
        names.push_back(name);
    }
    std::string list = NameList(names);

    // What the tree should become: the archive as it loads now, with the
    // listed files removed and every name added as its source on disk asks.
    int code = 0;
    ArchiveHandle* old = exists ? OpenArchiveFile(path.c_str(), &code) : NewHandle();
    bool rebuildable = old && (!exists || old->directory == LoadStatus::Whole || old->directory == LoadStatus::Empty);
    std::vector<Node> expected;
    Added added;
    if (rebuildable) {
        if (!old->root) old->root = FreshRoot();
        if (exists) RemoveListedEntries(old->root, subArg, list.c_str(), true);
        for (const std::string& name : names) {
            char inArchive[PATH_LIMIT];
            if (!BuildListedPath(inArchive, subArg, name.c_str())) continue;
            // A folder already there is kept rather than named twice.
            DirEntry* e = NamesDirectory(inArchive) ? FindEntryByPath(old->root, inArchive) : nullptr;
            if (!e || !(e->flags & ENTRY_DIRECTORY)) e = AddEntryByPath(old->root, inArchive);
            std::string source = src + "/" + name;
            std::replace(source.begin(), source.end(), '\\', '/');
            struct stat st;
            if (!e || stat(source.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                e->flags = NEW_DIR_FLAGS;
            } else if (!(e->flags & ENTRY_DIRECTORY)) {
                e->flags |= NEW_FILE_FLAGS;
                fixture::ReadFile(source, &added[e]);
            }
        }
        expected = Flatten(old->root, in.archive, added);
    }
    ReleaseHandle(old);

    Trouble trouble(in.control[0]);
    int result = PackFiles(path.data(), subArg ? subPath.data() : nullptr, src.data(), list.data(), 0);
    trouble.Stop();
    if (std::string wrong = trouble.Check(result); !wrong.empty()) return wrong;
    if (result != 0) return CheckUntouched(dir, path, exists ? &in.archive : nullptr);
    if (!rebuildable) return "accepted an archive it cannot rebuild whole";
    if (FilesIn(dir) != 1) return "a file left beside the archive";
    return CheckWritten(path, expected, scratch / "out");
}

}  // namespace fuzzdrive
