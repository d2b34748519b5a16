// Browsing the Linux-host flavour as such a host does: "/" paths, Unix times
// (UTC) and Unix modes in its packed header blocks, recognition by content;
// through the narrow functions as older hosts do and the wide ones as hosts
// with Unicode support do.
#include <stddef.h>
#include <string.h>

#include "tests/abi/harness.h"
#include "tests/linux_host/linux_host.h"

using namespace abi;
using namespace linux_host;
using fixture::Archive;

namespace {

const int64_t kStamp = 1700000000;  // the stored local time, read as UTC calendar fields

}  // namespace

ABI_TEST(lists_with_slashes_unix_times_and_modes) {
    TempDir dir;
    std::string path = dir / "a.pak";
    const uint64_t local = fixture::TicksFromUnix(kStamp);
    Archive a;
    a.directory.Root("", 4)
        .Dir("docs", 2, {0, 0, local}, 0x10)
        .File("notes.txt", 48, 7, 9, 0, {0, 0, local}, 0x20)
        .File("locked.txt", 48, 0, 0, 0, {0, 0, local}, 0x21)
        .Dir("bare", 1, {0, 0, local}, 0)  // a folder record without the attribute bit
        .Dir("shut", 0, {0, 0, local}, 0x11)  // read-only folders stay writable, as on Windows
        .File("back\\slash", 48, 0, 0, 0, {0, 0, local}, 0x20)
        .File("dir bit", 48, 0, 0, 0, {0, 0, local}, 0x30);  // the record, not the attribute, decides
    CHECK(fixture::WriteFile(path, a.Build()));
    const int utc = int(kStamp - UtcOffsetMinutes() * 60);
    const Row expected[] = {
        {"docs", 0, 0, utc, kDirectory | 0755},
        {"docs/notes.txt", 7, 9, utc, kRegular | 0644},
        {"docs/locked.txt", 0, 0, utc, kRegular | 0444},
        {"bare", 0, 0, utc, kDirectory | 0755},
        {"bare/shut", 0, 0, utc, kDirectory | 0755},
        {"back_slash", 0, 0, utc, kRegular | 0644},
        {"dir bit", 0, 0, utc, kRegular | 0644},
    };
    for (Calls calls : kBoth) {
        std::vector<Row> rows = Browse(path, calls);
        CHECK_EQ(rows.size(), std::size(expected));
        for (size_t i = 0; i < rows.size() && i < std::size(expected); ++i) {
            CHECK_EQ(rows[i].name, expected[i].name);
            CHECK_EQ(rows[i].pack, expected[i].pack);
            CHECK_EQ(rows[i].unp, expected[i].unp);
            CHECK_EQ(rows[i].time, expected[i].time);
            CHECK_EQ(rows[i].attr, expected[i].attr);
        }
    }
}

// The host zero-fills its block, but nothing beyond the five fields is ours
// to write: every other byte must come back as the host left it.
ABI_TEST(writes_only_the_five_fields_of_the_packed_block) {
    TempDir dir;
    std::string path = dir / "a.pak";
    Archive a;
    a.directory.Root("", 1).File("f", 48, 0, 0, 0);
    CHECK(fixture::WriteFile(path, a.Build()));
    WcxHandle h = Open(path);
    CHECK(h != nullptr);
    if (!h) return;
    unsigned char block[sizeof(HeaderBlock)];
    memset(block, 0xA5, sizeof block);
    CHECK_EQ(wcx.ReadHeader(h, reinterpret_cast<tHeaderData*>(block)), 0);
    wcx.CloseArchive(h);
    CHECK(OnlySpansWritten(block, sizeof block, 0xA5,
                           {{offsetof(HeaderBlock, FileName), 2},  // "f" and its NUL
                            {offsetof(HeaderBlock, PackSize), 8},  // PackSize, UnpSize
                            {offsetof(HeaderBlock, FileTime), 4},
                            {offsetof(HeaderBlock, FileAttr), 4}}));
    CHECK_EQ(std::string(block + offsetof(HeaderBlock, FileName), block + offsetof(HeaderBlock, FileName) + 1),
             std::string("f"));
}

ABI_TEST(recognised_by_content_not_by_name) {
    TempDir dir;
    Archive a;
    a.directory.Root("", 0);
    struct {
        const char* name;
        fixture::Bytes bytes;
        int answer;
    } cases[] = {{"renamed.dat", a.Build(), 1}, {"fake.pak", fixture::Bytes(100, 'x'), 0}};
    for (auto& c : cases) {
        std::string path = dir / c.name;
        CHECK(fixture::WriteFile(path, c.bytes));
        for (Calls calls : kBoth) CHECK_EQ(CanHandleFile(path, calls), c.answer);
    }
}

// FileTime holds 32-bit seconds: times before 1901 or after 2038 show as the
// nearest time it can hold rather than as some unrelated date.
ABI_TEST(times_beyond_32_bit_seconds_saturate) {
    TempDir dir;
    std::string path = dir / "a.pak";
    const int64_t offset = UtcOffsetMinutes() * 60;
    struct {
        uint64_t local;
        int shown;
    } cases[] = {
        {fixture::TicksFromUnix(-315619200 + offset), -315619200},  // 1960-01-01
        {0, INT32_MIN},                                            // 1601, an unset time
        {fixture::TicksFromUnix(4102444800 + offset), INT32_MAX},  // 2100-01-01
        {UINT64_MAX, INT32_MIN},                                    // no time at all
    };
    Archive a;
    a.directory.Root("", uint32_t(std::size(cases)));
    for (auto& c : cases) a.directory.File("f", 48, 0, 0, 0, {0, 0, c.local}, 0x20);
    CHECK(fixture::WriteFile(path, a.Build()));
    std::vector<Row> rows = Browse(path);
    CHECK_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < rows.size() && i < std::size(cases); ++i) CHECK_EQ(rows[i].time, cases[i].shown);
}
