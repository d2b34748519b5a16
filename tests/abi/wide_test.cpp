// The wide functions, ReadHeaderEx and background work, driven as a host
// does: folders and names no ANSI code page holds, long paths, the archive
// bytes the narrow functions write, and three operations at once.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/abi/harness.h"
#include "tests/abi/host.h"
#include "tests/support/payloads.h"

using namespace abi;
using fixture::Bytes;
using U = std::u16string;

namespace {

WCHAR* W(const U& s) { return reinterpret_cast<WCHAR*>(const_cast<char16_t*>(s.c_str())); }

// The test's own widening of the ASCII paths the scratch folders have.
U Widen(const std::string& s) {
    U out;
    for (char c : s) {
        CHECK((unsigned char)c < 0x80);
        out += char16_t(c);
    }
    return out;
}

// A list of names as the wide functions take it.
U WideList(std::initializer_list<U> names) {
    U out;
    for (const U& n : names) out += n + u'\0';
    return out + u'\0';
}

#if defined(_WIN32)
std::wstring Native(const U& path) {
    std::wstring p(path.begin(), path.end());
    for (auto& c : p)
        if (c == L'/') c = L'\\';
    return p.size() >= 240 ? L"\\\\?\\" + p : p;
}
bool MakeDirW(const U& path) { return CreateDirectoryW(Native(path).c_str(), nullptr); }
FILE* OpenW(const U& path, const char* mode) {
    return _wfopen(Native(path).c_str(), mode[0] == 'r' ? L"rb" : L"wb");
}
#else
// UTF-8 of the basic plane, enough for the names used here.
std::string Native(const U& path) {
    std::string out;
    for (char16_t c : path) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}
bool MakeDirW(const U& path) { return mkdir(Native(path).c_str(), 0755) == 0; }
FILE* OpenW(const U& path, const char* mode) { return fopen(Native(path).c_str(), mode); }
#endif

bool WriteW(const U& path, const Bytes& bytes) {
    FILE* f = OpenW(path, "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

Bytes ReadW(const U& path) {
    Bytes out;
    FILE* f = OpenW(path, "rb");
    if (!f) return out;
    unsigned char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

// A path in the form the narrow functions take, when that form holds it:
// Windows-1252 (whose upper half from 0xA0 is Latin-1's), UTF-8 elsewhere.
bool Narrow(const U& path, std::string* out) {
#if defined(_WIN32)
    out->clear();
    for (char16_t c : path) {
        if (c >= 0x100 || (c >= 0x80 && c < 0xA0)) return false;
        *out += char(c);
    }
    return true;
#else
    *out = Native(path);
    return true;
#endif
}

char* C(const std::string& s) { return const_cast<char*>(s.c_str()); }

// Opens for extraction through the narrow or the wide function.
template <class Data, class Fn, class Name>
WcxHandle OpenToExtract(Fn open, Name* name) {
    Data data = {};
    data.ArcName = name;
    data.OpenMode = PK_OM_EXTRACT;
    WcxHandle h = open(&data);
    CHECK(h != nullptr);
    return h;
}

// "é" as the archive stores it: in the ANSI code page (1252) on Windows,
// UTF-8 elsewhere.
#if defined(_WIN32)
const std::string kCafe = "caf\xE9.txt";
#else
const std::string kCafe = "caf\xC3\xA9.txt";
#endif

struct Listed {
    U name;
    int attributes;
};

// Lists through OpenArchiveW and ReadHeaderExW, separators shown as "\".
std::vector<Listed> ListW(const U& archive) {
    std::vector<Listed> out;
    tOpenArchiveDataW open = {};
    open.ArcName = W(archive);
    open.OpenMode = PK_OM_LIST;
    WcxHandle h = wcx.OpenArchiveW(&open);
    CHECK(h != nullptr);
    if (!h) return out;
    static tHeaderDataExW data;
    while (wcx.ReadHeaderExW(h, &data) == 0) {
        U name;
        for (const char16_t* c = reinterpret_cast<const char16_t*>(data.FileName); *c; ++c) name += *c == u'/' ? u'\\' : *c;
        out.push_back({name, data.FileAttr});
        CHECK_EQ(wcx.ProcessFileW(h, PK_SKIP, nullptr, nullptr), 0);
    }
    wcx.CloseArchive(h);
    return out;
}

bool ListedHas(const std::vector<Listed>& list, const U& name) {
    for (const Listed& l : list)
        if (l.name == name) return true;
    return false;
}

// A folder below base named first, then runs of "d" until its path has at
// least length characters; made on disk.
U DeepFolder(const U& base, const U& first, size_t length) {
    U path = base + u"/" + first;
    CHECK(MakeDirW(path));
    while (path.size() < length) {
        path += u'/';
        path.append(std::min<size_t>(100, std::max<size_t>(length - path.size(), 1)), u'd');
        CHECK(MakeDirW(path));
    }
    return path;
}

}  // namespace

ABI_TEST(wide_functions_take_any_folder_and_long_paths) {
    CHECK(wcx.OpenArchiveW && wcx.ReadHeaderExW && wcx.ProcessFileW && wcx.PackFilesW && wcx.DeleteFilesW &&
          wcx.CanYouHandleThisFileW);
    if (!wcx.PackFilesW) return;
    TempDir dir;
    const U base = Widen(dir.path());
    const Bytes alpha = {'a', 'l', 'p', 'h', 'a'}, cafe = fixture::Noise(3000, 7), b = fixture::Noise(300000, 8);
    struct Case {
        U folder;
        size_t length;  // of the folder's path, at least
    } cases[] = {{u"Папка 文件夹", 0}, {u"Жук", 320}, {u"数据", 600}, {u"ок", 960}};
    for (const Case& c : cases) {
        U deep = DeepFolder(base, c.folder, c.length);
        U src = deep + u"/источник", out = deep + u"/выход 出力", archive = deep + u"/архив 档案.pak";
        CHECK(MakeDirW(src) && MakeDirW(src + u"/docs") && MakeDirW(out) && MakeDirW(out + u"/docs"));
        CHECK(WriteW(src + u"/a.txt", alpha) && WriteW(src + u"/café.txt", cafe) && WriteW(src + u"/docs/b.bin", b));

        U list = WideList({u"a.txt", u"café.txt", u"docs\\", u"docs\\b.bin"});
        CHECK_EQ(wcx.PackFilesW(W(archive), nullptr, W(src), W(list), 0), 0);
        CHECK_EQ(wcx.CanYouHandleThisFileW(W(archive)), 1);

        WcxHandle h = OpenToExtract<tOpenArchiveDataW>(wcx.OpenArchiveW, W(archive));
        if (!h) continue;
        std::vector<U> names;
        tHeaderDataExW data;
        while (wcx.ReadHeaderExW(h, &data) == 0) {
            U name(reinterpret_cast<const char16_t*>(data.FileName));
            names.push_back(name);
            bool folder = name == u"docs";
            U dest = out + u"/" + name;
            CHECK_EQ(wcx.ProcessFileW(h, folder ? PK_SKIP : PK_EXTRACT, nullptr, W(dest)), 0);
        }
        wcx.CloseArchive(h);
        CHECK(names.size() == 4);
        CHECK(ReadW(out + u"/a.txt") == alpha);
        CHECK(ReadW(out + u"/café.txt") == cafe);
        CHECK(ReadW(out + u"/docs/b.bin") == b);

        CHECK_EQ(wcx.DeleteFilesW(W(archive), W(WideList({u"CAFÉ.txt", u"A.TXT"}))), 0);
        std::vector<Listed> left = ListW(archive);
        // A to Z fold, É does not: only a.txt goes.
        CHECK(left.size() == 3 && !ListedHas(left, u"a.txt") && ListedHas(left, u"café.txt"));
    }
}

// A name of 1023 characters packs from a source folder of hundreds more: its
// source path is far beyond MAX_PATH and the interface's 1024.
ABI_TEST(a_name_of_1023_units_packs_from_a_deep_source_folder) {
    TempDir dir;
    const U base = Widen(dir.path());
    U src = DeepFolder(base, u"s", 400), name, disk = src;
    for (int i = 0; i < 8; ++i) {
        name += U(120, u'\u00E9') + u"\\";
        disk += u"/" + U(120, u'\u00E9');
        CHECK(MakeDirW(disk));
    }
    name += U(55, u'\u00E9');
    CHECK_EQ(name.size(), size_t(1023));
    CHECK(WriteW(disk + u"/" + U(55, u'\u00E9'), {'d', 'e', 'e', 'p'}));
    U archive = base + u"/deep.pak";
    CHECK_EQ(wcx.PackFilesW(W(archive), nullptr, W(src), W(WideList({name})), 0), 0);
    std::vector<Listed> listed = ListW(archive);
    CHECK(listed.size() == 9 && listed.back().name == name);
}

// The narrow functions in every folder the code page can name, long paths
// too: the same archive as the wide ones write, and the same extraction.
ABI_TEST(narrow_functions_where_the_code_page_names_the_folder) {
    TempDir dir;
    const U base = Widen(dir.path());
    const Bytes cafe = fixture::Noise(140000, 5);
    struct Case {
        U folder;
        size_t length;
    } cases[] = {{u"Dossier été", 0}, {u"Ünïcödé", 700}, {u"Папка 文件夹", 400}};
    for (const Case& c : cases) {
        std::string narrow;
        if (!Narrow(base + u"/" + c.folder, &narrow)) continue;
        U deep = DeepFolder(base, c.folder, c.length);
        U src = deep + u"/src é", out = deep + u"/out", warm = deep + u"/warm.pak", archW = deep + u"/w.pak";
        CHECK(MakeDirW(src) && MakeDirW(out) && WriteW(src + u"/a.txt", {'a'}) && WriteW(src + u"/café.txt", cafe));
        std::string srcN, outN, archN;
        CHECK(Narrow(src, &srcN) && Narrow(out, &outN) && Narrow(deep + u"/a.pak", &archN));
        // A first read may set the sources' access times, which the archive keeps.
        U list = WideList({u"a.txt", u"café.txt"});
        CHECK_EQ(wcx.PackFilesW(W(warm), nullptr, W(src), W(list), 0), 0);
        CHECK_EQ(wcx.PackFilesW(W(archW), nullptr, W(src), W(list), 0), 0);
        std::string listN = std::string("a.txt") + '\0' + kCafe + '\0' + '\0';
        CHECK_EQ(wcx.PackFiles(C(archN), nullptr, C(srcN), &listN[0], 0), 0);
        CHECK(!ReadW(archW).empty() && ReadW(deep + u"/a.pak") == ReadW(archW));
        CHECK_EQ(wcx.CanYouHandleThisFile(C(archN)), 1);

        WcxHandle h = OpenToExtract<tOpenArchiveData>(wcx.OpenArchive, C(archN));
        if (!h) continue;
        std::vector<std::string> names;
        static tHeaderDataEx data;
        while (wcx.ReadHeaderEx(h, &data) == 0) {
            names.push_back(data.FileName);
            CHECK_EQ(wcx.ProcessFile(h, PK_EXTRACT, C(outN), data.FileName), 0);
        }
        wcx.CloseArchive(h);
        CHECK(names == (std::vector<std::string>{kCafe, "a.txt"}));
        CHECK(ReadW(out + u"/café.txt") == cafe && ReadW(out + u"/a.txt") == Bytes{'a'});
        std::string gone = std::string("A.TXT") + '\0' + '\0';
        CHECK_EQ(wcx.DeleteFiles(C(archN), &gone[0]), 0);
        CHECK(ListW(deep + u"/a.pak").size() == 1);
    }
}

// The same files through the narrow and the wide functions give the same
// bytes, names stored in the system's encoding.
ABI_TEST(narrow_and_wide_write_the_same_archive) {
    TempDir dir;
    const U base = Widen(dir.path());
    CHECK(MakeDirW(base + u"/src"));
    CHECK(WriteW(base + u"/src/a.txt", {'a'}) && WriteW(base + u"/src/café.txt", fixture::Noise(200000, 3)));
    std::string narrowList = std::string("a.txt") + '\0' + kCafe + '\0' + '\0';
    // A first read may set the sources' access times, which the archive keeps.
    CHECK_EQ(wcx.PackFiles(const_cast<char*>((dir / "warm.pak").c_str()), nullptr,
                           const_cast<char*>((dir / "src").c_str()), &narrowList[0], 0),
             0);
    CHECK_EQ(wcx.PackFiles(const_cast<char*>((dir / "a.pak").c_str()), nullptr,
                           const_cast<char*>((dir / "src").c_str()), &narrowList[0], 0),
             0);
    CHECK_EQ(wcx.PackFilesW(W(base + u"/w.pak"), nullptr, W(base + u"/src"), W(WideList({u"a.txt", u"café.txt"})), 0),
             0);
    CHECK(!Contents(dir / "a.pak").empty());
    CHECK(Contents(dir / "a.pak") == Contents(dir / "w.pak"));
    std::vector<std::string> names = ListedNames(dir / "w.pak");
    CHECK(names == (std::vector<std::string>{kCafe, "a.txt"}));

    CHECK_EQ(Delete(dir / "a.pak", {kCafe.c_str()}), 0);
    CHECK_EQ(wcx.DeleteFilesW(W(base + u"/w.pak"), W(WideList({u"café.txt"}))), 0);
    CHECK(Contents(dir / "a.pak") == Contents(dir / "w.pak"));
}

// A name the archive cannot hold is never stored under a substitute.
ABI_TEST(a_name_outside_the_encoding_is_refused) {
#if defined(_WIN32)
    CHECK_EQ(GetACP(), 1252u);  // the names below are chosen for that code page
#endif
    TempDir dir;
    const U base = Widen(dir.path());
    CHECK(MakeDirW(base + u"/src") && WriteW(base + u"/src/a.txt", {'a'}));
    U archive = base + u"/a.pak";
    CHECK_EQ(wcx.PackFilesW(W(archive), nullptr, W(base + u"/src"), W(WideList({u"a.txt"})), 0), 0);
    const Bytes before = Contents(dir / "a.pak");
    U refused[] = {
        U(1, char16_t(0xD800)) + u".txt",  // half a surrogate pair
#if defined(_WIN32)
        u"Жук.txt",  // not in code page 1252
        u"\u0100.txt",  // a look-alike ("A") is no match
#endif
    };
    for (const U& name : refused) {
        CHECK(WriteW(base + u"/src/" + name, {'x'}) || name[0] == 0xD800);
        CHECK_EQ(wcx.PackFilesW(W(archive), nullptr, W(base + u"/src"), W(WideList({u"a.txt", name})), 0), E_ECREATE);
        CHECK(Contents(dir / "a.pak") == before);
        // It is in no archive: deleting it deletes nothing.
        CHECK_EQ(wcx.DeleteFilesW(W(archive), W(WideList({name}))), 0);
        CHECK(ListedNames(dir / "a.pak") == std::vector<std::string>{"a.txt"});
    }
    CHECK(FolderNames(dir.path()) == (std::vector<std::string>{"a.pak", "src"}));
}

// Long listings: 600 characters whole through ReadHeaderEx(W), ReadHeader
// still cut, and nothing of the record touched but the five fields.
ABI_TEST(long_names_list_whole) {
    TempDir dir;
    fixture::Archive a;
    uint64_t at = a.AddData("data");
    const std::string seg(110, 's');
    a.directory.Root("", 1).Dir(seg, 1).Dir(seg, 1).Dir(seg, 1).Dir(seg, 1).Dir(kCafe, 1).Dir(seg, 1);
    a.directory.File(std::string(36, 'f'), at, 4, 4, 0);
    CHECK(fixture::WriteFile(dir / "long.pak", a.Build()));
    std::string narrow;
    U wide;
    for (int i = 0; i < 4; ++i) narrow += seg + "\\", wide += Widen(seg) + u"\\";
    narrow += kCafe + "\\" + seg + "\\" + std::string(36, 'f');
    wide += U(u"café.txt\\") + Widen(seg) + u"\\" + U(36, u'f');
    CHECK_EQ(wide.size(), size_t(600));

    WcxHandle h = Open(dir / "long.pak");
    WcxHandle hw = Open(dir / "long.pak");
    WcxHandle hn = Open(dir / "long.pak");
    CHECK(h && hw && hn);
    if (!h || !hw || !hn) return;
    static tHeaderDataEx ex;
    static tHeaderDataExW exw;
    static tHeaderData plain;
    std::string last, lastPlain;
    U lastWide;
    for (;;) {
        memset(&ex, 0x5A, sizeof ex);
        memset(&exw, 0x5A, sizeof exw);
        int r = wcx.ReadHeaderEx(h, &ex), rw = wcx.ReadHeaderExW(hw, &exw), rn = wcx.ReadHeader(hn, &plain);
        CHECK_EQ(r, rw);
        CHECK_EQ(r, rn);
        if (r) break;
        last = ex.FileName;
        lastPlain = plain.FileName;
        lastWide = reinterpret_cast<const char16_t*>(exw.FileName);
        // Only the five fields are written.
        tHeaderDataEx blank;
        memset(&blank, 0x5A, sizeof blank);
        CHECK(!memcmp(ex.ArcName, blank.ArcName, sizeof ex.ArcName));
        CHECK(ex.Flags == blank.Flags && ex.HostOS == blank.HostOS && ex.FileCRC == blank.FileCRC);
        CHECK(ex.UnpVer == blank.UnpVer && ex.Method == blank.Method && ex.CmtBufSize == blank.CmtBufSize);
        CHECK(!memcmp(&ex.CmtBuf, &blank.CmtBuf, sizeof ex.CmtBuf));
        CHECK(!memcmp(ex.Reserved, blank.Reserved, sizeof ex.Reserved));
        CHECK(!memcmp(exw.Reserved, blank.Reserved, sizeof exw.Reserved));
        CHECK(exw.Flags == blank.Flags && exw.HostOS == blank.HostOS && exw.CmtState == blank.CmtState);
        CHECK(ex.PackSizeHigh == 0 && ex.UnpSizeHigh == 0 && exw.PackSizeHigh == 0 && exw.UnpSizeHigh == 0);
        CHECK(ex.PackSize == unsigned(plain.PackSize) && exw.UnpSize == unsigned(plain.UnpSize));
        CHECK(ex.FileTime == plain.FileTime && exw.FileAttr == plain.FileAttr);
    }
    wcx.CloseArchive(h);
    wcx.CloseArchive(hw);
    wcx.CloseArchive(hn);
    for (auto& c : last) c = c == '/' ? '\\' : c;
    for (auto& c : lastWide) c = c == u'/' ? u'\\' : c;
    CHECK(last == narrow);
    CHECK(lastWide == wide);
    CHECK_EQ(lastPlain.size(), size_t(259));
}

namespace {

// The scratch folders' paths are ASCII: as narrow strings.
std::string Ascii(const U& s) {
    std::string out;
    for (char16_t c : s) out += char(c);
    return out;
}

// Runs in the folder base, then goes back.
class InFolder {
public:
    explicit InFolder(const U& base) {
#if defined(_WIN32)
        wchar_t here[MAX_PATH];
        DWORD n = GetCurrentDirectoryW(MAX_PATH, here);
        back_ = n > 0 && n < MAX_PATH ? here : L"";
        CHECK(SetCurrentDirectoryW(Native(base).c_str()));
#else
        char here[4096];
        back_ = getcwd(here, sizeof here) ? here : "";
        CHECK(chdir(Native(base).c_str()) == 0);
#endif
    }
    ~InFolder() {
#if defined(_WIN32)
        SetCurrentDirectoryW(back_.c_str());
#else
        if (chdir(back_.c_str()) != 0) perror("chdir");
#endif
    }

private:
#if defined(_WIN32)
    std::wstring back_;
#else
    std::string back_;
#endif
};

}  // namespace

// Past 247 characters a path reaches Windows in the "\\?\" form, which takes
// it literally: made absolute and normal first, it lands where its short form
// lands. Every export that takes a path, wide and narrow, in a short folder
// and in a long one, named with "..", ".", "/", a relative path, and trailing
// dots and spaces (which Windows drops): the calls answer alike and the
// folders hold the same names.
ABI_TEST(long_paths_land_where_short_ones_do) {
    TempDir dir;
    const U base = Widen(dir.path());
    CHECK(MakeDirW(base + u"/s"));
    const U folders[2] = {base + u"/s", DeepFolder(base, u"l", 300)};
    std::vector<int> results[2];
    InFolder in(base);
    const struct {
        const char16_t *folder, *name;
    } shapes[] = {{u"/sub/../", u"up.pak"}, {u"/./", u"here.pak"}, {u"\\sub\\.\\..\\", u"mixed.pak"},
                  {u"//sub//", u"doubled.pak"}, {u"/", u"trail."}, {u"/sub/", u"trail . "}};
    for (int f = 0; f < 2; ++f) {
        const U& at = folders[f];
        const U relative = at.substr(base.size() + 1);
        CHECK(MakeDirW(at + u"/sub") && MakeDirW(at + u"/src") && WriteW(at + u"/src/a.txt", {'a'}));
        auto note = [&](int result) { results[f].push_back(result); };
        U list = WideList({u"a.txt"});
        std::string listN = std::string("a.txt") + '\0' + '\0';
        for (const auto& shape : shapes) {
            U wide = at + shape.folder + u"w" + shape.name, narrow = at + shape.folder + u"a" + shape.name;
            note(wcx.PackFilesW(W(wide), nullptr, W(at + u"/sub/../src"), W(list), 0));
            note(wcx.PackFiles(C(Ascii(narrow)), nullptr, C(Ascii(at + u"/./src/")), &listN[0], 0));
        }
        note(wcx.PackFilesW(W(relative + u"/sub/../wrel.pak"), nullptr, W(relative + u"/src"), W(list), 0));
        note(wcx.PackFiles(C(Ascii(relative + u"/./arel.pak")), nullptr, C(Ascii(relative + u"/src")), &listN[0], 0));
        note(wcx.CanYouHandleThisFileW(W(at + u"/sub/../wup.pak")));
        note(wcx.CanYouHandleThisFile(C(Ascii(relative + u"/sub/./../aup.pak"))));
        // Extracting through both functions, the whole destination in DestName or split.
        for (int narrowCalls = 0; narrowCalls < 2; ++narrowCalls) {
            U tag = narrowCalls ? u"a" : u"w";
            for (const U& name : {tag + u"x1.txt", tag + u"x2.", tag + u"x3 "}) {
                WcxHandle h = narrowCalls
                                  ? OpenToExtract<tOpenArchiveData>(wcx.OpenArchive, C(Ascii(at + u"/sub/../aup.pak")))
                                  : OpenToExtract<tOpenArchiveDataW>(wcx.OpenArchiveW, W(relative + u"/./wup.pak"));
                if (!h) continue;
                tHeaderData header;
                note(wcx.ReadHeader(h, &header));
                bool whole = name == tag + u"x1.txt";
                U destPath = at + u"/sub/..", destName = whole ? at + u"/sub/../" + name : name;
                note(narrowCalls ? wcx.ProcessFile(h, PK_EXTRACT, whole ? nullptr : C(Ascii(destPath)), C(Ascii(destName)))
                                 : wcx.ProcessFileW(h, PK_EXTRACT, whole ? nullptr : W(destPath), W(destName)));
                wcx.CloseArchive(h);
            }
        }
        note(wcx.DeleteFilesW(W(at + u"/sub/../where.pak"), W(list)));
        note(wcx.DeleteFiles(C(Ascii(at + u"/./ahere.pak")), &listN[0]));
        note(int(ListW(at + u"/where.pak").size()));
    }
    CHECK(results[0] == results[1]);
    for (size_t i = 0; i < results[0].size(); ++i)
        if (results[0][i] != (i + 1 == results[0].size() ? 0 : i == 14 || i == 15 ? 1 : 0))
            Fail(__FILE__, __LINE__, "call " + std::to_string(i) + " answered " + std::to_string(results[0][i]));
    for (const char16_t* sub : {u"", u"/sub", u"/src"}) {
        std::vector<std::string> names = FolderNames(Ascii(folders[0] + sub));
        CHECK(names == FolderNames(Ascii(folders[1] + sub)));
        CHECK(!names.empty());
    }
}

namespace {

// Three operations at once, each with its own callback: every callback
// waits at its first call until all three are under way, counts its calls,
// and cancels at its second when its operation is the one to cancel.
struct Role {
    std::atomic<int> calls{0};
    std::thread::id thread, seenOn;
    bool strangerCalled = false;
};
Role g_roles[3];
std::atomic<int> g_cancel{-1};
std::mutex g_m;
std::condition_variable g_cv;
int g_started = 0;

int Step(int role) {
    Role& r = g_roles[role];
    if (std::this_thread::get_id() != r.thread) r.strangerCalled = true;
    int n = ++r.calls;
    if (n == 1) {
        std::unique_lock<std::mutex> lock(g_m);
        ++g_started;
        g_cv.notify_all();
        g_cv.wait_for(lock, std::chrono::seconds(10), [] { return g_started >= 3; });
    }
    return role == g_cancel && n == 2 ? 0 : 1;
}
int WCX_API ExtractWide(WCHAR*, int) { return Step(0); }
int WCX_API ExtractNarrow(char*, int) { return Step(1); }
int WCX_API Packing(char*, int) { return Step(2); }

}  // namespace

ABI_TEST(three_operations_at_once_each_with_its_own_callback) {
    TempDir dir;
    const Bytes big = fixture::Noise(5 * 131072 + 17, 9);
    fixture::Archive a;
    uint64_t at = a.AddData(big);
    a.directory.Root("", 1).File("big", at, uint32_t(big.size()), uint32_t(big.size()), 0);
    CHECK(fixture::WriteFile(dir / "x1.pak", a.Build()) && fixture::WriteFile(dir / "x2.pak", a.Build()));
    CHECK(MakeDir(dir / "src") && fixture::WriteFile(dir / "src" + std::string(1, kSep) + "big", big));
    for (int cancel : {-1, 0, 1, 2}) {
        g_cancel = cancel;
        g_started = 0;
        int result[3] = {-1, -1, -1};
        std::string out[2] = {dir / "out0", dir / "out1"};
        auto extract = [&](int role) {
            g_roles[role].thread = std::this_thread::get_id();
            g_roles[role].calls = 0;
            g_roles[role].strangerCalled = false;
            WcxHandle h = Open(dir / (role ? "x2.pak" : "x1.pak"));
            if (!h) return;
            if (role == 0)
                wcx.SetProcessDataProcW(h, ExtractWide);
            else
                wcx.SetProcessDataProc(h, ExtractNarrow);
            tHeaderData data;
            if (wcx.ReadHeader(h, &data) == 0)
                result[role] = wcx.ProcessFile(h, PK_EXTRACT, nullptr, const_cast<char*>(out[role].c_str()));
            wcx.CloseArchive(h);
        };
        std::thread t0(extract, 0), t1(extract, 1);
        std::thread t2([&] {
            g_roles[2].thread = std::this_thread::get_id();
            g_roles[2].calls = 0;
            g_roles[2].strangerCalled = false;
            wcx.SetProcessDataProc(reinterpret_cast<WcxHandle>(intptr_t(-1)), Packing);
            DeleteFileAt(dir / "p.pak");
            result[2] = Pack(dir / "p.pak", nullptr, dir / "src", {"big"});
            wcx.SetProcessDataProc(reinterpret_cast<WcxHandle>(intptr_t(-1)), nullptr);
        });
        t0.join();
        t1.join();
        t2.join();
        CHECK_EQ(g_started, 3);
        for (int role = 0; role < 3; ++role) {
            CHECK_EQ(result[role], role == cancel ? int(E_EABORTED) : 0);
            CHECK(!g_roles[role].strangerCalled);
            CHECK(g_roles[role].calls >= (role == cancel ? 2 : 5));
        }
        for (int role = 0; role < 2; ++role) CHECK(Contents(out[role]) == (role == cancel ? Bytes() : big));
        CHECK_EQ(Exists(dir / "p.pak"), cancel != 2);
    }
}

ABI_TEST(background_work_is_offered) {
    CHECK(wcx.GetBackgroundFlags != nullptr);
    if (wcx.GetBackgroundFlags) CHECK_EQ(wcx.GetBackgroundFlags(), BACKGROUND_UNPACK | BACKGROUND_PACK);
}
