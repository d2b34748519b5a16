// Recognition, opening and listing, driven through the exports as a host does.
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "tests/abi/harness.h"
#include "tests/abi/host.h"

using namespace abi;
using fixture::Archive;
using fixture::Bytes;

namespace {

// Root with a folder "a" holding the file "b", then the file "c".
Bytes NestedArchive() {
    Archive a;
    uint64_t b = a.AddData("bbbb");
    uint64_t c = a.AddData("cc");
    a.directory.Root("", 2).Dir("a", 1).File("b", b, 4, 4, 0).File("c", c, 2, 2, 0);
    return a.Build();
}

}  // namespace

ABI_TEST(capabilities_are_79) { CHECK_EQ(wcx.GetPackerCaps(), 79); }

ABI_TEST(open_failures_report_their_codes) {
    TempDir dir;
    struct Case {
        const char* name;
        Bytes bytes;
        bool create;
        int openResult;
    } cases[] = {
        {"missing.pak", {}, false, E_EOPEN},
        {"empty.pak", {}, true, E_UNKNOWN_FORMAT},
        {"short.pak", {1, 0, 0, 0, 'G', '3', 'V'}, true, E_UNKNOWN_FORMAT},
        {"other.pak", Bytes(100, 'x'), true, E_UNKNOWN_FORMAT},
    };
    for (Case& c : cases) {
        std::string path = dir / c.name;
        if (c.create) CHECK(fixture::WriteFile(path, c.bytes));
        int openResult = 0;
        CHECK(Open(path, &openResult) == nullptr);
        CHECK_EQ(openResult, c.openResult);
        CHECK_EQ(CanHandle(path), 0);
    }
    // A folder is no archive either.
    CHECK_EQ(CanHandle(dir.path()), 0);
}

ABI_TEST(recognised_by_content_whatever_the_directory) {
    TempDir dir;
    Archive past;  // the directory lies beyond the end of the file
    past.directory.Root("", 0);
    past.overrideDirectoryOffset = true;
    past.directoryOffset = 1000;
    Archive header;  // a header alone
    Bytes headerOnly = header.Build();
    Archive odd;  // any fixed words, any extension
    odd.fixedWords[0] = 77;
    odd.dataStart = 5;
    odd.directory.Root("", 0);
    struct Case {
        const char* name;
        Bytes bytes;
        int end;
    } cases[] = {{"past.dat", past.Build(), E_BAD_ARCHIVE},  // a directory beyond the file is one cut short
                 {"header-only.bin", headerOnly, E_END_ARCHIVE},
                 {"odd", odd.Build(), E_END_ARCHIVE}};
    for (const Case& c : cases) {
        std::string path = dir / c.name;
        CHECK(fixture::WriteFile(path, c.bytes));
        CHECK_EQ(CanHandle(path), 1);
        int openResult = -1, end = 0;
        CHECK(ListArchive(path, &openResult, &end).empty());
        CHECK_EQ(openResult, 0);
        CHECK_EQ(end, c.end);
    }
    CHECK_EQ(headerOnly.size(), size_t(48));
}

ABI_TEST(lists_in_pre_order_with_sizes) {
    TempDir dir;
    std::string path = dir / "nested.pak";
    CHECK(fixture::WriteFile(path, NestedArchive()));
    std::vector<Entry> list = ListArchive(path);
    CHECK_EQ(list.size(), size_t(3));
    if (list.size() != 3) return;
    CHECK_EQ(list[0].path, std::string("a"));
    CHECK_EQ(list[0].packed, 0u);
    CHECK_EQ(list[0].unpacked, 0u);
    CHECK_EQ(list[0].attributes, 0x10u);
    CHECK_EQ(list[1].path, std::string("a") + "\\" + "b");
    CHECK_EQ(list[1].packed, 4u);
    CHECK_EQ(list[1].attributes, 0x820u);
    CHECK_EQ(list[2].path, std::string("c"));
}

ABI_TEST(end_of_listing_repeats) {
    TempDir dir;
    std::string path = dir / "empty-root.pak";
    Archive a;
    a.directory.Root("", 0);
    CHECK(fixture::WriteFile(path, a.Build()));
    int openResult = 0;
    WcxHandle h = Open(path, &openResult);
    CHECK(h != nullptr);
    CHECK_EQ(openResult, -1);  // untouched on success
    tHeaderData header;
    for (int i = 0; i < 3; ++i) CHECK_EQ(wcx.ReadHeader(h, &header), E_END_ARCHIVE);
    CHECK_EQ(wcx.CloseArchive(h), 0);
}

