// What the modifying fuzz targets check after each operation: the result code
// against the one the model predicts, the archive a successful call wrote,
// entry by entry, against the model's tree, and after a failed call the bytes
// that were there before. Only the exports are called (and the test's write
// faults); the model shares no code with the plugin.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hostlib/calls.h"
#include "hostlib/linked.h"
#include "plugin/wcxhead.h"
#include "tests/support/archive_model.h"
#include "tests/support/archive_reader.h"
#include "tests/support/fault_injection.h"

namespace fuzzdrive {

using fixture::Bytes;

constexpr int kChunk = 131072;  // the largest piece a progress call may report

// A cancel or a failing write at the point the input picks, or neither; and
// what the progress calls reported. Bits 4 and 5 of the pick: 1 cancels at
// progress call k+1, 2 fails write k+1, with k in the low four bits.
class Trouble {
public:
    explicit Trouble(uint8_t pick) {
        long at = (pick & 15) + 1;
        state() = State();
        state().cancelAt = (pick >> 4 & 3) == 1 ? int(at) : 0;
        faultAt_ = (pick >> 4 & 3) == 2 ? at : 0;
        SetProcessDataProc(nullptr, &Progress);
        SetWriteFaultCountdown(faultAt_);
    }
    ~Trouble() { Stop(); }
    // Ends the trouble after the operation.
    void Stop() {
        if (stopped_) return;
        stopped_ = true;
        faulted_ = faultAt_ && WriteOperationsCounted() >= faultAt_;
        SetWriteFaultCountdown(0);
        SetProcessDataProc(nullptr, nullptr);
    }
    // The result code must say what happened, and be the one predicted when
    // neither a cancel nor a failing write came in between.
    std::string Check(int result, const model::Outcome& predicted) const {
        const State& s = state();
        if (s.calls && predicted.upFront)
            return "progress reported, yet the call had to be refused with " + std::to_string(predicted.code);
        if (s.oversized) return "a progress call reported " + std::to_string(s.oversized) + " bytes, more than one piece";
        if (s.cancelled && result != E_EABORTED) return "cancelled, yet returned " + std::to_string(result);
        if (s.cancelled) return "";
        // A write may fail in the cleanup after another failure too.
        if (faulted_ && (result == 0 || result == E_EABORTED)) return "a write failed, yet returned " + std::to_string(result);
        if (faulted_) return "";
        if (result != predicted.code)
            return "returned " + std::to_string(result) + ", expected " + std::to_string(predicted.code);
        return "";
    }
    // The sizes the progress calls reported, added up.
    long long Reported() const { return state().sum; }

private:
    struct State {
        int calls = 0, cancelAt = 0, oversized = 0;
        bool cancelled = false;
        long long sum = 0;
    };
    static State& state() {
        static State s;
        return s;
    }
    static int WCX_API Progress(char*, int size) {
        State& s = state();
        if (size > kChunk || size < 0) s.oversized = size;
        s.sum += size;
        if (++s.calls != s.cancelAt) return 1;
        s.cancelled = true;
        return 0;
    }

    long faultAt_ = 0;
    bool faulted_ = false, stopped_ = false;
};

inline size_t FilesIn(const std::string& dir) {
    std::error_code ignored;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ignored); it != std::filesystem::directory_iterator();
         it.increment(ignored))
        ++n;
    return n;
}

// Ends the process when an oracle found something, so that the fuzzer keeps the input.
inline void AbortIf(const std::string& wrong, const char* target) {
    if (wrong.empty()) return;
    fprintf(stderr, "%s oracle: %s\n", target, wrong.c_str());
    abort();
}

// A name as a message can show it.
inline std::string Shown(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        out += c >= 0x20 && c < 0x7f ? std::string(1, char(c)) : std::string(hex);
    }
    return out;
}

// The bytes a zlib stream inflates to; false unless it is one whole stream
// of at most limit bytes with nothing after it.
inline bool Inflated(const Bytes& stream, size_t limit, Bytes* out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    out->assign(limit + 1, 0);
    z.next_in = const_cast<unsigned char*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out->data();
    z.avail_out = uInt(out->size());
    int r = inflate(&z, Z_FINISH);
    out->resize(out->size() - z.avail_out);
    bool whole = r == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole && out->size() <= limit;
}

