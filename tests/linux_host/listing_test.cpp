// Browsing the Linux-host flavour as such a host does: it zero-fills a packed
// 576-byte header block before every ReadHeader and reads "/" paths, Unix
// times and Unix modes.
#include <string.h>
#include <sys/stat.h>

#include "tests/abi/harness.h"
#include "tests/abi/host.h"

using namespace abi;
using fixture::Archive;

namespace {

#pragma pack(push, 1)
struct LinuxHostHeader {
    char ArcName[260];
    char FileName[260];
    int Flags, PackSize, UnpSize, HostOS, FileCRC, FileTime, UnpVer, Method, FileAttr;
    char* CmtBuf;
    int CmtBufSize, CmtSize, CmtState;
};
#pragma pack(pop)
static_assert(sizeof(LinuxHostHeader) == 576, "the host's layout");

struct Row {
    std::string name;
    int time, attr, pack;
};

std::vector<Row> Browse(const std::string& path) {
    std::vector<Row> rows;
    WcxHandle h = Open(path);
    CHECK(h != nullptr);
    if (!h) return rows;
    LinuxHostHeader header;
    for (;;) {
        memset(&header, 0, sizeof header);
        if (wcx.ReadHeader(h, reinterpret_cast<tHeaderData*>(&header)) != 0) break;
        rows.push_back({header.FileName, header.FileTime, header.FileAttr, header.PackSize});
        CHECK_EQ(header.HostOS, 0);
        CHECK(header.CmtBuf == nullptr);
    }
    wcx.CloseArchive(h);
    return rows;
}

}  // namespace

ABI_TEST(lists_with_slashes_unix_times_and_modes) {
    TempDir dir;
    std::string path = dir / "a.pak";
    const int64_t stamp = 1700000000;  // the stored local time, read as UTC calendar fields
    uint64_t local = fixture::TicksFromUnix(stamp);
    Archive a;
    a.directory.Root("", 3)
        .Dir("docs", 2, {0, 0, local}, 0x10)
        .File("notes.txt", 48, 7, 9, 0, {0, 0, local}, 0x20)
        .File("locked.txt", 48, 0, 0, 0, {0, 0, local}, 0x21)
        .Dir("bare", 0, {0, 0, local}, 0)  // a folder record without the attribute bit
        .File("back\\slash", 48, 0, 0, 0, {0, 0, local}, 0x20);
    CHECK(fixture::WriteFile(path, a.Build()));
    std::vector<Row> rows = Browse(path);
    CHECK_EQ(rows.size(), size_t(5));
    if (rows.size() != 5) return;
    const int utc = int(stamp - UtcOffsetMinutes() * 60);
    struct {
        const char* name;
        int mode;
    } expected[] = {{"docs", S_IFDIR | 0755},
                    {"docs/notes.txt", S_IFREG | 0644},
                    {"docs/locked.txt", S_IFREG | 0444},
                    {"bare", S_IFDIR | 0755},
                    {"back_slash", S_IFREG | 0644}};
    for (size_t i = 0; i < 5; ++i) {
        CHECK_EQ(rows[i].name, std::string(expected[i].name));
        CHECK_EQ(rows[i].attr, expected[i].mode);
        CHECK_EQ(rows[i].time, utc);
    }
    CHECK_EQ(rows[1].pack, 7);
}
