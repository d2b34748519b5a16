// Writes the archives the pak tests run on into the folder given, using the
// byte-by-byte builder. zlib data are made of stored deflate blocks, so the
// bytes (and so the listed sizes) are the same with any zlib.
#include <stdio.h>

#include <string>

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

// Names with bytes outside ASCII, a quote, and characters the plugin masks.
Bytes Names() {
    Archive a;
    a.directory.Root("", 4);
    for (const char* name : {"caf\xe9.txt", "\xc3\xa9t\xc3\xa9.txt", "q\"uote\\back", "tab\tname"})
        ZlibFile(a, name, "x");
    return a.Build();
}

// The root asks for three entries; the file ends inside the second record.
Bytes CutShort() {
    Archive a;
    a.directory.Root("", 3);
    ZlibFile(a, "one.txt", "1");
    ZlibFile(a, "two.txt", "2");
    Bytes b = a.Build();
    b.resize(b.size() - 20);
    return b;
}

// Names that try to leave the extraction folder, and a folder "link" that a
// test replaces with a symbolic link before extracting.
Bytes Hostile() {
    Archive a;
    a.directory.Root("", 7);
    for (const char* name : {"..", ".", "../../escape.txt", "/abs.txt", "C:drive.txt", "ctl\x01.txt"})
        ZlibFile(a, name, "evil");
    a.directory.Dir("link", 1, kDirTime, 0x10);
    ZlibFile(a, "victim.txt", "evil");
    return a.Build();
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
              Write(dir, "not-an-archive.bin", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0});
    return ok ? 0 : 1;
}