inline bool SameTimes(const fixture::Times& a, const fixture::Times& b) {
    return a.creation == b.creation && a.lastAccess == b.lastAccess && a.lastWrite == b.lastWrite;
}

// The local times, in FILETIME ticks, within which a call ran.
struct CallTimes {
    uint64_t from = 0, to = UINT64_MAX;
};

// How one written entry differs from the model's, or "".
inline std::string Compare(const fixture::ReadBackEntry& a, const model::Placed& p, const CallTimes& call) {
    const model::Entry& e = *p.entry;
    if (a.depth != p.depth || a.name != e.name) return "placed or named otherwise";
    if (a.flags != e.flags) return "flags " + std::to_string(a.flags) + ", expected " + std::to_string(e.flags);
    if (a.attributes != e.attributes)
        return "attributes " + std::to_string(a.attributes) + ", expected " + std::to_string(e.attributes);
    if (e.madeNow) {
        bool one = a.times.creation == a.times.lastWrite && a.times.lastAccess == a.times.lastWrite;
        return one && a.times.lastWrite >= call.from && a.times.lastWrite <= call.to ? "" : "not made at the time of the call";
    }
    if (!SameTimes(a.times, e.times)) return "other times";
    if (e.isDir()) return "";
    if (a.reserved != e.reserved || a.method != e.method || a.unpackedSize != e.unpackedSize)
        return "other reserved word, method or size";
    if (!e.added) return a.packedSize == e.packedSize && a.data == e.content ? "" : "retained data changed";
    Bytes back;
    if (!Inflated(a.data, e.content.size(), &back) || back != e.content) return "does not inflate to its source";
    return "";
}

// The old committed end: where the header of an archive said it ends, read
// as readers read positions (the lower half, with its sign), within the file.
inline size_t CommittedEnd(const Bytes& archive) {
    if (archive.size() < 48) return 0;
    int32_t end = int32_t(fixture::Get32(archive, 40));
    return end < 0 ? 0 : std::min(size_t(end), archive.size());
}

// A change that may have been made in place: the old archive's bytes, and
// whether the call left the same file at the path (a rebuild puts another
// in its place).
struct Appended {
    const Bytes* before = nullptr;
    bool sameFile = false;
    bool deadAllowed = false;  // asked to leave any share dead
};

// The file a change kept: every byte below the old committed end as it was
// but the 16 that say where the directory starts and the archive ends; the
// new directory past that end; and dead space (what no entry's data nor the
// directory holds) within a quarter of the file, where no two entries share
// their data, unless any share was allowed.
inline std::string CheckAppended(const Bytes& now, const fixture::ReadBack& strict, const Bytes& before,
                                 bool deadAllowed) {
    uint64_t oldEnd = CommittedEnd(before);
    if (oldEnd < 48 || now.size() < oldEnd) return "changed in place, yet shorter than the old archive";
    for (size_t i = 0; i < oldEnd; ++i)
        if (now[i] != before[i] && (i < 32 || i >= 48))
            return "changed in place, and byte " + std::to_string(i) + " below the old end changed";
    if (strict.directoryOffset < oldEnd) return "changed in place, and the directory lies below the old end";
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const fixture::ReadBackEntry& e : strict.entries)
        if (!e.isDir() && e.packedSize) spans.push_back({e.dataOffset, e.dataOffset + e.packedSize});
    std::sort(spans.begin(), spans.end());
    uint64_t live = 48 + (now.size() - strict.directoryOffset), reach = 0;
    for (auto& s : spans) {
        if (s.first < reach) return "";  // shared data: what is dead is a matter of counting
        live += s.second - s.first;
        reach = s.second;
    }
    if (!deadAllowed && live < now.size() && (now.size() - live) * 4 > now.size())
        return "changed in place with " + std::to_string(now.size() - live) + " dead bytes of " +
               std::to_string(now.size());
    return "";
}

