// Compressing sources and packing them into new and existing archives: the
// bytes, the entries, the orders, and all-or-nothing on every failure.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include "archive/format.h"
#include "modify/block_writer.h"
#include "modify/modify.h"
#include "tests/support/archive_reader.h"
#include "tests/support/payloads.h"
#include "plugin/progress.h"
#include "tests/unit/modify_test_util.h"

using fixture::Archive;
using fixture::Bytes;
using fixture::Noise;
using fixture::ReadArchiveBack;
using fixture::ReadBack;
using fixture::ReadBackEntry;
using modtest::Call;
using modtest::NameList;
using modtest::FolderNames;
using modtest::Progress;
using modtest::Read;

namespace {

Bytes Inflate(const Bytes& stream, size_t size) {
    Bytes out(size + 1);
    uLongf length = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &length, stream.data(), uLong(stream.size())), Z_OK);
    out.resize(length);
    return out;
}

const ReadBackEntry* Find(const ReadBack& r, const std::string& path) {
    for (auto& e : r.entries)
        if (e.path == path) return &e;
    return nullptr;
}

struct Compressed {
    int code;
    DirEntry entry;
    Bytes written;
};

// Writes bytes as one file with the given threads into a stream that already
// holds `before` bytes.
Compressed Compress(const Bytes& source, uint64_t claimedSize, int threads = 1, long before = 7) {
    Compressed c{};
    char name[] = "n.bin";
    c.entry.name = name;
    ArchiveHandle h{};
    h.current = &c.entry;
    h.stream = tmpfile();
    fwrite("prefix!", 1, size_t(before), h.stream);
    testfs::TempDir dir;
    EXPECT_TRUE(fixture::WriteFile(dir / "n.bin", source));
    {
        ThreadPool pool(threads);
        BlockWriter writer(&h, pool);
        c.code = writer.Add(dir / "n.bin", claimedSize);
        if (!c.code) c.code = writer.Finish();
    }
    Bytes all = testfs::ContentsOf(h.stream);
    c.written.assign(all.begin() + before, all.end());
    fclose(h.stream);
    c.entry.name = nullptr;
    return c;
}

// What one deflate call at the fastest level makes of the whole source.
Bytes OneStream(const Bytes& source) {
    Bytes out(compressBound(uLong(source.size())));
    uLongf length = uLongf(out.size());
    EXPECT_EQ(compress2(out.data(), &length, source.data(), uLong(source.size()), Z_BEST_SPEED), Z_OK);
    out.resize(length);
    return out;
}

}  // namespace

