/*
 * Drives the plugin as a Linux file manager host does, through either the narrow or the wide
 * exports chosen by Calls. Session opens an archive, sets callbacks on the handle, reads headers
 * and skips or extracts each entry; Browse and Extract are built on it. CopyIn and DeleteFrom
 * instead set callbacks on the -1 handle before a self-contained pack or delete. Both progress
 * callbacks append to one shared vector that every SetCallbacks clears, so ProgressCalls shows
 * only the latest operation.
 */
#include "tests/linux_host/linux_host.h"

#include <string.h>

#include <filesystem>

#include "hostlib/wide.h"
#include "tests/abi/harness.h"

using namespace abi;

namespace linux_host {

namespace {

// The handle the host passes with its self-contained calls.
const WcxHandle kNoHandle = reinterpret_cast<WcxHandle>(intptr_t(-1));

// The bool in each record tells whether the wide callback made it.
std::vector<ProgressCall> progressCalls;

// A nonzero answer lets the plugin continue, so these callbacks never cancel anything.
int WCX_API Progress(char* name, int) {
    progressCalls.push_back({name ? name : "", false});
    return 1;
}
int WCX_API ProgressW(WCHAR* name, int) {
    progressCalls.push_back({name ? hostlib::WideToUtf8(hostlib::WideView(name)) : "", true});
    return 1;
}
int WCX_API ChangeVolume(char*, int) { return 1; }
int WCX_API ChangeVolumeW(WCHAR*, int) { return 1; }

// The host's strings as the wide functions take them.
std::u16string Wide(const std::string& utf8) {
    hostlib::WideString w;
    // Non-UTF-8 input fails the test. The units are copied into a u16string so that Ptr can hand
    // out a writable pointer.
    CHECK(hostlib::Utf8ToWide(utf8, &w));
    return std::u16string(w.begin(), w.end());
}
// The pointer is valid only while the string lives and is not resized.
WCHAR* Ptr(std::u16string& s) { return reinterpret_cast<WCHAR*>(s.data()); }

// The host names no destination when it skips: an empty string, not none.
const char kNone[] = "";

// The callbacks, set on a handle after its open, or before a self-contained
// call with the -1 handle. With the wide functions the host sets both kinds,
// each wide one first, in this order (as seen in Double Commander).
void SetCallbacks(WcxHandle handle, Calls calls) {
    progressCalls.clear();
    auto changeVolume = [&] {
        if (calls == Calls::Wide) wcx.SetChangeVolProcW(handle, ChangeVolumeW);
        wcx.SetChangeVolProc(handle, ChangeVolume);
    };
    auto progress = [&] {
        if (calls == Calls::Wide) wcx.SetProcessDataProcW(handle, ProgressW);
        wcx.SetProcessDataProc(handle, Progress);
    };
    // On the -1 handle progress is set before change-volume, and on an opened handle after it. In
    // each pair the wide setter comes first.
    if (handle == kNoHandle) progress(), changeVolume();
    else changeVolume(), progress();
}

// One browsing sequence as the host runs it.
class Session {
public:
    explicit Session(Calls calls) : calls_(calls) {}
    ~Session() { Close(); }

