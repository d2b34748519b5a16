// The disk service on POSIX and the stored times' calendar and zones.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/disk.h"
#include "tests/support/fault_injection.h"
#include "tests/unit/test_files.h"

namespace {

// Sets TZ for one test and puts the old value back.
class ZoneScope {
public:
    // Remembers whether TZ was set, and its old value, before replacing it; tzset makes the C
    // library reread the zone at once, so LocalFromUtc and UtcFromLocal see the new one.
    explicit ZoneScope(const char* tz) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Puts the saved value back, or removes TZ if none was set, then calls tzset again so later
    // tests run in the restored zone.
    ~ZoneScope() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_;
    std::string old_;
};

// Three bytes, so a file made here reports a size of 3 when probed.
void Touch(const std::string& path) { ASSERT_TRUE(fixture::WriteFile(path, {1, 2, 3})); }

}  // namespace

// Each case gives a tick count and the fields expected with no zone applied. Weekdays count from
// Sunday as 0, so 1601-01-01 is 1 and 1970-01-01 is 4. In the leap-day case the extra 12345678
// ticks, at ten million per second, are 1.2345678 s: second 1 and millisecond 234, the rest
// dropped.
TEST(StoredTime, CalendarFieldsWithoutZone) {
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
        CivilTime t;
        ASSERT_TRUE(CivilFromTicks(c.ticks, &t)) << c.ticks;
        EXPECT_EQ(t.year, c.y) << c.ticks;
        EXPECT_EQ(t.month, c.mo) << c.ticks;
        EXPECT_EQ(t.day, c.d) << c.ticks;
        EXPECT_EQ(t.weekday, c.dow) << c.ticks;
        EXPECT_EQ(t.hour, c.h) << c.ticks;
        EXPECT_EQ(t.minute, c.mi) << c.ticks;
        EXPECT_EQ(t.second, c.s) << c.ticks;
        EXPECT_EQ(t.millisecond, c.ms) << c.ticks;
    }
    // With the top bit set the count is refused, while the largest value below it still converts.
    CivilTime t;
    EXPECT_FALSE(CivilFromTicks(0x8000000000000000ull, &t));
}

TEST(StoredTime, LocalTimeAppliesTheCurrentOffsetBothWays) {
    ZoneScope zone("XXX-2");  // two hours east of UTC
    uint64_t utc = fixture::TicksFromUnix(1000000000);
    // At ten million ticks per second the two-hour offset is 2 * 3600 * 10000000 ticks, and
    // converting back must give the same UTC value exactly.
    uint64_t local = LocalFromUtc(utc);
    EXPECT_EQ(local - utc, 2ull * 3600 * 10000000);
    EXPECT_EQ(UtcFromLocal(local), utc);
}

// One name, never a pattern: a name gone since it was listed is not taken
// for another that a pattern would match.
TEST(ProbeName, TellsOfTheNameItselfOnly) {
    // ProbeName follows links: "to-ab" is found through its target, while the dangling link "a*"
    // counts as missing. "data.pak" differs in case, and "*.PAK" or "D?ta.PAK" are taken as names,
    // not matched.
    testfs::TempDir dir;
    Touch(dir / "Data.PAK");
    Touch(dir / "ab");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "a*").c_str()), 0);
    ASSERT_EQ(symlink("ab", (dir / "to-ab").c_str()), 0);
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {"Data.PAK", true}, {"data.pak", false}, {"*.PAK", false}, {"D?ta.PAK", false}, {"a*", false},
        {"sub", true},      {"missing", false},  {"to-ab", true},
    };
    for (const Case& c : cases) {
        FileInfo info;
        EXPECT_EQ(ProbeName(dir / c.name, &info), c.found) << c.name;
        // Every miss, the dangling link included, must record NotFound.
        if (!c.found) {
            EXPECT_EQ(LastDiskError(), DiskError::NotFound) << c.name;
        }
    }
    FileInfo info;
    ASSERT_TRUE(ProbeName(dir / "sub", &info));
    // A folder reports kAttrFolder alone, a regular file kAttrArchive with the three bytes Touch
    // wrote.
    EXPECT_EQ(info.attributes, kAttrFolder);
    ASSERT_TRUE(ProbeName(dir / "Data.PAK", &info));
    EXPECT_EQ(info.attributes, kAttrArchive);
    EXPECT_EQ(info.size, 3u);
    EXPECT_TRUE(info.regular);
    // A link that leads nowhere still holds its name.
    EXPECT_TRUE(NameInUse(dir / "a*"));
    // As a pattern "a?" would match "ab"; taken literally it names nothing.
    EXPECT_FALSE(NameInUse(dir / "a?"));
}

