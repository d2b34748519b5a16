// The converters between UTF-16 and UTF-8, against byte values written out
// by hand.
#include <gtest/gtest.h>

#include "platform/disk_path.h"
#include "platform/unicode.h"

TEST(Utf16ToUtf8, EncodesEveryPlaneAndRefusesHalfPairs) {
    const struct {
        std::u16string in;
        bool ok;
        std::string out;
    } cases[] = {
        {u"", true, ""},
        {u"a.txt", true, "a.txt"},
        {u"\u00E9", true, "\xC3\xA9"},
        {u"\u0416\u0443\u043A", true, "\xD0\x96\xD1\x83\xD0\xBA"},
        {u"\u6587\u4EF6", true, "\xE6\x96\x87\xE4\xBB\xB6"},
        {u"\uFFFF", true, "\xEF\xBF\xBF"},
        {u"\U0001F600", true, "\xF0\x9F\x98\x80"},
        {u"\U0010FFFF", true, "\xF4\x8F\xBF\xBF"},
        {std::u16string(1, char16_t(0xD800)), false, ""},
        {std::u16string(1, char16_t(0xDC00)) + u"x", false, ""},
        {u"x" + std::u16string(1, char16_t(0xD83D)) + u"y", false, ""},
        {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, false, ""},
    };
    for (const auto& c : cases) {
        std::string out = "junk";
        EXPECT_EQ(Utf16ToUtf8(c.in.data(), c.in.size(), &out), c.ok) << c.out;
        EXPECT_EQ(out, c.out);
    }
}

TEST(Utf8ToUtf16, DecodesAndShowsEachStrayByteAsReplacement) {
    const std::u16string R(1, u'\uFFFD');
    const struct {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"", u""},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE6\x96\x87", u"\u6587"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a\x80z", u"a" + R + u"z"},                   // a stray continuation byte
        {"\xC3", R},                                   // cut short at the end
        {"\xE6\x96z", R + R + u"z"},                   // cut short before another character
        {"\xC0\xAF", R + R},                           // overlong "/"
        {"\xE0\x80\xAF", R + R + R},                   // overlong again
        {"\xED\xA0\x80", R + R + R},                   // a surrogate's own code
        {"\xF4\x90\x80\x80", R + R + R + R},           // beyond U+10FFFF
        {"\xFF\xFE", R + R},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in.data(), c.in.size()), c.out) << c.in;
}

// Here the archive's encoding is UTF-8: every character fits, half a pair
// does not, and stored names come back as they went in.
TEST(ArchiveNames, FromWideAndBack) {
    std::string stored;
    std::u16string name = u"\u0416\u0443\u043A \u6587.txt";
    ASSERT_TRUE(ArchiveNameFromWide(name.data(), name.size(), &stored));
    EXPECT_EQ(stored, "\xD0\x96\xD1\x83\xD0\xBA \xE6\x96\x87.txt");
    EXPECT_EQ(WideFromArchiveName(stored.data(), stored.size()), name);
    std::u16string half = u"a" + std::u16string(1, char16_t(0xDBFF));
    EXPECT_FALSE(ArchiveNameFromWide(half.data(), half.size(), &stored));
    DiskPath disk;
    EXPECT_FALSE(DiskPathFromWide(half.c_str(), &disk));
    ASSERT_TRUE(DiskPathFromWide(name.c_str(), &disk));
    EXPECT_EQ(disk, "\xD0\x96\xD1\x83\xD0\xBA \xE6\x96\x87.txt");
}