TEST(BlockWriter, WritesOneZlibStreamPerSource) {
    const int C = int(CHUNK_SIZE);
    // Progress before each read: what is left of the size, at most a chunk.
    const std::pair<size_t, std::vector<int>> sizes[] = {
        {0, {0}},
        {1, {1}},
        {CHUNK_SIZE - 1, {C - 1}},
        {CHUNK_SIZE, {C, 0}},
        {CHUNK_SIZE + 1, {C, 1}},
        {2 * CHUNK_SIZE, {C, C, 0}},
        {2 * CHUNK_SIZE + 1, {C, C, 1}},
        {3 * CHUNK_SIZE, {C, C, C, 0}},
        {5 * CHUNK_SIZE + 77, {C, C, C, C, C, 77}},
    };
    for (auto& [size, reported] : sizes) {
        for (bool noisy : {false, true}) {
            Bytes source = noisy ? Noise(size, uint32_t(size)) : fixture::Text(size);
            Progress progress;
            Compressed c = Compress(source, size);
            ASSERT_EQ(c.code, 0) << size;
            EXPECT_EQ(c.entry.dataOffset, 7u);
            EXPECT_EQ(c.entry.packedSize, c.written.size());
            EXPECT_EQ(c.entry.unpackedSize, size);
            ASSERT_GE(c.written.size(), 2u);
            EXPECT_EQ(c.written[0], 0x78);
            EXPECT_EQ(c.written[1], 0x01);
            EXPECT_EQ(Inflate(c.written, size), source) << size;
            Bytes one = OneStream(source);
            // One block is the plain stream; each further one costs a new block header and a flush.
            if (size <= kBlockSize) {
                EXPECT_TRUE(c.written == one) << size;
            } else {
                EXPECT_LE(c.written.size(), one.size() + one.size() / 200 + 32 * (size / kBlockSize)) << size;
            }
            if (noisy && size) {
                EXPECT_GT(c.entry.packedSize, c.entry.unpackedSize);
            }
            std::vector<Call> expected;
            for (int piece : reported) expected.push_back({"n.bin", piece});
            EXPECT_EQ(Progress::calls(), expected);
            // The threads change nothing.
            for (int threads : {0, 2, 3, 8}) {
                Progress again;
                EXPECT_TRUE(Compress(source, size, threads).written == c.written) << size << ", " << threads;
                EXPECT_EQ(Progress::calls(), expected) << threads;
            }
        }
    }
    EXPECT_EQ(Compress({}, 0).written, (Bytes{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(BlockWriter, StopsBeforeWritingWhatWouldNotFit) {
    for (int threads : {1, 3}) {
        {
            Progress cancel(1);  // nothing is written on a cancel
            Compressed c = Compress(Bytes(10, 'a'), 10, threads);
            EXPECT_EQ(c.code, E_EABORTED);
            EXPECT_EQ(c.written, Bytes());
        }
        {
            Progress cancel(3);  // within a large source
            Compressed c = Compress(Noise(5 * CHUNK_SIZE, 3), 5 * CHUNK_SIZE, threads);
            EXPECT_EQ(c.code, E_EABORTED);
            EXPECT_EQ(c.written, Bytes());
        }
        // A source that shrank or grew since it was found: the bytes read count.
        Compressed shrunk = Compress(Bytes(10, 'a'), 5000, threads);
        EXPECT_EQ(shrunk.code, 0);
        EXPECT_EQ(shrunk.entry.unpackedSize, 10u);
        Bytes grown = Noise(2 * CHUNK_SIZE + 9, 4);
        Compressed more = Compress(grown, 100, threads);
        EXPECT_EQ(more.code, 0);
        EXPECT_EQ(more.entry.unpackedSize, grown.size());
        EXPECT_EQ(Inflate(more.written, grown.size()), grown);
        // Sizes beyond their fields: nothing written.
        Compressed huge = Compress(Bytes(10, 'a'), uint64_t(1) << 32, threads);
        EXPECT_EQ(huge.code, E_EWRITE);
        EXPECT_EQ(huge.written, Bytes());

        testfs::TempDir dir;
        ArchiveHandle h{};
        DirEntry e{};
        h.current = &e;
        h.stream = fopen((dir / "sparse").c_str(), "w+b");
        ASSERT_EQ(fseek(h.stream, long(POSITION_LIMIT - 20), SEEK_SET), 0);
        ASSERT_TRUE(fixture::WriteFile(dir / "src", Noise(100, 1)));
        {
            ThreadPool pool(threads);
            BlockWriter writer(&h, pool);
            int code = writer.Add(dir / "src", 100);
            EXPECT_EQ(code ? code : writer.Finish(), E_EWRITE);
        }
        fflush(h.stream);
        EXPECT_EQ(ftell(h.stream), long(POSITION_LIMIT - 20));
        struct stat st;
        EXPECT_EQ(stat((dir / "sparse").c_str(), &st), 0);
        EXPECT_LE(st.st_size, POSITION_LIMIT - 20);
        fclose(h.stream);
    }
}

namespace {

class Packing : public ::testing::Test {
protected:
    testfs::TempDir dir;
    std::string path = dir / "a.pak";
    std::string src = dir / "src";
    void SetUp() override { ASSERT_EQ(mkdir(src.c_str(), 0755), 0); }

    void Put(const std::string& name, const Bytes& bytes) {
        ASSERT_TRUE(fixture::WriteFile(src + "/" + name, bytes));
        // Access time now, so that reading the source leaves it as it is.
        struct timespec times[2] = {{0, UTIME_NOW}, {1600000000, 0}};
        utimensat(AT_FDCWD, (src + "/" + name).c_str(), times, 0);
    }
    void Folder(const std::string& name) { ASSERT_EQ(mkdir((src + "/" + name).c_str(), 0755), 0); }

    int Pack(const std::string& list, const char* subPath = nullptr, const std::string* srcPath = nullptr) {
        return PackArchive(path.c_str(), subPath, (srcPath ? *srcPath : src).c_str(), list.c_str());
    }
    ReadBack Packed() {
        ReadBack r = ReadArchiveBack(Read(path));
        EXPECT_EQ(r.error, "");
        EXPECT_TRUE(fixture::DataIsContiguous(r));
        return r;
    }
};

// What the test folder holds: the sources, and the archive when there is one.
std::vector<std::string> Left(bool archive) {
    return archive ? std::vector<std::string>{"a.pak", "src"} : std::vector<std::string>{"src"};
}

constexpr uint64_t kMtimeTicks = 116444736000000000ull + 1600000000ull * 10000000ull;

// docs{old.txt}, keep.bin, and with big a stored file of three chunks.
Bytes Existing(bool big = false) {
    Archive a;
    uint64_t o = a.AddData("old!");
    uint64_t k = a.AddData("keep");
    a.fixedWords[2] = 5;
    a.directory.Root("", big ? 3 : 2).Dir("docs", 1).File("old.txt", o, 4, 4, 0).File("keep.bin", k, 4, 4, 0);
    if (big) a.directory.File("big.bin", a.AddData(Noise(2 * CHUNK_SIZE + 1, 4)), 2 * CHUNK_SIZE + 1, 2 * CHUNK_SIZE + 1, 0);
    return a.Build();
}

// The calls that can fail, with the calling thread alone and with workers.
class PackingWith : public Packing, public ::testing::WithParamInterface<int> {
protected:
    modtest::Workers workers{GetParam()};
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Workers, PackingWith, ::testing::Values(1, 3));

TEST_F(Packing, AnEmptyListMakesTheSmallestArchive) {
    ASSERT_EQ(Pack(NameList({})), 0);
    Archive empty;
    empty.directory.Root("", 0);
    EXPECT_EQ(Read(path), empty.Build());
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"a.pak", "src"}));
}

TEST_F(Packing, OneFileLaysOutAsTheFormatSays) {
    Put("a.txt", Bytes(1000, 'q'));
    ASSERT_EQ(Pack(NameList({"a.txt"})), 0);
    ReadBack r = Packed();
    ASSERT_EQ(r.entries.size(), 1u);
    const ReadBackEntry& e = r.entries[0];
    EXPECT_EQ(e.dataOffset, 48u);
    EXPECT_EQ(r.directoryOffset, 48 + e.packedSize);
    EXPECT_EQ(r.archiveEnd, r.directoryOffset + 102);
    EXPECT_EQ(r.rootChildCount, 1u);
    EXPECT_EQ(e.flags, NEW_FILE_FLAGS);
    EXPECT_EQ(e.attributes, uint32_t(kAttrArchive | kAttrCompressed));
    EXPECT_EQ(e.method, METHOD_ZLIB);
    EXPECT_EQ(e.unpackedSize, 1000u);
    EXPECT_EQ(e.reserved, 0u);
    EXPECT_EQ(e.times.lastWrite, kMtimeTicks);  // the tests run in UTC
    EXPECT_EQ(Inflate(e.data, 1000), Bytes(1000, 'q'));
}

TEST_F(Packing, NewEntriesComeFirstInReverseWhileDataFollowsTheList) {
    Folder("d");
    Put("d/f1", Bytes(10, '1'));
    Put("d/f2", Bytes(20, '2'));
    Put("top", Bytes(30, '3'));
    Put("twice", Bytes(5, '5'));
    Progress progress;
    ASSERT_EQ(Pack(NameList({"d\\", "d\\f1", "d\\f2", "top", "twice", "twice"})), 0);
    ReadBack r = Packed();
    EXPECT_EQ(r.paths(), (std::vector<std::string>{"twice", "twice", "top", "d", "d\\f2", "d\\f1"}));
    EXPECT_LT(Find(r, "d\\f1")->dataOffset, Find(r, "d\\f2")->dataOffset);
    EXPECT_EQ(r.entries[0].packedSize, r.entries[1].packedSize);
    EXPECT_GT(r.entries[0].dataOffset, r.entries[1].dataOffset);
    // Directories from the disk, with no progress call.
    const ReadBackEntry* d = Find(r, "d");
    EXPECT_EQ(d->flags, NEW_DIR_FLAGS);
    EXPECT_EQ(d->attributes, uint32_t(kAttrFolder));
    EXPECT_NE(d->times.lastWrite, 0u);
    EXPECT_EQ(Progress::calls(),
              (std::vector<Call>{{"f1", 10}, {"f2", 20}, {"top", 30}, {"twice", 5}, {"twice", 5}}));
}

TEST_F(Packing, AddingToAnArchiveReplacesFilesAndKeepsFolders) {
    ASSERT_TRUE(fixture::WriteFile(path, Existing()));
    Folder("docs");
    Put("docs/OLD.TXT", Bytes(40, 'n'));
    Put("docs/new", Bytes(3, 'w'));
    Progress progress;
    ASSERT_EQ(Pack(NameList({"docs\\", "docs\\OLD.TXT", "docs\\new"})), 0);
    ReadBack r = Packed();
    // The folder that is there takes the new names (no second "docs") and
    // the source folder's attributes; the old file is replaced.
    EXPECT_EQ(r.paths(), (std::vector<std::string>{"docs", "docs\\new", "docs\\OLD.TXT", "keep.bin"}));
    EXPECT_EQ(r.entries[0].attributes, uint32_t(kAttrFolder));
    EXPECT_EQ(r.entries[0].flags, 0x20010u);
    EXPECT_EQ(r.entries[3].data, (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(r.entries[3].dataOffset, 48u);
    EXPECT_EQ(r.fixedWords[2], 0u);
    EXPECT_EQ(Progress::calls(), (std::vector<Call>{{"keep.bin", 0}, {"OLD.TXT", 40}, {"new", 3}}));

    // Into a sub-path: the file is replaced whatever its case, the old data gone.
    Put("old.TXT", Bytes(40, 'n'));
    ASSERT_TRUE(fixture::WriteFile(path, Existing()));
    ASSERT_EQ(Pack(NameList({"old.TXT"}), "DOCS"), 0);
    r = Packed();
    EXPECT_EQ(r.paths(), (std::vector<std::string>{"docs", "docs\\old.TXT", "keep.bin"}));
    EXPECT_EQ(Inflate(r.entries[1].data, 40), Bytes(40, 'n'));
    EXPECT_EQ(r.directoryOffset, 48 + 4 + r.entries[1].packedSize);
}

TEST_F(Packing, SeparatorsAndSubPathsAsTheHostGivesThem) {
    Folder("d");
    Put("d/f", Bytes(3, 'f'));
    Put("top", Bytes(3, 't'));
    std::string slashSrc = src + "/";
    struct {
        const char* what;
        const char* subPath;
        const std::string* srcPath;
        std::string list;
        std::vector<std::string> paths;
    } cases[] = {
        {"forward slashes", nullptr, &slashSrc, NameList({"d/", "d/f"}), {"d", "d\\f", "a", "a\\b"}},
        {"a sub-path with a slash", "a/b", nullptr, NameList({"top"}), {"a", "a\\b", "a\\b\\top"}},
        {"a sub-path not in the archive", "none", nullptr, NameList({"top"}), {"none", "none\\top", "a", "a\\b"}},
        {"a sub-path with a trailing separator", "a\\b\\", nullptr, NameList({"top"}), {"a", "a\\b", "a\\b\\top"}},
    };
    Archive start;
    start.directory.Root("", 1).Dir("a", 1).Dir("b", 0);
    for (auto& c : cases) {
        ASSERT_TRUE(fixture::WriteFile(path, start.Build()));
        ASSERT_EQ(Pack(c.list, c.subPath, c.srcPath), 0) << c.what;
        ReadBack r = Packed();
        EXPECT_EQ(r.paths(), c.paths) << c.what;
        EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"a.pak", "src"}));
    }
}

TEST_P(PackingWith, RefusesOrFailsWithoutLeavingAnything) {
    Put("f", Bytes(5, 'f'));
    Bytes existing = Existing();
    Bytes cut(existing.begin(), existing.end() - 4);
    // A socket cannot be opened as a file; reading this process's memory at 0 fails.
    std::string sock = src + "/sock";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string proc = "/proc/self";
    Put("huge", {});
    ASSERT_EQ(truncate((src + "/huge").c_str(), off_t(1) << 32), 0);  // sparse, refused unread
    struct {
        const char* what;
        const Bytes* before;  // none: no archive yet
        std::string list;
        const std::string* srcPath;
        int code;
    } cases[] = {
        {"a cut-short archive", &cut, NameList({"f"}), nullptr, E_BAD_ARCHIVE},
        {"not an archive", &existing, NameList({"f"}), nullptr, E_BAD_ARCHIVE},
        {"a source that cannot be opened", &existing, NameList({"f", "sock"}), nullptr, E_EOPEN},
        {"a source that cannot be opened, new archive", nullptr, NameList({"f", "sock"}), nullptr, E_EOPEN},
        // A source gone since the host listed it loses nothing without a word.
        {"a source that is not there", &existing, NameList({"f", "gone"}), nullptr, E_EOPEN},
        {"a source that is not there, new archive", nullptr, NameList({"f", "gone"}), nullptr, E_EOPEN},
        {"a folder that is not there", &existing, NameList({"f", "gone\\"}), nullptr, E_EOPEN},
        {"a pattern in place of a missing name", &existing, NameList({"?"}), nullptr, E_EOPEN},
        {"a source that cannot be read", &existing, NameList({"mem"}), &proc, E_EREAD},
        {"a source of 4 GiB", &existing, NameList({"f", "huge"}), nullptr, E_EWRITE},
    };
    Bytes notArchive(50, 'x');
    cases[1].before = &notArchive;
    for (auto& c : cases) {
        unlink(path.c_str());
        if (c.before) {
            ASSERT_TRUE(fixture::WriteFile(path, *c.before));
        }
        EXPECT_EQ(Pack(c.list, nullptr, c.srcPath), c.code) << c.what;
        EXPECT_EQ(FolderNames(dir.path()), Left(c.before)) << c.what;
        if (c.before) {
            EXPECT_EQ(Read(path), *c.before) << c.what;
        }
    }
    close(fd);

    // A header alone gets a fresh root.
    ASSERT_TRUE(fixture::WriteFile(path, Archive().Build()));
    ASSERT_EQ(Pack(NameList({"f"})), 0);
    EXPECT_EQ(Packed().paths(), std::vector<std::string>{"f"});
}

// No entry is ever written that a reader could follow out of its folder, and
// no name is dropped for being too long: such a list is refused whole.
TEST_F(Packing, RefusesNamesThatCouldLeaveTheirFolder) {
    Put("a.txt", Bytes(5, 'a'));
    ASSERT_TRUE(fixture::WriteFile(dir / "secret.txt", Bytes(6, 's')));
    std::string longName(PATH_LIMIT, 'x');
    Bytes existing = Existing();
    struct {
        const char* subPath;
        std::string list;
    } cases[] = {
        {nullptr, NameList({"a.txt", "..\\", "..\\secret.txt"})},
        {nullptr, NameList({"a.txt", "\\x"})}, {nullptr, NameList({"/x"})}, {nullptr, NameList({"C:\\x"})},
        {nullptr, NameList({"C:x"})}, {nullptr, NameList({"a\\\\b"})}, {nullptr, NameList({"."})},
        {nullptr, NameList({"..."})}, {nullptr, NameList({"docs\\. .\\x"})}, {nullptr, NameList({"./a.txt"})},
        {nullptr, NameList({"a.txt", longName.c_str()})},
        {"", NameList({"a.txt"})}, {"..", NameList({"a.txt"})}, {"docs\\..", NameList({"a.txt"})},
        {"\\docs", NameList({"a.txt"})}, {"C:", NameList({"a.txt"})}, {"docs\\\\x", NameList({"a.txt"})},
    };
    for (auto& c : cases) {
        for (bool adding : {true, false}) {
            unlink(path.c_str());
            if (adding) {
                ASSERT_TRUE(fixture::WriteFile(path, existing));
            }
            EXPECT_EQ(Pack(c.list, c.subPath), E_ECREATE) << c.list.c_str() + c.list.find('\0') + 1;
            EXPECT_EQ(FolderNames(dir.path()), (adding ? std::vector<std::string>{"a.pak", "secret.txt", "src"}
                                                 : std::vector<std::string>{"secret.txt", "src"}));
            if (adding) {
                EXPECT_EQ(Read(path), existing);
            }
        }
    }
}

// Only "*.*" in a delete list names a folder: in a list of names to add,
// "*" and "?" are parts of names, as Linux file names may hold them.
TEST_F(Packing, NamesWithWildcardsAreLiteral) {
    Archive a;
    uint64_t d = a.AddData("data");
    a.directory.Root("", 3).File("a", d, 4, 4, 0).File("x.c", d, 4, 4, 0).Dir("docs", 1).File("y.c", d, 4, 4, 0);
    ASSERT_TRUE(fixture::WriteFile(path, a.Build()));
    Folder("docs");
    Put("*.c", Bytes(1, '1'));
    Put("docs/*.c", Bytes(2, '2'));
    Put("ab*cd", Bytes(3, '3'));
    Put("docs/*.*", Bytes(4, '4'));
    ASSERT_EQ(Pack(NameList({"*.c", "docs\\*.c", "ab*cd", "docs\\*.*"})), 0);
    EXPECT_EQ(Packed().paths(), (std::vector<std::string>{"ab*cd", "*.c", "a", "x.c", "docs", "docs\\*.*",
                                                         "docs\\*.c", "docs\\y.c"}));
    // Again: each name replaces the entry of its own name, and nothing else.
    ASSERT_EQ(Pack(NameList({"*.c", "docs\\*.*"})), 0);
    EXPECT_EQ(Packed().paths(), (std::vector<std::string>{"*.c", "ab*cd", "a", "x.c", "docs", "docs\\*.*",
                                                         "docs\\*.c", "docs\\y.c"}));
}

// Of two entries differing only in case, the one named exactly is replaced.
TEST_F(Packing, ReplacesTheEntryNamedInItsOwnCase) {
    Archive a;
    uint64_t lower = a.AddData("lower"), upper = a.AddData("upper");
    a.directory.Root("", 2).File("a.txt", lower, 5, 5, 0).File("A.txt", upper, 5, 5, 0);
    Put("A.txt", Bytes(3, 'n'));
    Put("a.TXT", Bytes(3, 'm'));
    ASSERT_TRUE(fixture::WriteFile(path, a.Build()));
    ASSERT_EQ(Pack(NameList({"A.txt"})), 0);
    ReadBack r = Packed();
    EXPECT_EQ(r.paths(), (std::vector<std::string>{"A.txt", "a.txt"}));
    EXPECT_EQ(r.entries[1].data, (Bytes{'l', 'o', 'w', 'e', 'r'}));
    // No exact match: the first that matches ignoring case, as before.
    ASSERT_TRUE(fixture::WriteFile(path, a.Build()));
    ASSERT_EQ(Pack(NameList({"a.TXT"})), 0);
    r = Packed();
    EXPECT_EQ(r.paths(), (std::vector<std::string>{"a.TXT", "A.txt"}));
    EXPECT_EQ(r.entries[1].data, (Bytes{'u', 'p', 'p', 'e', 'r'}));
}

// A folder named again, with or without its separator, keeps what it holds;
// a file never takes its place.
TEST_F(Packing, AFolderNamedAgainKeepsWhatItHolds) {
    Bytes existing = Existing();
    Folder("docs");
    for (const char* name : {"docs", "docs\\", "docs/"}) {
        ASSERT_TRUE(fixture::WriteFile(path, existing));
        ASSERT_EQ(Pack(NameList({name})), 0) << name;
        ReadBack r = Packed();
        EXPECT_EQ(r.paths(), (std::vector<std::string>{"docs", "docs\\old.txt", "keep.bin"})) << name;
        EXPECT_EQ(r.entries[0].flags, NEW_DIR_FLAGS) << name;
        EXPECT_NE(r.entries[0].times.lastWrite, 0u) << name;
    }
    std::string other = dir / "other";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    ASSERT_TRUE(fixture::WriteFile(other + "/docs", Bytes(3, 'f')));
    ASSERT_TRUE(fixture::WriteFile(path, existing));
    EXPECT_EQ(Pack(NameList({"docs"}), nullptr, &other), E_ECREATE);
    EXPECT_EQ(Read(path), existing);
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"a.pak", "other", "src"}));
}

