// What the plugin opens: regular files only, without blocking and never
// through a link at a destination's name; and the disk services that
// opens, locks and replacements rest on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "modify/rebuild.h"
#include "platform/disk.h"
#include "platform/staging.h"
#include "tests/unit/modify_test_util.h"

using fixture::Bytes;
using modtest::Bounded;
using modtest::FolderNames;
using modtest::Read;

namespace {

// lstat gives the permission bits of the path itself, not of a link's target; mode_t(-1) when it
// cannot be read.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// A folder holding one of each kind of thing that is not a regular file,
// and a regular file "plain" for the links to lead to.
struct Oddities {
    testfs::TempDir dir;
    // The descriptor bound to "socket", closed by the destructor.
    int socketFd = -1;
    Oddities() {
        EXPECT_TRUE(fixture::WriteFile(dir / "plain", Bytes{'p'}));
        EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
        EXPECT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
        EXPECT_EQ(symlink((dir / "plain").c_str(), (dir / "link").c_str()), 0);
        EXPECT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
        // A link to a device, so following links would reach something that is not a regular file.
        EXPECT_EQ(symlink("/dev/null", (dir / "device").c_str()), 0);
        socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir / "socket").c_str());
        EXPECT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ~Oddities() { close(socketFd); }
};

// Gives 1 or 0 rather than bool so Bounded's result compares with the case's int; a stream that
// opened is closed at once.
int Opens(const std::string& path, OpenFor how) {
    OpenedFile file;
    if (!OpenFile(path.c_str(), how, &file)) return 0;
    fclose(file.stream);
    return 1;
}

}  // namespace

