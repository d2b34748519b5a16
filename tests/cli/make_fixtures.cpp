// Writes the archives the pak tests run on into the folder given, using the
// byte-by-byte builder. zlib data are made of stored deflate blocks, so the
// bytes (and so the listed sizes) are the same with any zlib.
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/archive_builder.h"

using fixture::Archive;
using fixture::Bytes;
using fixture::Times;

namespace {

// One zlib stream (RFC 1950) holding data in stored deflate blocks.
Bytes Zlib(const std::string& data) {
    Bytes out = {0x78, 0x01};
    size_t at = 0;
    do {
        size_t n = std::min<size_t>(data.size() - at, 65535);
        out.push_back(at + n == data.size() ? 1 : 0);
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(~n));
        out.push_back(uint8_t(~n >> 8));
        out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + n));
        at += n;
    } while (at < data.size());
    uint32_t a = 1, b = 0;
    for (unsigned char c : data) a = (a + c) % 65521, b = (b + a) % 65521;
    uint32_t adler = b << 16 | a;
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(adler >> s));
    return out;
}

Times At(int64_t unixSeconds) {
    uint64_t t = fixture::TicksFromUnix(unixSeconds);
    return {t, t, t};
}

const Times kFileTime = At(1686839407);  // 2023-06-15 14:30:07
const Times kDirTime = At(1612325106);   // 2021-02-03 04:05:06

// A zlib file entry with its data.
void ZlibFile(Archive& a, const std::string& name, const std::string& content, uint32_t attributes = 0x820) {
    Bytes z = Zlib(content);
    uint64_t at = a.AddData(z);
    a.directory.File(name, at, uint32_t(z.size()), uint32_t(content.size()), 2, kFileTime, attributes);
}

bool Write(const std::string& dir, const char* name, const Bytes& bytes) {
    if (fixture::WriteFile(dir + "/" + name, bytes)) return true;
    fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name);
    return false;
}

// Folders, zlib and stored files, and each attribute letter.
Bytes Basic() {
    Archive a;
    a.directory.Root("", 3);
    a.directory.Dir("data", 2, kDirTime, 0x10);
    ZlibFile(a, "a.txt", "hello\n");
    a.directory.Dir("sub", 1, kDirTime, 0x12);
    std::string stored(300, 'x');
    a.directory.File("b.bin", a.AddData(stored), 300, 300, 0, kFileTime, 0x25);
    ZlibFile(a, "readme.txt", "read me\n", 0x20);
    a.directory.Dir("empty", 0, kDirTime, 0x10);
    return a.Build();
}

Bytes Empty() {
    Archive a;
    a.directory.Root("", 0);
    return a.Build();
}

// Files at the top, each name with its content.
Bytes Flat(const std::vector<std::pair<std::string, std::string>>& files) {
    Archive a;
    a.directory.Root("", uint32_t(files.size()));
    for (const auto& f : files) ZlibFile(a, f.first, f.second);
    return a.Build();
}

// Names with bytes outside ASCII, a quote, and characters the plugin masks.
Bytes Names() {
    return Flat({{"caf\xe9.txt", "x"}, {"\xc3\xa9t\xc3\xa9.txt", "x"}, {"q\"uote\\back", "x"}, {"tab\tname", "x"}});
}

// The root asks for three entries; the file ends inside the second record.
Bytes CutShort() {
    Archive a;
    a.directory.Root("", 3);
    ZlibFile(a, "one.txt", "1");
    ZlibFile(a, "two.txt", "2");
    Bytes b = a.Build();
    b.erase(b.end() - 20, b.end());
    return b;
}

// Files at the top, then one folder of files; every file holds content.
Bytes FilesAndFolder(const std::vector<std::string>& files, const std::string& folder,
                     const std::vector<std::string>& inside, const std::string& content) {
    Archive a;
    a.directory.Root("", uint32_t(files.size() + 1));
    for (const std::string& name : files) ZlibFile(a, name, content);
    a.directory.Dir(folder, uint32_t(inside.size()), kDirTime, 0x10);
    for (const std::string& name : inside) ZlibFile(a, name, content);
    return a.Build();
}

// Names that try to leave the extraction folder, and a folder "link" that a
// test replaces with a symbolic link before extracting.
Bytes Hostile() {
    return FilesAndFolder({"..", ".", "../../escape.txt", "/abs.txt", "C:drive.txt", "ctl\x01.txt"}, "link",
                          {"victim.txt"}, "evil");
}

