// The path rules pak's safety rests on, with the inputs the plugin never
// reports but a hostile or foreign plugin could.
#include <gtest/gtest.h>

#include "cli/path_rules.h"
#include "hostlib/calls.h"

// Each name must be refused: SplitSafe then returns a non-null result and leaves the output vector
// as it was. The cases cover empty and absolute names, dot components (with spaces as well), drive
// and stream colons, doubled separators and control bytes.
TEST(SplitSafe, RefusesNamesThatLeaveTheFolder) {
    for (const char* name : {"", "/etc/passwd", "\\x", "..", ".", "a\\..\\..\\b", "a/../b", "a\\.\\b", "... ",
                             ". .", "a\\.. \\b", "C:x", "c:\\x", "a\\b:stream", "a\\\\b", "ctl\x01", "del\x7f",
                             "x\\\n"}) {
        // The vector starts with one sentinel element, so the check below proves that a refused
        // name writes nothing, not even partial components.
        std::vector<std::string> parts = {"untouched"};
        EXPECT_NE(SplitSafe(name, &parts), nullptr) << name;
        EXPECT_EQ(parts, std::vector<std::string>{"untouched"}) << name;
    }
}

// On success SplitSafe returns nullptr. It splits on either separator and drops a trailing one.
// Dots inside a longer component, as in "..a" or "b..", are ordinary characters. High bytes pass
// through unchanged.
TEST(SplitSafe, SplitsOrdinaryNames) {
    struct Case {
        const char* name;
        std::vector<std::string> parts;
    } cases[] = {
        {"a", {"a"}},
        {"a\\b/c", {"a", "b", "c"}},
        {"dir\\", {"dir"}},
        {"..a\\b..", {"..a", "b.."}},
        {"caf\xe9 x", {"caf\xe9 x"}},
    };
    // The vector starts empty, so any output left from an earlier case would show up as a
    // mismatch.
    for (const Case& c : cases) {
        std::vector<std::string> parts;
        EXPECT_EQ(SplitSafe(c.name, &parts), nullptr) << c.name;
        EXPECT_EQ(parts, c.parts) << c.name;
    }
}

// The first argument of Covers is the selection and the second is the archive entry. Matching
// ignores ASCII case and the kind of separator, and it ignores separators at either end. A
// selection covers the same entry or anything below it, but only at a component boundary: "data"
// does not cover "database". Differing non-ASCII bytes do not match, and "/" covers every entry.
TEST(MatchKey, SelectsEntriesAndWhatIsUnderThem) {
    struct Case {
        const char* name;
        const char* entry;
        bool covers;
    } cases[] = {
        {"Data", "data", true},          {"data/", "DATA\\x", true},       {"\\data\\sub", "data\\sub\\f", true},
        {"data", "database", false},     {"data\\x", "data", false},       {"\xc9", "\xe9", false},
        {"/", "anything", true},
    };
    for (const Case& c : cases) EXPECT_EQ(Covers(MatchKey(c.name), MatchKey(c.entry)), c.covers) << c.name;
}

// The device check applies whatever the case, and also with an extension. It still applies when
// spaces come before the dot, as with "nul .txt". "CON." reports kTrailingDots rather than
// kDeviceName, so that check wins. Only certain multi-byte suffixes count as device digits.
TEST(WindowsNameProblem, FindsDevicesAndNamesWindowsWouldChange) {
    struct Case {
        const char* name;
        const char* problem;
    } cases[] = {
        {"CON", kDeviceName},        {"con", kDeviceName},       {"nul.txt", kDeviceName},
        {"Aux.tar.gz", kDeviceName}, {"COM1", kDeviceName},      {"lpt9.log", kDeviceName},
        {"COM0", kDeviceName},       {"com\xb9", kDeviceName},   {"LPT\xc2\xb3.x", kDeviceName},
        {"CONIN$", kDeviceName},     {"nul .txt", kDeviceName},  {"prn", kDeviceName},
        {"file.", kTrailingDots},    {"file ", kTrailingDots},   {"CON.", kTrailingDots},
        {"_CON", nullptr},           {"CONSOLE", nullptr},       {"COM10", nullptr},
        {"COM", nullptr},            {"xnul.txt", nullptr},      {"file_", nullptr},
        {".hidden", nullptr},        {"a.b", nullptr},           {"LPT\xc2\xb4", nullptr},
    };
    // EXPECT_EQ on const char* compares pointers, so WindowsNameProblem must return the very
    // constant, not an equal string.
    for (const Case& c : cases) EXPECT_EQ(WindowsNameProblem(c.name), c.problem) << c.name;
}