TEST(OpenFile, RefusesWhatIsNotARegularFileAndNeverBlocks) {
    Oddities o;
    // The link to "plain" opens for reading only; nothing opens for writing through a link.
    struct Case {
        const char* name;
        int read, write;  // 1: opens
    } cases[] = {
        {"plain", 1, 1},  {"fifo", 0, 0},   {"folder", 0, 0},   {"link", 1, 0},
        {"dangling", 0, 0}, {"device", 0, 0}, {"socket", 0, 0}, {"/dev/null", 0, 0},
    };
    for (bool heldOpen : {false, true}) {
        // With the FIFO held open at the other end, an open would not block:
        // it must be refused all the same.
        int holder = heldOpen ? open((o.dir / "fifo").c_str(), O_RDWR | O_NONBLOCK) : -1;
        for (const Case& c : cases) {
            std::string path = c.name[0] == '/' ? c.name : o.dir / c.name;
            EXPECT_EQ(Bounded([&] { return Opens(path, OpenFor::Read); }), c.read) << c.name << " " << heldOpen;
            EXPECT_EQ(Bounded([&] { return Opens(path, OpenFor::Write); }), c.write) << c.name << " " << heldOpen;
        }
        if (holder >= 0) close(holder);
    }
    // Nothing was created or written through the links.
    EXPECT_EQ(FolderNames(o.dir.path()),
              (std::vector<std::string>{"dangling", "device", "fifo", "folder", "link", "plain", "socket"}));
    // No name appeared beside the oddities, through the dangling link or otherwise; the folder
    // stays empty, and the link is still a link.
    EXPECT_EQ(FolderNames(o.dir / "folder"), std::vector<std::string>{});
    struct stat st;
    EXPECT_TRUE(lstat((o.dir / "link").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
}

TEST(OpenFile, WriteLooksBeforeItEmpties) {
    testfs::TempDir dir;
    std::string archive = dir / "a.pak", twin = dir / "twin", readOnly = dir / "ro";
    ASSERT_TRUE(fixture::WriteFile(archive, Bytes(10, 'a')));
    ASSERT_EQ(link(archive.c_str(), twin.c_str()), 0);
    ASSERT_TRUE(fixture::WriteFile(readOnly, Bytes(3, 'r')));
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    OpenedFile reading;
    ASSERT_TRUE(OpenFile(archive.c_str(), OpenFor::Read, &reading));
    // The file being read, by any of its names, and a read-only file, even
    // for root: refused, not emptied.
    OpenedFile out;
    // Passing reading.id makes every name of the file being read refuse writing. The archive's own
    // name, its hard link twin and a spelling with "./" all resolve to it, and each fails with
    // Denied before anything is emptied.
    for (const std::string& path : {archive, twin, dir.path() + "/./a.pak"}) {
        EXPECT_FALSE(OpenFile(path.c_str(), OpenFor::Write, &out, &reading.id)) << path;
        EXPECT_EQ(LastDiskError(), DiskError::Denied);
    }
    // The read-only file is refused without an id to compare.
    EXPECT_FALSE(OpenFile(readOnly.c_str(), OpenFor::Write, &out));
    EXPECT_EQ(Read(archive), Bytes(10, 'a'));
    EXPECT_EQ(Read(readOnly), Bytes(3, 'r'));
    // Another file is emptied and written.
    std::string other = dir / "other";
    ASSERT_TRUE(fixture::WriteFile(other, Bytes(50, 'o')));
    // A different file is truncated on open: its 50 bytes become the single 'n' written.
    ASSERT_TRUE(OpenFile(other.c_str(), OpenFor::Write, &out, &reading.id));
    EXPECT_FALSE(SameFile(out.id, reading.id));
    fputc('n', out.stream);
    fclose(out.stream);
    EXPECT_EQ(Read(other), Bytes{'n'});
    fclose(reading.stream);
}

TEST(OpenFile, NewFilesArePrivateOnlyWhenAskedFor) {
    testfs::TempDir dir;
    // Under umask 027, CreateNew and Write both give 0640 and CreatePrivate 0600; the mask is put
    // back before the modes are checked.
    mode_t before = umask(027);
    OpenedFile file;
    ASSERT_TRUE(OpenFile((dir / "private").c_str(), OpenFor::CreatePrivate, &file));
    fclose(file.stream);
    ASSERT_TRUE(OpenFile((dir / "new").c_str(), OpenFor::CreateNew, &file));
    fclose(file.stream);
    ASSERT_TRUE(OpenFile((dir / "written").c_str(), OpenFor::Write, &file));
    fclose(file.stream);
    umask(before);
    EXPECT_EQ(ModeOf(dir / "private"), mode_t(0600));
    EXPECT_EQ(ModeOf(dir / "new"), mode_t(0640));
    EXPECT_EQ(ModeOf(dir / "written"), mode_t(0640));
    // CreatePrivate creates exclusively, so an existing name fails with Exists.
    EXPECT_FALSE(OpenFile((dir / "new").c_str(), OpenFor::CreatePrivate, &file));
    EXPECT_EQ(LastDiskError(), DiskError::Exists);
}

TEST(FileId, FollowsLinksAndTellsFilesApart) {
    testfs::TempDir dir;
    std::string a = dir / "a", b = dir / "b";
    ASSERT_TRUE(fixture::WriteFile(a, {1}));
    ASSERT_TRUE(fixture::WriteFile(b, {1}));
    ASSERT_EQ(symlink(a.c_str(), (dir / "to-a").c_str()), 0);
    ASSERT_EQ(link(a.c_str(), (dir / "also-a").c_str()), 0);
    FileId id = IdOfPath(a.c_str());
    EXPECT_TRUE(id.known);
    // A symlink, a hard link and the host's backslash spelling all identify the same file as a; a
    // different file with the same content does not.
    EXPECT_TRUE(SameFile(id, IdOfPath((dir / "to-a").c_str())));
    DiskPath fromHost;  // the host's "\\" becomes "/" as the path comes in
    ASSERT_TRUE(DiskPathFromNarrow((dir.path() + "\\also-a").c_str(), &fromHost));
    EXPECT_TRUE(SameFile(id, IdOfPath(fromHost)));
    EXPECT_FALSE(SameFile(id, IdOfPath(b.c_str())));
    EXPECT_FALSE(IdOfPath((dir / "missing").c_str()).known);
    // Two unknown ids never compare equal, so missing files are not taken for each other.
    EXPECT_FALSE(SameFile(FileId(), FileId()));
    // Asking who a FIFO is opens nothing that could block.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // Identifying a FIFO must complete and succeed.
    EXPECT_EQ(Bounded([&] { return int(IdOfPath((dir / "fifo").c_str()).known); }), 1);
}

TEST(LockForChange, OneHolderAtATimeAndNoReaderHindered) {
    testfs::TempDir dir;
    std::string f = dir / "f";
    ASSERT_TRUE(fixture::WriteFile(f, Bytes(4, 'x')));
    OpenedFile first, second;
    ASSERT_TRUE(OpenFile(f, OpenFor::Read, &first));
    ASSERT_TRUE(OpenFile(f, OpenFor::Read, &second));
    // Two opens of the same file are separate holders: the first gets the lock, and the second is
    // refused with Locked.
    EXPECT_TRUE(TryLockForChange(first.file));
    EXPECT_FALSE(TryLockForChange(second.file));
    EXPECT_EQ(LastDiskError(), DiskError::Locked);
    // Reading goes on meanwhile.
    fixture::Bytes got;
    EXPECT_TRUE(fixture::ReadFile(f, &got));
    EXPECT_EQ(got.size(), 4u);
    // One who waits is asked whether to go on, and gives up when told.
    int asked = 0;
    // The callback is asked while waiting, and waiting ends when it answers false. ++asked < 3
    // gives true, true, false, so it is asked 3 times, and the failure is Busy.
    EXPECT_FALSE(LockForChange(second.file, [&] { return ++asked < 3; }));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(LastDiskError(), DiskError::Busy);
    fclose(first.stream);  // closing lets go
    // With the lock free it is taken even though the callback always says to stop.
    EXPECT_TRUE(LockForChange(second.file, [] { return false; }));
    fclose(second.stream);
}

TEST(StagedFile, ReplacingKeepsWhoMayReadAndTheLink) {
    testfs::TempDir dir, elsewhere;
    std::string target = elsewhere / "a.pak", link = dir / "a.pak";
    ASSERT_TRUE(fixture::WriteFile(target, Bytes{'o'}));
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    // Only root can give the file another owner, so ownership is checked only then.
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(target.c_str(), 12345, 23456), 0);
    }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    OpenedFile old;
    ASSERT_TRUE(OpenFile(link, OpenFor::Read, &old));
    DiskPath real;
    // FinalPath resolves through the link to the target in elsewhere, and the staged file is
    // created from that path.
    ASSERT_TRUE(FinalPath(old.file, &real));
    StagedFile staged;
    FILE* stream = nullptr;
    ASSERT_TRUE(staged.Create(real, true, &stream));
    fputc('n', stream);
    ASSERT_TRUE(SyncStream(stream, staged.file()));
    fclose(stream);
    // Replacing through the link name must leave the link in place and give the target the new
    // content with its old mode and owner. It must also leave no staged file behind in either
    // folder.
    ASSERT_TRUE(staged.Replace(link, old.file, [] {}));
    fclose(old.stream);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0640));
    if (root) {
        EXPECT_EQ(st.st_uid, uid_t(12345));
        EXPECT_EQ(st.st_gid, gid_t(23456));
    }
    EXPECT_EQ(Read(target), Bytes{'n'});
    EXPECT_EQ(FolderNames(elsewhere.path()), std::vector<std::string>{"a.pak"});
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"a.pak"});
}