// Every failure says why, whatever an earlier call left.
TEST(DiskError, EachFailureRecordsItsOwnReason) {
    testfs::TempDir dir;
    std::string f = dir / "f", other = dir / "other";
    Touch(f);
    Touch(other);
    // Read-only, so removing it and opening it for writing fail with Denied; write permission
    // comes back before the closing removes.
    ASSERT_EQ(chmod(f.c_str(), 0444), 0);
    struct Case {
        const char* what;
        std::function<bool()> call;
        DiskError expected;
    } cases[] = {
        {"remove read-only", [&] { return RemoveFile(f); }, DiskError::Denied},
        {"remove folder", [&] { return RemoveFile(dir.path()); }, DiskError::Denied},
        {"remove missing", [&] { return RemoveFile(dir / "missing"); }, DiskError::NotFound},
        {"move onto a file", [&] { return MoveNoReplace(other, f); }, DiskError::Exists},
        {"create existing", [&] { return OpenStream(other, "wbx") != nullptr; }, DiskError::Exists},
        {"write read-only", [&] { return OpenStream(f, "wb") != nullptr; }, DiskError::Denied},
    };
    for (const Case& c : cases) {
        // Each call runs with the error slot preset to None, Exists and Full in turn, so a failure
        // that kept an earlier reason instead of setting its own would show.
        for (DiskError before : {DiskError::None, DiskError::Exists, DiskError::Full}) {
            SetLastDiskError(before);
            EXPECT_FALSE(c.call()) << c.what;
            EXPECT_EQ(LastDiskError(), c.expected) << c.what;
        }
    }
    ASSERT_EQ(chmod(f.c_str(), 0644), 0);
    EXPECT_TRUE(RemoveFile(f));
    EXPECT_FALSE(NameInUse(f));
    // Once f is gone its name is free, so the move succeeds and the source name disappears.
    EXPECT_TRUE(MoveNoReplace(other, f));
    EXPECT_FALSE(NameInUse(other));
}

TEST(Times, SetOnFilesAndFoldersNeverThroughALink) {
    testfs::TempDir dir;
    std::string f = dir / "f";
    Touch(f);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub", (dir / "to-sub").c_str()), 0);
    OpenedFile file;
    ASSERT_TRUE(OpenFile(f, OpenFor::Write, &file));
    // Five ticks past 200 s is 500 ns of access time; 1234567 ticks past 300 s is 123456700 ns of
    // write time. Only access and write times are checked through stat.
    uint64_t c = fixture::TicksFromUnix(100), a = fixture::TicksFromUnix(200) + 5,
             w = fixture::TicksFromUnix(300) + 1234567;
    EXPECT_TRUE(SetTimes(file.file, &c, &a, &w));
    fclose(file.stream);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 200);
    EXPECT_EQ(st.st_atim.tv_nsec, 500);
    EXPECT_EQ(st.st_mtim.tv_sec, 300);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
    EXPECT_TRUE(SetFolderTimes(dir / "sub", &c, &a, &w));
    ASSERT_EQ(stat((dir / "sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 300);
    // A link to a folder and a regular file are both refused, and sub still holds write time 300,
    // not c's 100, so nothing was set through the link.
    EXPECT_FALSE(SetFolderTimes(dir / "to-sub", &c, &c, &c));
    EXPECT_FALSE(SetFolderTimes(f, &c, &c, &c));
    ASSERT_EQ(stat((dir / "sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 300);
}

TEST(OpenStream, ExclusiveCreationNeverTruncates) {
    testfs::TempDir dir;
    std::string f = dir / "f";
    ASSERT_TRUE(fixture::WriteFile(f, {9, 9}));
    // Exclusive creation of an existing file fails with Exists and leaves its two bytes in place.
    EXPECT_EQ(OpenStream(f, "wbx"), nullptr);
    EXPECT_EQ(LastDiskError(), DiskError::Exists);
    fixture::Bytes got;
    ASSERT_TRUE(fixture::ReadFile(f, &got));
    EXPECT_EQ(got.size(), 2u);
    OpenedFile g;
    ASSERT_TRUE(OpenFile(dir / "g", OpenFor::CreateNew, &g));
    EXPECT_TRUE(SyncStream(g.stream, g.file));
    fclose(g.stream);
}

TEST(WriteFaults, TheNthWriteSideOperationFails) {
    testfs::TempDir dir;
    std::string f = dir / "f";
    // With a countdown of 2 the second write-side operation fails: fwrite only buffers, so each
    // fflush is what counts, and the failure sets the stream's error flag and records Full.
    SetWriteFaultCountdown(2);
    FILE* s = OpenStream(f, "wb");
    ASSERT_NE(s, nullptr);
    char block[100] = {};
    fwrite(block, 1, sizeof block, s);
    EXPECT_EQ(fflush(s), 0);  // the first write reaches the disk
    fwrite(block, 1, sizeof block, s);
    EXPECT_NE(fflush(s), 0);  // the second fails
    EXPECT_TRUE(ferror(s));
    EXPECT_EQ(LastDiskError(), DiskError::Full);
    fclose(s);
    EXPECT_EQ(WriteOperationsCounted(), 2);
    // A countdown of 1 fails the very next operation, the move; the retry succeeds, so the failed
    // move left f where it was.
    SetWriteFaultCountdown(1);
    std::string g = dir / "g";
    EXPECT_FALSE(MoveNoReplace(f, g));
    EXPECT_TRUE(MoveNoReplace(f, g));
    SetWriteFaultCountdown(0);
}