ABI_TEST(read_header_writes_only_its_five_fields) {
    TempDir dir;
    std::string path = dir / "nested.pak";
    CHECK(fixture::WriteFile(path, NestedArchive()));
    WcxHandle h = Open(path);
    CHECK(h != nullptr);
    if (!h) return;
    // Hosts disagree about the size after FileAttr: a guard area must survive too.
    struct {
        tHeaderData header;
        unsigned char guard[64];
    } block;
    memset(&block, 0xA5, sizeof block);
    CHECK_EQ(wcx.ReadHeader(h, &block.header), 0);
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&block);
    size_t nameEnd = offsetof(tHeaderData, FileName) + strlen(block.header.FileName) + 1;
    for (size_t i = 0; i < sizeof block; ++i) {
        bool written = (i >= offsetof(tHeaderData, FileName) && i < nameEnd) ||
                       (i >= offsetof(tHeaderData, PackSize) && i < offsetof(tHeaderData, HostOS)) ||
                       (i >= offsetof(tHeaderData, FileTime) && i < offsetof(tHeaderData, UnpVer)) ||
                       (i >= offsetof(tHeaderData, FileAttr) && i < offsetof(tHeaderData, FileAttr) + 4);
        if (!written && raw[i] != 0xA5) {
            Fail(__FILE__, __LINE__, "byte " + std::to_string(i) + " was written");
            break;
        }
    }
    wcx.CloseArchive(h);
}

