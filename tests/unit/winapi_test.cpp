// The Windows services as the POSIX layer provides them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include "platform/files.h"
#include "platform/winapi.h"
#include "tests/support/fault_injection.h"
#include "tests/unit/test_files.h"

namespace {

// Checks the POSIX layer's Windows services against what Windows itself would report: file-time
// conversion, the local-time offset, find patterns, the read-only attribute, moves and replaces,
// file times, exclusive creation and injected write faults. FILETIME counts 100-nanosecond ticks
// since 1601; Ft splits a tick count into the struct's low and high halves, and Ticks joins them
// back. ZoneScope holds TZ for one test and restores it on exit, and Touch writes a three-byte
// file that the find and attribute tests rely on.
FILETIME Ft(uint64_t t) { return FILETIME{DWORD(t), DWORD(t >> 32)}; }
uint64_t Ticks(const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

// Sets TZ for one test and puts the old value back.
class ZoneScope {
public:
    // TZ is changed process-wide, so a ZoneScope must live only as long as the one test that needs
    // it.
    explicit ZoneScope(const char* tz) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        // tzset makes the C library read TZ again; without it, local-time calls could keep the
        // previous zone.
        tzset();
    }
    ~ZoneScope() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // This tells an unset TZ apart from an empty one, so the destructor unsets TZ instead of
    // setting it to an empty string.
    bool had_;
    std::string old_;
};

void Touch(const std::string& path) { ASSERT_TRUE(fixture::WriteFile(path, {1, 2, 3})); }

}  // namespace

// The expected values form a worked example: 12345678 ticks is 1.2345678 s, which the conversion
// cuts to 1 s and 234 ms. Day of week counts from Sunday as 0, so 1601-01-01 is 1, a Monday.
TEST(FileTimeToSystemTime, CalendarFieldsWithoutZone) {
    struct Case {
        uint64_t ticks;
        int y, mo, d, dow, h, mi, s, ms;
    } cases[] = {
        {0, 1601, 1, 1, 1, 0, 0, 0, 0},
        {fixture::TicksFromUnix(0), 1970, 1, 1, 4, 0, 0, 0, 0},
        {fixture::TicksFromUnix(951782400) + 12345678, 2000, 2, 29, 2, 0, 0, 1, 234},  // leap day
        {fixture::TicksFromUnix(4107542399), 2100, 2, 28, 0, 23, 59, 59, 0},
        {fixture::TicksFromUnix(1625140805), 2021, 7, 1, 4, 12, 0, 5, 0},
        {0x7FFFFFFFFFFFFFFFull, 30828, 9, 14, 4, 2, 48, 5, 477},
    };
    for (const Case& c : cases) {
        SYSTEMTIME st;
        FILETIME ft = Ft(c.ticks);
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.ticks;
        EXPECT_EQ(st.wYear, c.y) << c.ticks;
        EXPECT_EQ(st.wMonth, c.mo) << c.ticks;
        EXPECT_EQ(st.wDay, c.d) << c.ticks;
        EXPECT_EQ(st.wDayOfWeek, c.dow) << c.ticks;
        EXPECT_EQ(st.wHour, c.h) << c.ticks;
        EXPECT_EQ(st.wMinute, c.mi) << c.ticks;
        EXPECT_EQ(st.wSecond, c.s) << c.ticks;
        EXPECT_EQ(st.wMilliseconds, c.ms) << c.ticks;
    }
    // The largest signed 64-bit value still converts; any tick count with the top bit set must be
    // refused.
    SYSTEMTIME st;
    FILETIME top = Ft(0x8000000000000000ull);
    EXPECT_FALSE(FileTimeToSystemTime(&top, &st));
}

TEST(LocalTime, AppliesTheCurrentOffsetBothWays) {
    // In a POSIX TZ string a negative offset means east of UTC, so local time is 2 × 3600 ×
    // 10,000,000 = 72,000,000,000 ticks ahead.
    ZoneScope zone("XXX-2");  // two hours east of UTC
    FILETIME utc = Ft(fixture::TicksFromUnix(1000000000)), local, back;
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(Ticks(local) - Ticks(utc), 2ull * 3600 * 10000000);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(Ticks(back), Ticks(utc));
}

// Patterns use backslashes, and a trailing separator with no name finds nothing. Wildcard patterns
// match without regard to case, while a plain name must match the disk exactly.
TEST(FindFirstFile, MatchesAsAWindowsFind) {
    testfs::TempDir dir;
    Touch(dir / "Data.PAK");
    Touch(dir / "noext");
    mkdir((dir / "sub").c_str(), 0755);
    struct Case {
        std::string pattern;
        bool found;
    } cases[] = {
        {dir.path() + "\\Data.PAK", true},
        {dir.path() + "/data.pak", false},  // no wildcard: the name as the disk has it
        {dir.path() + "\\*.pak", true},
        {dir.path() + "\\d?ta.*", true},
        {dir.path() + "\\noext.*", true},
        {dir.path() + "\\*.zip", false},
        {dir.path() + "\\sub", true},
        {dir.path() + "\\missing", false},
        {dir.path() + "\\", false},
    };
    for (const Case& c : cases) {
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA(c.pattern.c_str(), &data);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.found) << c.pattern;
        FindClose(h);
    }
    WIN32_FIND_DATAA data;
    // The find data stays filled after the handle closes, so its fields can be checked after
    // FindClose.
    FindClose(FindFirstFileA((dir / "sub").c_str(), &data));
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(FindFirstFileA((dir / "Data.PAK").c_str(), &data));
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(data.nFileSizeLow, 3u);
    EXPECT_STREQ(data.cFileName, "Data.PAK");
}

