// The wide functions as a Linux host with Unicode support drives them: names
// and folders in Cyrillic and CJK, paths of hundreds of characters, the
// listing through ReadHeaderExW, and archives that are byte for byte those
// the narrow functions write.
#include <string.h>

#include <filesystem>

#include "tests/abi/harness.h"
#include "tests/linux_host/linux_host.h"
#include "tests/support/payloads.h"

using namespace abi;
using namespace linux_host;
using fixture::Archive;
using fixture::Bytes;

namespace {

const std::string kBeetle = "\xd0\x96\xd1\x83\xd0\xba";  // Жук
const std::string kKanji = "\xe6\xbc\xa2\xe5\xad\x97";   // 漢字

// A folder below base whose path grows past length characters, made of
// components of 50.
std::string DeepFolder(const std::string& base, size_t length) {
    std::string path = base;
    CHECK(MakeDir(base));
    for (int k = 0; path.size() < length; ++k) {
        path += "/" + std::to_string(k) + "-" + kBeetle + "-" + std::string(50 - 4 - kBeetle.size(), 'd');
        CHECK(MakeDir(path));
    }
    return path;
}

std::vector<std::string> Names(const std::string& archive, Calls calls) {
    std::vector<std::string> names;
    for (const Row& r : Browse(archive, calls)) names.push_back(r.name);
    return names;
}

}  // namespace

ABI_TEST(wide_names_and_long_paths_pack_list_extract_and_delete) {
    TempDir dir;
    std::string src = DeepFolder(dir / kKanji, 400);
    const Bytes first = fixture::Text(3000), second = fixture::Noise(500, 4);
    CHECK(MakeDir(src + "/" + kBeetle));
    CHECK(fixture::WriteFile(src + "/" + kBeetle + "/" + kKanji + ".txt", first));
    CHECK(fixture::WriteFile(src + "/b\xc3\xa9" "b\xc3\xa9.bin", second));
    std::string archive = DeepFolder(dir / kBeetle, 300) + "/" + kBeetle + ".pak";
    const std::string inner = kBeetle + "/" + kKanji + ".txt";
    CHECK_EQ(CopyIn(archive, nullptr, src + "/", {(kBeetle + "/").c_str(), inner.c_str(), "b\xc3\xa9" "b\xc3\xa9.bin"}),
             0);
    for (const ProgressCall& call : ProgressCalls()) CHECK(call.wide);
    CHECK(!ProgressCalls().empty() && ProgressCalls()[0].name == kKanji + ".txt");
    CHECK(CanHandleFile(archive) == 1);

    CHECK(Names(archive, Calls::Wide) == (std::vector<std::string>{"b\xc3\xa9" "b\xc3\xa9.bin", kBeetle, inner}));
    std::string out = DeepFolder(dir / "out", 700);
    CHECK_EQ(Extract(archive, out), 0);
    CHECK(Contents(out + "/" + inner) == first);
    CHECK(Contents(out + "/b\xc3\xa9" "b\xc3\xa9.bin") == second);

    CHECK_EQ(DeleteFrom(archive, {(kBeetle + "/*.*").c_str()}), 0);
    CHECK(Names(archive, Calls::Wide) == std::vector<std::string>{"b\xc3\xa9" "b\xc3\xa9.bin"});
    CHECK(FolderNames(archive.substr(0, archive.rfind('/'))) == std::vector<std::string>{kBeetle + ".pak"});
}

// Names inside the archive are UTF-8 on Linux whichever functions wrote them.
ABI_TEST(narrow_and_wide_write_the_same_archive) {
    TempDir dir;
    std::string src = dir / kKanji;
    CHECK(MakeDir(src) && MakeDir(src + "/" + kBeetle));
    CHECK(fixture::WriteFile(src + "/" + kBeetle + "/a.txt", fixture::Text(2000)));
    CHECK(fixture::WriteFile(src + "/" + kKanji, Bytes(7, 'k')));
    const std::string a = kBeetle + "/a.txt", folder = kBeetle + "/";
    Bytes written[2];
    for (Calls calls : kBoth) {
        // Reading a file moves its last-access time: the same times each round.
        SetUnixTime(src + "/" + kBeetle + "/a.txt", 1600000000);
        SetUnixTime(src + "/" + kKanji, 1600000100);
        SetUnixTime(src + "/" + kBeetle, 1500000000);
        std::string archive = dir / (std::string(Shown(calls)) + ".pak");
        CHECK_EQ(CopyIn(archive, nullptr, src + "/", {folder.c_str(), a.c_str(), kKanji.c_str()}, calls), 0);
        written[calls == Calls::Wide] = Contents(archive);
    }
    CHECK(!written[0].empty() && written[0] == written[1]);
}