ABI_TEST(dos_date_and_time) {
    TempDir dir;
    std::string path = dir / "times.pak";
    Archive a;
    const int64_t t2021 = 1625140805;  // 2021-07-01 12:00:05, calendar fields as stored
    struct {
        const char* name;
        uint64_t ticks;
        uint32_t dos;
    } cases[] = {
        {"zero", 0, (5u << 25) | (1u << 21) | (1u << 16)},  // 1601 wraps to 1985
        {"odd", fixture::TicksFromUnix(t2021),
         (41u << 25) | (7u << 21) | (1u << 16) | (12u << 11) | (0u << 5) | 2u},
        {"y2108", fixture::TicksFromUnix(4354819200),  // 2108-01-01 00:00:00
         (0u << 25) | (1u << 21) | (1u << 16)},
        {"y1979", fixture::TicksFromUnix(283996799),  // 1978-12-31 23:59:59
         (126u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u},
    };
    a.directory.Root("", 4);
    for (auto& c : cases) a.directory.File(c.name, 48, 0, 0, 0, {0, 0, c.ticks});
    CHECK(fixture::WriteFile(path, a.Build()));
    std::vector<Entry> list = ListArchive(path);
    CHECK_EQ(list.size(), size_t(4));
    for (size_t i = 0; i < list.size() && i < 4; ++i) CHECK_EQ(list[i].fileTime, cases[i].dos);
}

ABI_TEST(named_root_prefixes_every_path) {
    TempDir dir;
    std::string path = dir / "named.pak";
    Archive a;
    a.directory.Root("top", 1).Dir("d", 1).File("f", 48, 0, 0, 0);
    CHECK(fixture::WriteFile(path, a.Build()));
    std::vector<Entry> list = ListArchive(path);
    CHECK_EQ(list.size(), size_t(2));
    if (list.size() == 2) {
        CHECK_EQ(list[0].path, std::string("top\\d"));
        CHECK_EQ(list[1].path, std::string("top\\d\\f"));
    }
}

// Every stored name is reported in a form that stays in the folder it is
// extracted to and, on Windows, names a file of its own: never a device, and
// never a name Windows would change (stored names stay as they are).
ABI_TEST(reported_names_stay_files_in_the_folder) {
    TempDir dir;
    std::string path = dir / "hostile.pak";
    const struct {
        std::string stored;
        const char* shown;
    } cases[] = {
        {"..", "__"}, {".", "_"}, {"...", "___"}, {"a\\..\\b", "a_.._b"}, {"c:/d", "c__d"},
        {std::string("e\x01\x1f", 3), "e__"},
        // Windows devices, before the first dot and less trailing spaces, any case.
        {"CON", "_CON"}, {"nul.txt", "_nul.txt"}, {"COM1", "_COM1"}, {"aux", "_aux"}, {"Prn.a.b", "_Prn.a.b"},
        {"lpt0", "_lpt0"}, {"con .txt", "_con .txt"}, {"CONIN$", "_CONIN$"}, {"conout$.log", "_conout$.log"},
        {"COM\xB9", "_COM\xB9"}, {"LPT\xC2\xB3.txt", "_LPT\xC2\xB3.txt"},
        // Names that merely look alike are left alone.
        {"CONSOLE", "CONSOLE"}, {"COM10", "COM10"}, {"com", "com"}, {"xnul.txt", "xnul.txt"}, {"nul_", "nul_"},
        // Windows drops trailing dots and spaces.
        {"file.", "file_"}, {"file", "file"}, {"end. .", "end___"}, {"sp ", "sp_"}, {" . ", "___"},
    };
    Archive a;
    a.directory.Root("", uint32_t(std::size(cases)) + 1);
    for (auto& c : cases) a.directory.File(c.stored, 48, 0, 0, 0);
    a.directory.Dir("...", 1).File("ok", 48, 0, 0, 0);
    CHECK(fixture::WriteFile(path, a.Build()));
    std::vector<Entry> list = ListArchive(path);
    CHECK_EQ(list.size(), std::size(cases) + 2);
    for (size_t i = 0; i < list.size() && i < std::size(cases); ++i) CHECK_EQ(list[i].path, std::string(cases[i].shown));
    if (list.size() == std::size(cases) + 2) CHECK_EQ(list.back().path, std::string("___\\ok"));
}

// A path is cut to 259 characters; what is left of its last component obeys
// the same rules, so a cut never makes "..", a trailing dot or a device.
ABI_TEST(long_paths_are_cut_to_259) {
    const std::string x200(200, 'x'), x255(255, 'x'), x258(258, 'x');
    const struct {
        std::string dir, file, shown;
    } cases[] = {
        {x200, std::string(200, 'y'), x200 + "\\" + std::string(58, 'y')},
        {x200, std::string(56, 'y') + "..abc", x200 + "\\" + std::string(56, 'y') + "__"},
        {x255, "....z", x255 + "\\___"},
        {x255, "CONFIG.SYS", x255 + "\\_CO"},
        {x258, "file", x258},  // cut right after the separator
    };
    for (auto& c : cases) {
        TempDir dir;
        std::string path = dir / "long.pak";
        Archive a;
        a.directory.Root("", 1).Dir(c.dir, 1).File(c.file, 48, 0, 0, 0);
        CHECK(fixture::WriteFile(path, a.Build()));
        std::vector<Entry> list = ListArchive(path);
        CHECK_EQ(list.size(), size_t(2));
        if (list.size() == 2) CHECK_EQ(list[1].path, c.shown);
        CHECK(list.size() < 2 || list[1].path.size() <= 259);
    }
}

namespace {

// A character as the archive stores it and as the wide listing shows it.
struct StoredChar {
    std::string bytes;
    std::u16string wide;
};

// Characters of the system's encoding of names: UTF-8 here (and for the code
// page 65001), else those of the ANSI code page: lead and trail bytes (one
// trail a backslash) in Shift-JIS, single bytes in Windows-1252.
std::vector<StoredChar> StoredChars() {
    std::vector<StoredChar> utf8 = {{"\xD0\xB6", u"\u0436"}, {"\xE6\x95\xB0", u"\u6570"},
                                    {"\xF0\x9F\x98\x80", u"\U0001F600"}};
#if defined(_WIN32)
    if (GetACP() == 932) return {{"\x82\xA0", u"\u3042"}, {"\x95\x5C", u"\u8868"}, {"\xB1", u"\uFF71"}};
    if (GetACP() != 65001) return {{"\xE9", u"\u00E9"}};
#endif
    return utf8;
}

template <class S>
S Repeat(const S& s, size_t n) {
    S out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The path of the second entry through one listing function.
template <class Header, class Read>
Header SecondEntry(const std::string& archive, Read read) {
    static Header header;
    memset(&header, 0, sizeof header);
    WcxHandle h = Open(archive);
    CHECK(h != nullptr);
    if (!h) return header;
    for (int i = 0; i < 2; ++i) CHECK_EQ(read(h, &header), 0);
    wcx.CloseArchive(h);
    return header;
}

}  // namespace

// Each listing function counts a path's room in its own units, bytes of the
// stored encoding or UTF-16 units, and cuts a path that does not fit on a
// whole character: at the limit, one character past it, and where the last
// character would fit only in part.
ABI_TEST(listing_counts_characters_never_splitting_one) {
    TempDir dir;
    std::string path = dir / "chars.pak";
    for (const StoredChar& c : StoredChars()) {
        for (int function = 0; function < 3; ++function) {
            size_t limit = function == 0 ? 259 : 1023, size = function == 2 ? c.wide.size() : c.bytes.size();
            size_t pad = 100 + (limit - 101) % size, fits = (limit - pad - 1) / size;
            const struct {
                size_t pad, count, shown;
            } cases[] = {{pad, fits, fits}, {pad, fits + 1, fits}, {pad + 1, fits, fits - 1}};
            for (auto& k : cases) {
                Archive a;
                a.directory.Root("", 1).Dir(std::string(k.pad, 'p'), 1).File(Repeat(c.bytes, k.count), 48, 0, 0, 0);
                CHECK(fixture::WriteFile(path, a.Build()));
                std::string narrow = std::string(k.pad, 'p') + "\\" + Repeat(c.bytes, k.shown);
                if (function == 0) {
                    tHeaderData h = SecondEntry<tHeaderData>(path, wcx.ReadHeader);
                    CHECK_EQ(std::string(h.FileName), narrow);
                } else if (function == 1) {
                    tHeaderDataEx h = SecondEntry<tHeaderDataEx>(path, wcx.ReadHeaderEx);
                    CHECK_EQ(std::string(h.FileName), narrow);
                } else {
                    tHeaderDataExW h = SecondEntry<tHeaderDataExW>(path, wcx.ReadHeaderExW);
                    std::u16string shown(reinterpret_cast<const char16_t*>(h.FileName));
                    CHECK(shown == std::u16string(k.pad, u'p') + u"\\" + Repeat(c.wide, k.shown));
                    CHECK_EQ(shown.size(), k.pad + 1 + k.shown * size);
                }
            }
        }
    }
}

// The longest path in the archive is 1023 characters as the wide listing
// counts them, whatever its bytes: such a path packs, under a sub-path whose
// folders it makes, lists whole and is deleted by its name; one more is
// refused with nothing made.
ABI_TEST(a_path_of_1023_characters_packs_whatever_its_bytes) {
    TempDir dir;
    std::string path = dir / "long.pak";
    CHECK(fixture::WriteFile(dir / "f", Bytes{'f'}));
    std::u16string src(dir.path().begin(), dir.path().end()), name = u"f";
    name += u'\0';
    name += u'\0';
    std::u16string archive(path.begin(), path.end());
    auto wide = [](const std::u16string& s) { return reinterpret_cast<WCHAR*>(const_cast<char16_t*>(s.c_str())); };
    for (const StoredChar& c : StoredChars()) {
        // Paths given to PackFiles split at every backslash byte, a trail byte too.
        if (c.bytes.find('\\') != std::string::npos) continue;
        for (size_t length : {1023, 1024}) {
            std::u16string sub;
            while (sub.size() + 101 <= length - 4) {
                if (!sub.empty()) sub += u'\\';
                sub += Repeat(c.wide, 100 / c.wide.size());
            }
            sub += u'\\';
            sub.append(length - 2 - sub.size(), u'p');
            int result = wcx.PackFilesW(wide(archive), wide(sub), wide(src), wide(name), 0);
            CHECK_EQ(result, length == 1023 ? 0 : int(E_ECREATE));
            if (result != 0) {
                CHECK(!Exists(path));
                continue;
            }
            tOpenArchiveDataW open = {};
            open.ArcName = wide(archive);
            WcxHandle h = wcx.OpenArchiveW(&open);
            CHECK(h != nullptr);
            if (!h) continue;
            static tHeaderDataExW header;
            std::u16string last;
            size_t entries = 0;
            for (; wcx.ReadHeaderExW(h, &header) == 0; ++entries) last = reinterpret_cast<const char16_t*>(header.FileName);
            wcx.CloseArchive(h);
            CHECK(last == sub + u"\\f");
            CHECK_EQ(last.size(), size_t(1023));
            // Deleted by that path, or its folder's with "\\*.*".
            std::u16string folder = sub + u"\\*.*", file = sub + u"\\F";
            folder += u'\0';
            file += u'\0';
            CHECK_EQ(wcx.DeleteFilesW(wide(archive), wide(file + u'\0')), 0);
            CHECK_EQ(ListArchive(path).size(), entries - 1);
            CHECK_EQ(wcx.DeleteFilesW(wide(archive), wide(folder + u'\0')), 0);
            CHECK_EQ(ListArchive(path).size(), entries - 2);
            CHECK(DeleteFileAt(path));
        }
    }
}

// Whether an entry is a folder is the record's word, not its attributes'.
ABI_TEST(the_record_decides_file_or_folder) {
    TempDir dir;
    std::string path = dir / "kinds.pak";
    Archive a;
    a.directory.Root("", 2).File("file", 48, 0, 0, 0, {}, 0x10 | 0x20).Dir("folder", 0, {}, 0x01);
    CHECK(fixture::WriteFile(path, a.Build()));
    std::vector<Entry> list = ListArchive(path);
    CHECK_EQ(list.size(), size_t(2));
    if (list.size() == 2) {
        CHECK_EQ(list[0].attributes, 0x20u);
        CHECK_EQ(list[1].attributes, 0x11u);
    }
}

ABI_TEST(cut_short_directory_lists_what_was_read) {
    TempDir dir;
    std::string path = dir / "cut.pak";
    Archive a;
    a.directory.Root("", 3).File("one", 48, 0, 0, 0);
    Bytes bytes = a.Build();
    bytes.insert(bytes.end(), {0, 0, 2, 0, 3, 0});  // a second record begins and breaks off
    CHECK(fixture::WriteFile(path, bytes));
    int end = 0;
    std::vector<Entry> list = ListArchive(path, nullptr, &end);
    CHECK_EQ(list.size(), size_t(1));
    CHECK_EQ(end, E_BAD_ARCHIVE);  // the host learns that the listing is not whole
    CHECK_EQ(CanHandle(path), 1);
}

ABI_TEST(two_handles_list_independently) {
    TempDir dir;
    std::string path = dir / "nested.pak";
    CHECK(fixture::WriteFile(path, NestedArchive()));
    WcxHandle h1 = Open(path);
    WcxHandle h2 = Open(path);
    CHECK(h1 && h2 && h1 != h2);
    if (!h1 || !h2) return;
    tHeaderData d1, d2;
    CHECK_EQ(wcx.ReadHeader(h1, &d1), 0);
    CHECK_EQ(wcx.ReadHeader(h1, &d1), 0);
    CHECK_EQ(wcx.ReadHeader(h2, &d2), 0);
    CHECK_EQ(std::string(d1.FileName), std::string("a\\b"));
    CHECK_EQ(std::string(d2.FileName), std::string("a"));
    CHECK_EQ(wcx.CloseArchive(h1), 0);
    CHECK_EQ(wcx.ReadHeader(h2, &d2), 0);
    CHECK_EQ(std::string(d2.FileName), std::string("a\\b"));
    CHECK_EQ(wcx.CloseArchive(h2), 0);
}

namespace {
int g_calls = 0;
int WCX_API CountingCallback(char*, int) { return ++g_calls, 1; }
int WCX_API OtherCallback(char*, int) { return 1; }
int WCX_API ChangeVol(char*, int) { return 1; }
}  // namespace

ABI_TEST(callbacks_can_be_set_with_any_handle) {
    wcx.SetChangeVolProc(nullptr, ChangeVol);
    wcx.SetChangeVolProc((WcxHandle)(intptr_t)-1, ChangeVol);
    wcx.SetProcessDataProc((WcxHandle)(intptr_t)-1, CountingCallback);
    wcx.SetProcessDataProc(nullptr, OtherCallback);
    wcx.SetProcessDataProc(nullptr, nullptr);
    CHECK(true);
}
