#include "tests/linux_host/linux_host.h"

#include <filesystem>

#include "tests/abi/harness.h"

using namespace abi;

namespace linux_host {

namespace {

// The handle the host passes with its self-contained calls.
const WcxHandle kNoHandle = reinterpret_cast<WcxHandle>(intptr_t(-1));

int WCX_API Progress(char*, int) { return 1; }
int WCX_API ChangeVolume(char*, int) { return 1; }

// The host names no destination when it skips: an empty string, not none.
const char kNone[] = "";

bool Next(hostlib::Browser& browser, Row* row) {
    Entry e;
    if (browser.Next<HeaderBlock>(&e) != 0) return false;
    *row = {e.path, int(e.packed), int(e.unpacked), int(e.fileTime), int(e.attributes)};
    return true;
}

}  // namespace

std::vector<Row> Browse(const std::string& archive) {
    std::vector<Row> rows;
    hostlib::Browser browser(wcx);
    CHECK_EQ(browser.Open(archive, PK_OM_LIST), 0);
    if (!browser.handle()) return rows;
    wcx.SetChangeVolProc(browser.handle(), ChangeVolume);
    wcx.SetProcessDataProc(browser.handle(), Progress);
    for (Row row; Next(browser, &row);) {
        rows.push_back(row);
        CHECK_EQ(browser.Process(PK_SKIP, nullptr, kNone), 0);
    }
    CHECK_EQ(browser.Close(), 0);
    return rows;
}

int Extract(const std::string& archive, const std::string& target,
            const std::function<bool(const std::string&)>& selected) {
    hostlib::Browser browser(wcx);
    if (browser.Open(archive, PK_OM_EXTRACT) != 0) return E_EOPEN;
    wcx.SetProcessDataProc(browser.handle(), Progress);
    wcx.SetChangeVolProc(browser.handle(), ChangeVolume);
    int result = 0;
    std::vector<Row> folders;
    for (Row row; Next(browser, &row);) {
        std::string dest = target + "/" + row.name;
        int r = 0;
        if (IsDirMode(row.attr)) {
            std::filesystem::create_directories(dest);
            folders.push_back({dest, 0, 0, row.time, row.attr});
            r = browser.Process(PK_SKIP, nullptr, kNone);
        } else if (!selected || selected(row.name)) {
            r = browser.Process(PK_EXTRACT, nullptr, dest.c_str());
        } else {
            r = browser.Process(PK_SKIP, nullptr, kNone);
        }
        if (r && !result) result = r;
    }
    browser.Close();
    for (const Row& f : folders) {
        SetUnixTime(f.name, f.time);
        std::filesystem::permissions(f.name, std::filesystem::perms(f.attr & 07777));
    }
    return result;
}

int CopyIn(const std::string& archive, const char* subPath, const std::string& srcDir,
           std::initializer_list<const char*> names) {
    wcx.SetProcessDataProc(kNoHandle, Progress);
    wcx.SetChangeVolProc(kNoHandle, ChangeVolume);
    return hostlib::Pack(wcx, archive, subPath, srcDir, NameList(names), PK_PACK_SAVE_PATHS);
}

int DeleteFrom(const std::string& archive, std::initializer_list<const char*> names) {
    wcx.SetChangeVolProc(kNoHandle, ChangeVolume);
    wcx.SetProcessDataProc(kNoHandle, Progress);
    return hostlib::Delete(wcx, archive, NameList(names));
}

int64_t LastWriteUnix(const std::string& path) {
    FileTimes t;
    if (!GetTimes(path, &t)) return -1;
    return (int64_t(t.lastWrite) - int64_t(fixture::TicksFromUnix(0))) / 10000000;
}

bool SetUnixTime(const std::string& path, int64_t seconds) {
    uint64_t t = fixture::TicksFromUnix(seconds);
    return SetTimes(path, {t, t, t});
}

int Permissions(const std::string& path) {
    std::error_code error;
    return int(std::filesystem::status(path, error).permissions()) & 07777;
}

}  // namespace linux_host