// ReadHeaderExW reports whole paths where ReadHeader cuts them at 259
// characters: two entries that agree on their first 259 stay apart.
ABI_TEST(read_header_ex_w_lists_600_character_paths) {
    TempDir dir;
    std::string path = dir / "deep.pak";
    const std::string folder(240, 'f'), a = std::string(30, 'x') + "-a", b = std::string(30, 'x') + "-b";
    std::vector<std::string> chain;
    for (char c : {'1', '2', '3', '4'}) chain.push_back(std::string(140, c));  // 4 x 141 = 564
    Archive arc;
    uint64_t d = arc.AddData("deep");
    arc.directory.Root("", 2).Dir(folder, 2).File(a, d, 4, 4, 0).File(b, d, 4, 4, 0).Dir(chain[0], 1);
    for (size_t k = 1; k < chain.size(); ++k) arc.directory.Dir(chain[k], 1);
    const std::string last = "deep-" + std::string(31, 'e');
    arc.directory.File(last, d, 4, 4, 0);
    CHECK(fixture::WriteFile(path, arc.Build()));

    std::string deep;
    for (const std::string& c : chain) deep += c + "/";
    deep += last;
    std::vector<std::string> wide = Names(path, Calls::Wide);
    CHECK(wide.size() == 8 && wide[1] == folder + "/" + a && wide[2] == folder + "/" + b && wide[7] == deep);
    CHECK_EQ(deep.size(), size_t(600));
    std::vector<std::string> narrow = Names(path, Calls::Narrow);
    CHECK(narrow.size() == 8 && narrow[1].size() == 259 && narrow[1] == narrow[2]);

    std::string out = dir / "out";
    CHECK(MakeDir(out));
    CHECK_EQ(Extract(path, out), 0);
    CHECK(Contents(out + "/" + folder + "/" + a) == (Bytes{'d', 'e', 'e', 'p'}));
    CHECK(Contents(out + "/" + folder + "/" + b) == (Bytes{'d', 'e', 'e', 'p'}));
    CHECK(Contents(out + "/" + deep) == (Bytes{'d', 'e', 'e', 'p'}));
}

// Of the packed ReadHeaderExW block only FileName, the sizes (the high halves
// 0), FileTime and FileAttr are written; every other byte is the host's.
ABI_TEST(read_header_ex_w_writes_only_its_fields) {
    TempDir dir;
    std::string path = dir / "a.pak";
    Archive a;
    a.directory.Root("", 1).File(kBeetle, 48, 0, 0, 0);
    CHECK(fixture::WriteFile(path, a.Build()));
    WcxHandle h = Open(path);
    CHECK(h != nullptr);
    if (!h) return;
    static unsigned char block[sizeof(HeaderBlockW)];
    memset(block, 0xA5, sizeof block);
    CHECK_EQ(wcx.ReadHeaderExW(h, reinterpret_cast<tHeaderDataExW*>(block)), 0);
    wcx.CloseArchive(h);
    CHECK(OnlySpansWritten(block, sizeof block, 0xA5,
                           {{offsetof(HeaderBlockW, FileName), 8},  // three units and the NUL
                            {offsetof(HeaderBlockW, PackSize), 16},  // the sizes and their high halves
                            {offsetof(HeaderBlockW, FileTime), 4},
                            {offsetof(HeaderBlockW, FileAttr), 4}}));
    const unsigned char name[] = {0x16, 0x04, 0x43, 0x04, 0x3a, 0x04, 0, 0};  // Жук, little-endian units
    CHECK(memcmp(block + offsetof(HeaderBlockW, FileName), name, sizeof name) == 0);
    unsigned high[2];
    memcpy(high, block + offsetof(HeaderBlockW, PackSizeHigh), 4);
    memcpy(high + 1, block + offsetof(HeaderBlockW, UnpSizeHigh), 4);
    CHECK(high[0] == 0 && high[1] == 0);
}