// A host packing files picked from a flat view or a search names "dir\\file"
// without "dir\\": the folders missing on a name's way are made, with the
// attributes and times of the folders srcPath holds, those of a sub-path
// that is not there with the time of the call. Nothing goes under a file.
TEST_F(Packing, FoldersMissingOnANamesWayAreMade) {
    Folder("dir");
    Put("dir/file", Bytes(4, 'f'));
    Folder("a");
    Folder("a/b");
    Folder("a/b/c");
    Put("a/b/c/file", Bytes(3, 'c'));
    Put("top", Bytes(2, 't'));
    const uint64_t second = 10000000;
    struct timespec when[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
    for (const char* folder : {"dir", "a", "a/b", "a/b/c"}) {
        ASSERT_EQ(utimensat(AT_FDCWD, (src + "/" + folder).c_str(), when, 0), 0);
        when[1].tv_sec += 1000;
    }
    ASSERT_EQ(chmod((src + "/a/b").c_str(), 0555), 0);
    const uint64_t disk = 116444736000000000ull + 1500000000ull * second;  // "dir", then 1000 s apart
    const uint64_t now = 0;  // the time of the call
    struct Folder {
        const char* path;
        uint32_t attributes;
        uint64_t lastWrite;
    };
    struct {
        const char* what;
        const char* subPath;
        std::string list;
        std::vector<std::string> paths;
        std::vector<Folder> folders;
    } cases[] = {
        {"a file without its folder", nullptr, NameList({"dir\\file"}), {"dir", "dir\\file"}, {{"dir", 0x10, disk}}},
        {"the folder named after its file", nullptr, NameList({"dir\\file", "dir\\"}), {"dir", "dir\\file"},
         {{"dir", 0x10, disk}}},
        {"the folder named first", nullptr, NameList({"dir\\", "dir\\file"}), {"dir", "dir\\file"},
         {{"dir", 0x10, disk}}},
        {"three folders", nullptr, NameList({"a\\b\\c\\file"}), {"a", "a\\b", "a\\b\\c", "a\\b\\c\\file"},
         {{"a", 0x10, disk + 1000 * second}, {"a\\b", 0x11, disk + 2000 * second}, {"a\\b\\c", 0x10, disk + 3000 * second}}},
        {"a sub-path not there", "x", NameList({"top"}), {"x", "x\\top"}, {{"x", 0x10, now}}},
        {"two levels of it", "x\\y", NameList({"top"}), {"x", "x\\y", "x\\y\\top"}, {{"x", 0x10, now}, {"x\\y", 0x10, now}}},
        {"both", "x", NameList({"dir\\file"}), {"x", "x\\dir", "x\\dir\\file"}, {{"x", 0x10, now}, {"x\\dir", 0x10, disk}}},
        {"a folder of the name that is not on disk", nullptr, NameList({"dir\\file", "gone\\"}), {}, {}},
    };
    for (bool adding : {false, true}) {
        for (auto& c : cases) {
            unlink(path.c_str());
            if (adding) {
                ASSERT_TRUE(fixture::WriteFile(path, Existing()));
            }
            uint64_t before = 116444736000000000ull + uint64_t(time(nullptr)) * second;
            int code = Pack(c.list, c.subPath);
            uint64_t after = 116444736000000000ull + uint64_t(time(nullptr)) * second;
            if (c.paths.empty()) {
                EXPECT_EQ(code, E_EOPEN) << c.what;
                continue;
            }
            ASSERT_EQ(code, 0) << c.what;
            ReadBack r = Packed();
            std::vector<std::string> paths = c.paths;
            if (adding) paths.insert(paths.end(), {"docs", "docs\\old.txt", "keep.bin"});
            EXPECT_EQ(r.paths(), paths) << c.what;
            for (const Folder& f : c.folders) {
                const ReadBackEntry* e = Find(r, f.path);
                ASSERT_NE(e, nullptr) << c.what << ": " << f.path;
                EXPECT_EQ(e->flags, NEW_DIR_FLAGS) << c.what << ": " << f.path;
                EXPECT_EQ(e->attributes, f.attributes) << c.what << ": " << f.path;
                if (f.lastWrite != now) {
                    EXPECT_EQ(e->times.lastWrite, f.lastWrite) << c.what << ": " << f.path;
                    continue;
                }
                EXPECT_GE(e->times.lastWrite, before) << c.what << ": " << f.path;
                EXPECT_LE(e->times.lastWrite, after) << c.what << ": " << f.path;
                EXPECT_EQ(e->times.creation, e->times.lastWrite) << c.what << ": " << f.path;
                EXPECT_EQ(e->times.lastAccess, e->times.lastWrite) << c.what << ": " << f.path;
            }
        }
    }
    chmod((src + "/a/b").c_str(), 0755);

    // Under a file nothing goes: the call is refused whole.
    const Bytes existing = Existing();
    for (auto& [subPath, list] : {std::pair<const char*, std::string>{nullptr, NameList({"top", "keep.bin\\top"})},
                                  {nullptr, NameList({"top", "top\\x"})},
                                  {"keep.bin", NameList({"top"})},
                                  {"keep.bin\\new", NameList({"top"})}}) {
        ASSERT_TRUE(fixture::WriteFile(path, existing));
        EXPECT_EQ(Pack(list, subPath), E_ECREATE) << list.c_str() + list.find('\0') + 1;
        EXPECT_EQ(Read(path), existing);
        EXPECT_EQ(FolderNames(dir.path()), Left(true));
    }
}

TEST_P(PackingWith, AnyFailedWriteOrCancelLeavesEverythingAsItWas) {
    Folder("d");
    Put("d/big", Noise(CHUNK_SIZE + 5, 9));
    Put("small", Bytes(100, 's'));
    Folder("docs");
    Put("docs/old.txt", Bytes(7, 'o'));
    std::string list = NameList({"d\\", "d\\big", "small", "docs\\old.txt"});
    Bytes existing = Existing(true);
    for (bool adding : {true, false}) {
        auto setup = [&] {
            unlink(path.c_str());
            if (adding) {
                ASSERT_TRUE(fixture::WriteFile(path, existing));
            }
        };
        auto check = [&] {
            EXPECT_EQ(FolderNames(dir.path()), Left(adding));
            if (adding) {
                EXPECT_EQ(Read(path), existing);
            }
        };
        setup();
        ASSERT_EQ(Pack(list), 0);
        // Reading a source may move its access time; the rest stays the same.
        std::vector<std::string> expected = Packed().paths();
        long points = modtest::SweepWriteFaults(setup, [&] { return Pack(list); }, [&](long) { check(); });
        EXPECT_GE(points, 6);
        EXPECT_EQ(Packed().paths(), expected);
        int calls = modtest::SweepCancels(setup, [&] { return Pack(list); }, [&](int) { check(); });
        // Retained: keep.bin, big.bin in three pieces; added: d/big in two,
        // small, and docs/old.txt, its folder made where the archive has none.
        EXPECT_EQ(calls, adding ? 8 : 4);
        RecordProperty(adding ? "adding_write_points" : "new_write_points", int(points));
    }
}

// A process killed at any moment leaves at the archive's path the old archive
// or the complete new one; where there was none, nothing or the complete one.
TEST_P(PackingWith, AKilledProcessLeavesTheOldArchiveOrTheNew) {
    Folder("d");
    Put("d/big", Noise(16 * CHUNK_SIZE, 5));
    Put("small", Bytes(100, 's'));
    Put("keep.bin", Bytes(9, 'k'));
    std::string list = NameList({"d\\", "d\\big", "small", "keep.bin"});
    Bytes existing = Existing(true);
    for (bool adding : {true, false}) {
        auto setup = [&] {
            for (const std::string& name : FolderNames(dir.path()))
                if (name != "src") unlink((dir / name).c_str());
            if (adding) {
                ASSERT_TRUE(fixture::WriteFile(path, existing));
            }
        };
        setup();
        ASSERT_EQ(Pack(list), 0);
        // Times aside, which reading a source may move: the entries and their data.
        ReadBack complete = Packed();
        auto isComplete = [&](const Bytes& now) {
            ReadBack r = ReadArchiveBack(now);
            if (!r.error.empty() || r.entries.size() != complete.entries.size()) return false;
            for (size_t i = 0; i < r.entries.size(); ++i)
                if (r.entries[i].path != complete.entries[i].path || r.entries[i].data != complete.entries[i].data)
                    return false;
            return true;
        };
        int killed = modtest::SweepKills(setup, [&] { return Pack(list); }, adding ? 5 : 3, [&](int n) {
            Bytes now;
            bool there = fixture::ReadFile(path, &now);
            bool old = adding ? there && now == existing : !there;
            EXPECT_TRUE(old || (there && isComplete(now))) << "killed at call " << n;
            EXPECT_TRUE(!n || old) << "killed at call " << n;
        });
        EXPECT_GE(killed, 5);
    }
}

// However many workers compress, the archive and the progress calls are the
// ones the calling thread alone gives: sizes around a chunk, an empty file, a
// large file ahead of small ones that are done first, a name given twice.
TEST_F(Packing, WorkersChangeNeitherTheArchiveNorTheProgressCalls) {
    Folder("d");
    Put("first", Noise(3 * CHUNK_SIZE + 7, 1));
    Put("empty", {});
    Put("d/chunk", fixture::Text(CHUNK_SIZE));
    Put("d/chunk1", Noise(CHUNK_SIZE + 1, 2));
    for (int i = 0; i < 12; ++i) Put("s" + std::to_string(i), fixture::Text(size_t(100 + 977 * i)));
    Put("last", Bytes(5 * CHUNK_SIZE, 'z'));
    std::vector<std::string> names = {"first", "empty", "d\\", "d\\chunk", "d\\chunk1"};
    for (int i = 0; i < 12; ++i) names.push_back("s" + std::to_string(i));
    names.insert(names.end(), {"s3", "last"});
    std::string list;
    for (auto& n : names) list += n + '\0';
    list += '\0';

    struct Run {
        Bytes archive;
        std::vector<Call> calls;
    };
    auto pack = [&](int n) {
        modtest::Workers workers(n);
        Progress progress;
        unlink(path.c_str());
        EXPECT_EQ(Pack(list), 0) << n << " workers";
        return Run{Read(path), Progress::calls()};
    };
    pack(1);  // reading a source may move its access time once
    Run alone = pack(1);
    ReadBack r = Packed();
    ASSERT_EQ(r.entries.size(), 19u);
    for (auto& e : r.entries) {
        if (e.flags & ENTRY_DIRECTORY) continue;
        std::string disk = e.path;
        std::replace(disk.begin(), disk.end(), '\\', '/');
        EXPECT_EQ(Inflate(e.data, e.unpackedSize), Read(src + "/" + disk)) << e.path;
    }
    EXPECT_EQ(alone.calls.size(), 4 + 1 + 2 + 2 + 13 + 6u);
    for (int n : {2, 3, 8}) {
        Run run = pack(n);
        EXPECT_TRUE(run.archive == alone.archive) << n << " workers";
        EXPECT_EQ(run.calls, alone.calls) << n << " workers";
    }
}

// A worker's source failing, or a cancel while workers read ahead: the call
// ends with the archive as it was, and none of its threads outlives it.
TEST_F(Packing, AFailureOrCancelAmongWorkersLeavesNothingBehind) {
    Put("big", Noise(6 * CHUNK_SIZE, 3));
    Put("next", Noise(4 * CHUNK_SIZE, 4));
    for (int i = 0; i < 8; ++i) Put("s" + std::to_string(i), fixture::Text(3000));
    // Reading this process's memory at 0 fails, as a bad disk does.
    ASSERT_EQ(symlink("/proc/self", (src + "/proc").c_str()), 0);
    std::string many = NameList({"big", "next", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"});
    std::string unreadable = NameList({"big", "next", "s0", "proc\\", "proc\\mem", "s1"});
    Bytes existing = Existing(true);
    static int baseline, busiest;
    baseline = modtest::ThreadsRunning();
    struct {
        const char* what;
        const std::string* list;
        int cancelAt;  // 0: none
        int code;
    } cases[] = {
        {"a source that cannot be read", &unreadable, 0, E_EREAD},
        {"a cancel in the first file", &many, 5, E_EABORTED},
        {"a cancel in a later one", &many, 10, E_EABORTED},
    };
    for (int n : {1, 3}) {
        modtest::Workers workers(n);
        for (auto& c : cases) {
            for (bool adding : {true, false}) {
                unlink(path.c_str());
                if (adding) {
                    ASSERT_TRUE(fixture::WriteFile(path, existing));
                }
                busiest = 0;
                static int cancelAt, calls;
                // Copying the retained entries makes five calls first.
                cancelAt = c.cancelAt && adding ? c.cancelAt + 5 : c.cancelAt;
                calls = 0;
                ThreadCallbacks().narrow = [](char*, int) {
                    busiest = std::max(busiest, modtest::ThreadsRunning());
                    return ++calls == cancelAt ? 0 : 1;
                };
                EXPECT_EQ(Pack(*c.list), c.code) << c.what << ", " << n << " workers";
                ThreadCallbacks().narrow = nullptr;
                EXPECT_EQ(modtest::ThreadsRunning(), baseline) << c.what << ", " << n << " workers";
                // The calling thread is one of the n.
                EXPECT_EQ(busiest, baseline + n - 1) << c.what;
                EXPECT_EQ(FolderNames(dir.path()), Left(adding)) << c.what;
                if (adding) {
                    EXPECT_EQ(Read(path), existing) << c.what << ", " << n << " workers";
                }
            }
        }
    }
}