// Wildcards, spaces inside a name, and a leading underscore before a device word are shown
// unchanged. Colons, device names in any component, trailing dots, a space before a separator,
// control bytes, dot-dot and forward slashes are not.
TEST(ReportedAsIs, TellsPathsThePluginShowsOtherwise) {
    for (const char* path : {"a.txt", "dir\\sub\\f", "caf\xe9", "a b", "_CON", "*.c", "q?"})
        EXPECT_TRUE(ReportedAsIs(path)) << path;
    for (const char* path : {"a:b", "dir\\CON", "nul.txt", "file.", "dir \\x", "tab\tx", "a\\..\\b", "a/b"})
        EXPECT_FALSE(ReportedAsIs(path)) << path;
}

// A stored name as the plugin lists it; a listed path lists as itself.
TEST(ShownPath, ShowsAStoredNameAsThePluginLists) {
    // Each case runs twice: the stored name must map to the shown one, and the shown one must map
    // to itself. The mapping prefixes device names with "_". It turns trailing dots and spaces,
    // colons, control bytes and "." components into "_", and "/" into "\".
    struct Case {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"CON", "_CON"},         {"con.txt", "_con.txt"},      {"dir/nul", "dir\\_nul"},
        {"COM1 ", "_COM1_"},     {"CON.", "_CON_"},            {"file.", "file_"},
        {"file. .", "file___"},  {"..", "__"},                 {"a:b\\c", "a_b\\c"},
        {"tab\tx", "tab_x"},     {"_CON", "_CON"},             {"CONSOLE\\x.txt", "CONSOLE\\x.txt"},
        {"LPT\xc2\xb3.x", "_LPT\xc2\xb3.x"}, {"caf\xc3\xa9 .txt", "caf\xc3\xa9 .txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShownPath(c.stored), c.shown) << c.stored;
        EXPECT_EQ(ShownPath(c.shown), c.shown) << c.shown;
    }
}

// A path is as long as the listing function reports when it reaches its limit
// counted in that function's units: narrow characters, or UTF-16 units.
TEST(PathLimit, CountsInTheUnitsOfTheListing) {
    // The first string is 2 bytes and 1 UTF-16 unit, the second 4 bytes and 2 units. A narrow
    // limit counts bytes, a wide one counts units.
    const std::string cyrillic = "\xd0\x96", emoji = "\xf0\x9f\x98\x80";  // 1 and 2 UTF-16 units
    auto times = [](const std::string& s, size_t n) {
        std::string out;
        while (n--) out += s;
        return out;
    };
    // The limit is reached once the length in its units equals the limit. For example, 511 of the
    // 4-byte string make 1022 units against 1023, which is not reached; one more "x" makes 1023,
    // which is.
    struct Case {
        hostlib::PathLimit limit;
        std::string path;
        bool reached;
    } cases[] = {
        {{259, false}, std::string(258, 'x'), false},
        {{259, false}, std::string(259, 'x'), true},
        {{1023, true}, times(cyrillic, 1022), false},
        {{1023, true}, times(cyrillic, 1023), true},
        {{1023, true}, times(emoji, 511), false},
        {{1023, true}, times(emoji, 511) + "x", true},
    };
    // The failure message prints the byte length, because the paths themselves are too long to
    // read.
    for (const Case& c : cases) EXPECT_EQ(c.limit.Reached(c.path), c.reached) << c.path.size();
}