// A good entry, a corrupt one (wrong check value), another good one.
Bytes Corrupt() {
    Archive a;
    a.directory.Root("", 3);
    ZlibFile(a, "good1.txt", "good one\n");
    Bytes bad = Zlib("bad data\n");
    bad.back() ^= 0xff;
    a.directory.File("bad.txt", a.AddData(bad), uint32_t(bad.size()), 9, 2, kFileTime, 0x820);
    ZlibFile(a, "good2.txt", "good two\n");
    return a.Build();
}

// Ten files, for cancelling at a chosen progress call.
Bytes Many() {
    Archive a;
    a.directory.Root("", 10);
    for (int i = 1; i <= 10; ++i) {
        char name[16];
        snprintf(name, sizeof name, "f%02d.txt", i);
        ZlibFile(a, name, std::string(100000, char('a' + i)));
    }
    return a.Build();
}

// Entries an attacker prepares the destination for: a hard link, a FIFO and
// links at their names, a folder swapped while it is in use.
Bytes Victim() {
    return FilesAndFolder({"hard.txt", "fifo.txt", "link.txt", "race.txt"}, "dir", {"f1.txt", "f2.txt"},
                          "from the archive\n");
}

// Entries that report one path: "a:b" is shown as "a_b"; two paths that
// differ only past the 259 characters a path is reported with.
Bytes Clash() {
    Archive a;
    a.directory.Root("", 4);
    ZlibFile(a, "a:b", "first\n");
    ZlibFile(a, "a_b", "second\n");
    // 302 characters: whole, since the listing reports up to 1023
    a.directory.Dir("long" + std::string(150, 'd'), 2, kDirTime, 0x10);
    ZlibFile(a, std::string(150, 'f') + "1", "long one\n");
    ZlibFile(a, std::string(150, 'f') + "2", "long two\n");
    // 1045 characters, the first 1023 alike: both cut to one path
    for (char c : {'1', '2', '3', '4', '5'}) a.directory.Dir("deep" + std::string(196, c), c == '5' ? 2 : 1, kDirTime);
    ZlibFile(a, std::string(40, 'g') + "1", "deep one\n");
    ZlibFile(a, std::string(40, 'g') + "2", "deep two\n");
    return a.Build();
}

// One stored entry of several 128 KiB pieces.
Bytes Large() {
    Archive a;
    a.directory.Root("", 1);
    std::string data(600000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + (i * 7919 % 26));
    a.directory.File("big.bin", a.AddData(data), uint32_t(data.size()), uint32_t(data.size()), 0, kFileTime, 0x20);
    return a.Build();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_fixtures DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    bool ok = Write(dir, "basic.pak", Basic()) && Write(dir, "names.pak", Names()) &&
              Write(dir, "empty.pak", Empty()) &&
              Write(dir, "cut.pak", CutShort()) && Write(dir, "hostile.pak", Hostile()) &&
              Write(dir, "corrupt.pak", Corrupt()) && Write(dir, "many.pak", Many()) &&
              Write(dir, "victim.pak", Victim()) && Write(dir, "clash.pak", Clash()) &&
              // an entry named as the archive is meant to be called, after another one
              Write(dir, "self.pak", Flat({{"other.txt", "other\n"}, {"self.pak", "overwrites the archive\n"}})) &&
              // names that differ only in case, the lower one first
              Write(dir, "twins.pak", Flat({{"a.txt", "lower\n"}, {"A.txt", "upper\n"}})) &&
              // names Windows maps to devices or changes; each holds its own name
              Write(dir, "devices.pak", Flat({{"CON", "CON\n"}, {"nul.txt", "nul.txt\n"}, {"COM1", "COM1\n"},
                                               {"aux", "aux\n"}, {"file.", "file.\n"}, {"file", "file\n"}})) &&
              // a folder whose stored name is not the one listed
              Write(dir, "colon.pak", FilesAndFolder({}, "a:b", {"inside.txt"}, "inside\n")) &&
              // two entries listed alike: "CON" is listed as "_CON"; a folder listed otherwise
              Write(dir, "stored.pak", FilesAndFolder({"CON", "_CON", "keep.txt"}, "ab:cd", {"in.txt"}, "x\n")) &&
              Write(dir, "large.pak", Large()) &&
              Write(dir, "not-an-archive.bin", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0});
    return ok ? 0 : 1;
}