// A plain file reports ARCHIVE, and READONLY is shown by clearing the write permission bits. While
// it is set, both delete and replace are refused.
TEST(Attributes, ReadOnlyMapsToTheWriteBits) {
    testfs::TempDir dir;
    std::string f = dir / "f";
    Touch(f);
    EXPECT_EQ(GetFileAttributesA(f.c_str()), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_TRUE(SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetFileAttributesA(f.c_str()), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(DeleteFileA(f.c_str()));  // as Windows refuses
    std::string other = dir / "other";
    Touch(other);
    EXPECT_FALSE(ReplaceFileA(f.c_str(), other.c_str(), nullptr, 0, nullptr, nullptr));
    // Attribute value 0 clears READONLY, and the file again reads back as ARCHIVE.
    EXPECT_TRUE(SetFileAttributesA(f.c_str(), 0));
    EXPECT_EQ(GetFileAttributesA(f.c_str()), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_TRUE(DeleteFileA(f.c_str()));
    EXPECT_EQ(GetFileAttributesA(f.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Move, PlainMoveRefusesAnExistingTargetAndReplaceDoesNot) {
    testfs::TempDir dir;
    std::string a = dir / "a", b = dir / "b";
    ASSERT_TRUE(fixture::WriteFile(a, {1}));
    ASSERT_TRUE(fixture::WriteFile(b, {2}));
    EXPECT_FALSE(MoveFileA(a.c_str(), b.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
    // ReplaceFileA puts the second file's contents in place of the first, so b now holds a's
    // single byte {1}.
    EXPECT_TRUE(ReplaceFileA(b.c_str(), a.c_str(), nullptr, REPLACEFILE_WRITE_THROUGH, nullptr, nullptr));
    fixture::Bytes got;
    ASSERT_TRUE(fixture::ReadFile(b, &got));
    EXPECT_EQ(got, fixture::Bytes{1});
    EXPECT_TRUE(MoveFileA(b.c_str(), (dir.path() + "\\c").c_str()));
}

TEST(FileTimes, LastAccessAndLastWriteAreSet) {
    testfs::TempDir dir;
    std::string f = dir / "f";
    Touch(f);
    HANDLE h = CreateFileA((dir.path() + "\\f").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // With 100 ns per tick, 5 ticks give 500 ns and 1234567 ticks give 123456700 ns. Only the
    // access and write times are checked, not the creation time c.
    FILETIME c = Ft(fixture::TicksFromUnix(100)), a = Ft(fixture::TicksFromUnix(200) + 5),
             w = Ft(fixture::TicksFromUnix(300) + 1234567);
    EXPECT_TRUE(SetFileTime(h, &c, &a, &w));
    EXPECT_TRUE(CloseHandle(h));
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 200);
    EXPECT_EQ(st.st_atim.tv_nsec, 500);
    EXPECT_EQ(st.st_mtim.tv_sec, 300);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
    // Folders open too, with the backup-semantics flag.
    h = CreateFileA(dir.path().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(CreateFileA((dir / "missing").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST(OpenStream, ExclusiveCreationNeverTruncates) {
    testfs::TempDir dir;
    std::string f = dir / "f";
    ASSERT_TRUE(fixture::WriteFile(f, {9, 9}));
    // "wbx" asks for exclusive creation, so an existing file makes the open fail and its two bytes
    // stay as they were.
    EXPECT_EQ(OpenStream((dir.path() + "\\f").c_str(), "wbx"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
    fixture::Bytes got;
    ASSERT_TRUE(fixture::ReadFile(f, &got));
    EXPECT_EQ(got.size(), 2u);
    OpenedFile g;
    ASSERT_TRUE(OpenFile((dir.path() + "\\g").c_str(), OpenFor::CreateNew, &g));
    EXPECT_TRUE(SyncStream(g.stream, g.handle));
    fclose(g.stream);
}

TEST(WriteFaults, TheNthWriteSideOperationFails) {
    testfs::TempDir dir;
    std::string f = dir / "f";
    // A countdown of 2 lets the first write-side operation through and fails the second. The
    // counter then reads 2 because each fflush counts as one write.
    SetWriteFaultCountdown(2);
    FILE* s = OpenStream(f.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    char block[100] = {};
    fwrite(block, 1, sizeof block, s);
    EXPECT_EQ(fflush(s), 0);  // the first write reaches the disk
    fwrite(block, 1, sizeof block, s);
    EXPECT_NE(fflush(s), 0);  // the second fails
    EXPECT_TRUE(ferror(s));
    fclose(s);
    EXPECT_EQ(WriteOperationsCounted(), 2);
    // A countdown of 1 fails the very next operation, so the first ReplaceFileA fails and the
    // second one succeeds.
    SetWriteFaultCountdown(1);
    std::string g = dir / "g";
    ASSERT_TRUE(fixture::WriteFile(g, {1}));
    EXPECT_FALSE(ReplaceFileA(f.c_str(), g.c_str(), nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(ReplaceFileA(f.c_str(), g.c_str(), nullptr, 0, nullptr, nullptr));
    // Setting the countdown back to 0 keeps the injected fault from reaching later tests.
    SetWriteFaultCountdown(0);
}
