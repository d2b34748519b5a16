// The host's UTF-8 and UTF-16 conversion, judged by byte sequences written
// out by hand.
#include <gtest/gtest.h>

#include "hostlib/wide.h"

namespace {

// Builds a string from raw code units, so that tests can spell lone surrogates and embedded NULs
// directly.
hostlib::WideString Units(std::initializer_list<unsigned> units) {
    hostlib::WideString s;
    for (unsigned u : units) s += WCHAR(u);
    return s;
}

}  // namespace

// Every case must convert and also round-trip. Code points above U+FFFF become a surrogate pair.
// Embedded NULs are kept, as a NUL-separated name list needs.
TEST(Utf8ToWide, ConvertsStrictUtf8BothWays) {
    struct Case {
        std::string utf8;
        hostlib::WideString wide;
    } cases[] = {
        {"", Units({})},
        {"a\\b", Units({'a', '\\', 'b'})},
        {"\xc3\xa9", Units({0xe9})},
        {"\xd0\x96\xd1\x83\xd0\xba", Units({0x416, 0x443, 0x43a})},  // Жук
        {"\xe6\xbc\xa2\xe5\xad\x97", Units({0x6f22, 0x5b57})},       // 漢字
        {"\xef\xbf\xbf", Units({0xffff})},
        {"\xf0\x9f\x98\x80", Units({0xd83d, 0xde00})},
        {"\xf4\x8f\xbf\xbf", Units({0xdbff, 0xdfff})},  // U+10FFFF
        {std::string("a\0b\0", 4), Units({'a', 0, 'b', 0})},  // a name list
    };
    for (const Case& c : cases) {
        hostlib::WideString wide;
        EXPECT_TRUE(hostlib::Utf8ToWide(c.utf8, &wide)) << c.utf8;
        EXPECT_TRUE(wide == c.wide) << c.utf8;
        EXPECT_EQ(hostlib::WideToUtf8(c.wide), c.utf8);
    }
}

// Overlong forms, encoded surrogates, values past U+10FFFF, truncated or stray bytes and invalid
// lead bytes all fail. The output is then left exactly as it was.
TEST(Utf8ToWide, RefusesWhatIsNotStrictUtf8) {
    for (const char* bad : {"caf\xe9", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xed\xbf\xbf", "\xf4\x90\x80\x80",
                            "\xf8\x88\x80\x80\x80", "\xc3", "\xe6\xbc", "\x80", "a\xc3(", "\xff"}) {
        hostlib::WideString wide = Units({'u'});
        EXPECT_FALSE(hostlib::Utf8ToWide(bad, &wide)) << bad;
        EXPECT_TRUE(wide == Units({'u'}));
    }
}

// WideToUtf8 never fails. Each unpaired surrogate unit becomes one replacement character, and a
// valid pair that follows a stray high surrogate still decodes.
TEST(WideToUtf8, ShowsUnpairedSurrogatesAsReplacement) {
    struct Case {
        hostlib::WideString wide;
        const char* utf8;
    } cases[] = {
        {Units({0xd800}), "\xef\xbf\xbd"},
        {Units({'a', 0xdc00, 'b'}), "a\xef\xbf\xbd" "b"},
        {Units({0xde00, 0xd83d}), "\xef\xbf\xbd\xef\xbf\xbd"},  // the wrong order
        {Units({0xd83d, 0xd83d, 0xde00}), "\xef\xbf\xbd\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(hostlib::WideToUtf8(c.wide), c.utf8);
}
