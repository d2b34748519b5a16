#include "tests/linux_host/linux_host.h"

#include <string.h>

#include <filesystem>

#include "tests/abi/harness.h"

using namespace abi;

namespace linux_host {

namespace {

// The handle the host passes with its self-contained calls.
const WcxHandle kNoHandle = reinterpret_cast<WcxHandle>(intptr_t(-1));

int WCX_API Progress(char*, int) { return 1; }
int WCX_API ChangeVolume(char*, int) { return 1; }

WcxHandle OpenFor(const std::string& archive, int mode) {
    std::string name = archive;
    tOpenArchiveData open = {};
    open.ArcName = name.data();
    open.OpenMode = mode;
    return wcx.OpenArchive(&open);
}

bool Next(WcxHandle h, HeaderBlock* header) {
    memset(header, 0, sizeof *header);
    return wcx.ReadHeader(h, reinterpret_cast<tHeaderData*>(header)) == 0;
}

std::vector<char> Copy(const std::string& s) { return std::vector<char>(s.c_str(), s.c_str() + s.size() + 1); }

}  // namespace

std::vector<Row> Browse(const std::string& archive) {
    std::vector<Row> rows;
    WcxHandle h = OpenFor(archive, PK_OM_LIST);
    CHECK(h != nullptr);
    if (!h) return rows;
    wcx.SetChangeVolProc(h, ChangeVolume);
    wcx.SetProcessDataProc(h, Progress);
    char none[1] = "";
    for (HeaderBlock header; Next(h, &header);) {
        rows.push_back({header.FileName, header.PackSize, header.UnpSize, header.FileTime, header.FileAttr});
        CHECK_EQ(wcx.ProcessFile(h, PK_SKIP, nullptr, none), 0);
    }
    CHECK_EQ(wcx.CloseArchive(h), 0);
    return rows;
}

int Extract(const std::string& archive, const std::string& target,
            const std::function<bool(const std::string&)>& selected) {
    WcxHandle h = OpenFor(archive, PK_OM_EXTRACT);
    if (!h) return E_EOPEN;
    wcx.SetProcessDataProc(h, Progress);
    wcx.SetChangeVolProc(h, ChangeVolume);
    int result = 0;
    std::vector<Row> folders;
    char none[1] = "";
    for (HeaderBlock header; Next(h, &header);) {
        std::string dest = target + "/" + header.FileName;
        int r = 0;
        if (IsDirMode(header.FileAttr)) {
            std::filesystem::create_directories(dest);
            folders.push_back({dest, 0, 0, header.FileTime, header.FileAttr});
            r = wcx.ProcessFile(h, PK_SKIP, nullptr, none);
        } else if (!selected || selected(header.FileName)) {
            r = wcx.ProcessFile(h, PK_EXTRACT, nullptr, Copy(dest).data());
        } else {
            r = wcx.ProcessFile(h, PK_SKIP, nullptr, none);
        }
        if (r && !result) result = r;
    }
    wcx.CloseArchive(h);
    for (const Row& f : folders) {
        SetUnixTime(f.name, f.time);
        std::filesystem::permissions(f.name, std::filesystem::perms(f.attr & 07777));
    }
    return result;
}

int Pack(const std::string& archive, const char* subPath, const std::string& srcDir,
         std::initializer_list<const char*> names) {
    wcx.SetProcessDataProc(kNoHandle, Progress);
    wcx.SetChangeVolProc(kNoHandle, ChangeVolume);
    std::vector<char> packed = Copy(archive), src = Copy(srcDir), sub = Copy(subPath ? subPath : "");
    return wcx.PackFiles(packed.data(), subPath ? sub.data() : nullptr, src.data(), NameList(names).data(),
                         PK_PACK_SAVE_PATHS);
}

int Delete(const std::string& archive, std::initializer_list<const char*> names) {
    wcx.SetChangeVolProc(kNoHandle, ChangeVolume);
    wcx.SetProcessDataProc(kNoHandle, Progress);
    std::vector<char> packed = Copy(archive);
    return wcx.DeleteFiles(packed.data(), NameList(names).data());
}

fixture::Bytes Contents(const std::string& path) {
    fixture::Bytes b;
    fixture::ReadFile(path, &b);
    return b;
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