TEST(FinalPath, NamesTheFileItself) {
    testfs::TempDir dir;
    std::string f = dir / "real";
    ASSERT_TRUE(fixture::WriteFile(f, {1}));
    ASSERT_EQ(symlink(f.c_str(), (dir / "link").c_str()), 0);
    OpenedFile file;
    ASSERT_TRUE(OpenFile(dir / "link", OpenFor::Read, &file));
    DiskPath path;
    ASSERT_TRUE(FinalPath(file.file, &path));
    char real[PATH_MAX];
    ASSERT_NE(realpath(f.c_str(), real), nullptr);
    // The path comes from the open file, so it is the target's canonical path, not the link's.
    EXPECT_EQ(path, real);
    fclose(file.stream);
}

// The temporary name is probed as it is spelt: "*" and "?" are characters.
TEST(MakeTempName, TakesTheArchivePathLiterally) {
    testfs::TempDir dir;
    ASSERT_TRUE(fixture::WriteFile(dir / "xa.pak_", {1}));
    ASSERT_TRUE(fixture::WriteFile(dir / "x1.pak_", {1}));
    ASSERT_EQ(symlink("nowhere", (dir / "y.pak_").c_str()), 0);
    DiskPath out;
    // xa.pak_ and x1.pak_ exist, which x*.pak_ would match as a pattern, yet x*.pak_ itself is
    // free and is given.
    ASSERT_TRUE(MakeTempName(dir / "x*.pak", &out));
    EXPECT_EQ(out, dir / "x*.pak_");
    ASSERT_TRUE(MakeTempName(dir / "x?.pak", &out));
    EXPECT_EQ(out, dir / "x?.pak_");
    ASSERT_TRUE(MakeTempName(dir / "y.pak", &out));  // a dangling link is a name taken
    // A name that is taken gets one more underscore.
    EXPECT_EQ(out, dir / "y.pak__");
}