// The archive at path, as written by a successful call, against the model's
// tree: sound as a strict reader sees it, the header the template, the same
// entries with the same fields and data; listed through the exports in the
// same number, every file just packed extracting as it was.
inline std::string CheckWritten(const std::string& path, const model::Tree& expected, const std::string& scratchFile,
                                const CallTimes& call = {}, const Appended* appended = nullptr) {
    Bytes bytes;
    if (!fixture::ReadFile(path, &bytes)) return "no archive after success";
    fixture::ReadBack strict = fixture::ReadArchiveBack(bytes);
    if (!strict.error.empty()) return "written archive unsound: " + strict.error;
    if (appended && appended->sameFile) {
        if (std::string wrong = CheckAppended(bytes, strict, *appended->before, appended->deadAllowed); !wrong.empty()) return wrong;
    } else {
        if (!fixture::DataIsContiguous(strict)) return "written data not contiguous";
        const uint32_t words[5] = {1, 0, 0, 2, 0};
        if (!std::equal(words, words + 5, strict.fixedWords) || strict.dataStart != 48) return "header not the template";
    }
    const model::Entry& root = expected.root;
    if (strict.rootName != root.name || strict.rootAttributes != root.attributes ||
        !SameTimes(strict.rootTimes, root.times))
        return "root record changed";

    std::vector<model::Placed> want = model::PreOrder(expected);
    if (strict.entries.size() != want.size())
        return std::to_string(strict.entries.size()) + " entries, expected " + std::to_string(want.size());
    for (size_t i = 0; i < want.size(); ++i)
        if (std::string wrong = Compare(strict.entries[i], want[i], call); !wrong.empty())
            return "entry " + std::to_string(i) + " '" + Shown(want[i].path) + "': " + wrong;

    hostlib::Browser browser(hostlib::LinkedExports());
    if (browser.Open(path) != 0) return "written archive does not open";
    hostlib::Entry entry;
    size_t listed = 0;
    std::string failure;
    for (int r; failure.empty() && (r = browser.Next(&entry)) != E_END_ARCHIVE; ++listed) {
        if (r != 0) failure = "listing the written archive ends with " + std::to_string(r);
        if (r != 0 || listed >= want.size() || !want[listed].entry->added) continue;
        int result = browser.Process(PK_EXTRACT, nullptr, scratchFile.c_str());
        Bytes back;
        if (result != 0 || !fixture::ReadFile(scratchFile, &back) || back != want[listed].entry->content)
            failure = "entry " + std::to_string(listed) + " does not extract as packed (" + std::to_string(result) + ")";
    }
    if (failure.empty() && listed != want.size()) failure = "the exports list another count";
    return failure;
}

// After a failed call: the archive byte for byte as it was (or still absent),
// and nothing else in its folder. A change that may append may also have
// cut off what lay past the committed end, which no reader looks at.
inline std::string CheckUntouched(const std::string& dir, const std::string& path, const Bytes* before,
                                  bool mayCut = false) {
    Bytes now;
    bool exists = fixture::ReadFile(path, &now);
    if (!before && exists) return "a failed call left a new archive";
    bool cut = mayCut && before && now.size() == CommittedEnd(*before) && now.size() >= 48 &&
               std::equal(now.begin(), now.end(), before->begin());
    if (before && (!exists || (now != *before && !cut))) return "a failed call changed the archive";
    if (FilesIn(dir) != (before ? 1u : 0u)) return "a failed call left a file behind";
    return "";
}

// Whether the file at path is the one seen before the call.
inline bool SameFile(const std::string& path, const struct stat& before) {
    struct stat now;
    return stat(path.c_str(), &now) == 0 && now.st_ino == before.st_ino && now.st_dev == before.st_dev;
}

// Bit 6 of the first control byte makes an existing archive read-only, as it
// must stay whatever the call does.
inline void MakeReadOnly(const std::string& path, uint8_t pick) {
    if (pick & 0x40) chmod(path.c_str(), 0444);
}

inline std::string CheckMode(const std::string& path, uint8_t pick) {
    struct stat st;
    if (!(pick & 0x40) || stat(path.c_str(), &st) != 0 || (st.st_mode & 0777) == 0444) return "";
    return "a read-only archive came out with mode " + std::to_string(st.st_mode & 0777);
}

}  // namespace fuzzdrive