    bool Open(const std::string& archive, int mode) {
        if (calls_ == Calls::Wide) {
            std::u16string name = Wide(archive);
            OpenDataW data = {};
            data.ArcName = name.data();
            data.OpenMode = mode;
            // The name buffer only needs to outlive this call.
            handle_ = wcx.OpenArchiveW(reinterpret_cast<tOpenArchiveDataW*>(&data));
        } else {
            handle_ = hostlib::OpenArchiveAt(wcx, archive, mode);
        }
        // Callbacks are set only on a successful open.
        if (handle_) SetCallbacks(handle_, calls_);
        return handle_ != nullptr;
    }
    bool Next(Row* row) {
        int code;
        if (calls_ == Calls::Wide) {
            HeaderBlockW h;
            // Zeroing the block means a name filling the whole array still stops at the array's
            // end, which the count below respects.
            memset(&h, 0, sizeof h);
            code = wcx.ReadHeaderExW(handle_, reinterpret_cast<tHeaderDataExW*>(&h));
            size_t n = 0;
            while (n < std::size(h.FileName) && h.FileName[n]) ++n;
            const WCHAR* name = reinterpret_cast<const WCHAR*>(h.FileName);
            *row = {hostlib::WideToUtf8(hostlib::WideView(name, n)), int(h.PackSize), int(h.UnpSize), h.FileTime,
                    h.FileAttr};
            // The sizes are kept as int from the low parts only, so a successful wide header must
            // report zero high parts.
            CHECK(code != 0 || (h.PackSizeHigh == 0 && h.UnpSizeHigh == 0));
        } else {
            HeaderBlock h;
            memset(&h, 0, sizeof h);
            code = wcx.ReadHeader(handle_, reinterpret_cast<tHeaderData*>(&h));
            *row = {std::string(h.FileName, strnlen(h.FileName, sizeof h.FileName)), h.PackSize, h.UnpSize,
                    h.FileTime, h.FileAttr};
        }
        // Any code other than success or end of archive fails the test. Next returns false for
        // both.
        CHECK(code == 0 || code == E_END_ARCHIVE);
        return code == 0;
    }
    int Skip() {
        // A skip passes an empty destination rather than a null one, matching the host.
        if (calls_ == Calls::Narrow) return wcx.ProcessFile(handle_, PK_SKIP, nullptr, const_cast<char*>(kNone));
        std::u16string none;
        return wcx.ProcessFileW(handle_, PK_SKIP, nullptr, Ptr(none));
    }
    int ExtractTo(const std::string& dest) {
        if (calls_ == Calls::Narrow) {
            std::string name = dest;
            // ProcessFile takes char*, so the destination is copied into a writable buffer.
            return wcx.ProcessFile(handle_, PK_EXTRACT, nullptr, name.data());
        }
        std::u16string name = Wide(dest);
        return wcx.ProcessFileW(handle_, PK_EXTRACT, nullptr, Ptr(name));
    }
    int Close() {
        int r = handle_ ? wcx.CloseArchive(handle_) : 0;
        // Nulling the handle makes Close safe to repeat, as the destructor does.
        handle_ = nullptr;
        return r;
    }

private:
    Calls calls_;
    WcxHandle handle_ = nullptr;
};

}  // namespace

const char* Shown(Calls calls) { return calls == Calls::Wide ? "wide" : "narrow"; }

std::vector<Row> Browse(const std::string& archive, Calls calls) {
    std::vector<Row> rows;
    Session session(calls);
    CHECK(session.Open(archive, PK_OM_LIST));
    // Every listed entry is skipped, and each skip must succeed.
    for (Row row; session.Next(&row);) {
        rows.push_back(row);
        CHECK_EQ(session.Skip(), 0);
    }
    CHECK_EQ(session.Close(), 0);
    return rows;
}

int Extract(const std::string& archive, const std::string& target,
            const std::function<bool(const std::string&)>& selected, Calls calls) {
    Session session(calls);
    if (!session.Open(archive, PK_OM_EXTRACT)) return E_EOPEN;
    int result = 0;
    std::vector<Row> folders;
    for (Row row; session.Next(&row);) {
        // Entry names with "/" become nested paths under target.
        std::string dest = target + "/" + row.name;
        int r = 0;
        // The host creates folders itself and tells the plugin to skip them, recording each one's
        // time and mode for later.
        if (IsDirMode(row.attr)) {
            std::filesystem::create_directories(dest);
            folders.push_back({dest, 0, 0, row.time, row.attr});
            r = session.Skip();
        } else if (!selected || selected(row.name)) {
            r = session.ExtractTo(dest);
        } else {
            r = session.Skip();
        }
        // Only the first failing code is kept, and extraction goes on with the remaining entries.
        if (r && !result) result = r;
    }
    session.Close();
    // Times and modes are applied after Close and after all files are written. Writing inside a
    // folder would otherwise change its time, and a read-only mode would block the writes.
    for (const Row& f : folders) {
        SetUnixTime(f.name, f.time);
        // The mode is the low twelve bits of FileAttr.
        std::filesystem::permissions(f.name, std::filesystem::perms(f.attr & 07777));
    }
    return result;
}

int CopyIn(const std::string& archive, const char* subPath, const std::string& srcDir,
           std::initializer_list<const char*> names, Calls calls) {
    SetCallbacks(kNoHandle, calls);
    if (calls == Calls::Narrow) return hostlib::Pack(wcx, archive, subPath, srcDir, NameList(names), PK_PACK_SAVE_PATHS);
    std::u16string packed = Wide(archive), sub = subPath ? Wide(subPath) : u"", src = Wide(srcDir),
                   list = Wide(NameList(names));
    // A null subPath is passed on as null, and the empty wide string stands unused.
    return wcx.PackFilesW(Ptr(packed), subPath ? Ptr(sub) : nullptr, Ptr(src), Ptr(list), PK_PACK_SAVE_PATHS);
}

int DeleteFrom(const std::string& archive, std::initializer_list<const char*> names, Calls calls) {
    SetCallbacks(kNoHandle, calls);
    if (calls == Calls::Narrow) return hostlib::Delete(wcx, archive, NameList(names));
    std::u16string packed = Wide(archive), list = Wide(NameList(names));
    return wcx.DeleteFilesW(Ptr(packed), Ptr(list));
}

int CanHandleFile(const std::string& file, Calls calls) {
    if (calls == Calls::Narrow) return hostlib::CanHandle(wcx, file);
    std::u16string name = Wide(file);
    return wcx.CanYouHandleThisFileW(Ptr(name));
}

const std::vector<ProgressCall>& ProgressCalls() { return progressCalls; }

// Every byte outside all half-open spans [at, at+size) must equal fill. Bytes inside a span are
// not checked.
bool OnlySpansWritten(const unsigned char* block, size_t size, unsigned char fill, std::initializer_list<Span> spans) {
    for (size_t i = 0; i < size; ++i) {
        bool written = false;
        for (const Span& s : spans) written |= i >= s.at && i < s.at + s.size;
        if (!written && block[i] != fill) return false;
    }
    return true;
}

int64_t LastWriteUnix(const std::string& path) {
    FileTimes t;
    if (!GetTimes(path, &t)) return -1;
    // Ticks counted from TicksFromUnix(0), at 10,000,000 per second, truncate to whole seconds:
    // 15,000,000 ticks gives 1. A failed read gives -1.
    return (int64_t(t.lastWrite) - int64_t(fixture::TicksFromUnix(0))) / 10000000;
}

bool SetUnixTime(const std::string& path, int64_t seconds) {
    uint64_t t = fixture::TicksFromUnix(seconds);
    // Sets all three times to the same value.
    return SetTimes(path, {t, t, t});
}

int Permissions(const std::string& path) {
    std::error_code error;
    // A path that cannot be read reports unknown permissions, which the mask turns into 07777.
    return int(std::filesystem::status(path, error).permissions()) & 07777;
}

}  // namespace linux_host
