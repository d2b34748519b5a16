// How pak writes what the plugin reports, for values a plugin can give.
#include <gtest/gtest.h>

#include "cli/text.h"

TEST(JsonString, GivesPlainAsciiForAnyBytes) {
    struct Case {
        std::string bytes;
        const char* json;
    } cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"tab\tnl\n", R"("tab\u0009nl\u000a")"},
        {"\xc3\xa9t\xc3\xa9", R"("\u00e9t\u00e9")"},             // UTF-8
        {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},               // beyond U+FFFF
        {"caf\xe9", R"("caf\u00e9")"},                           // not UTF-8: Latin-1
        {"\xc0\xaf", R"("\u00c0\u00af")"},                       // overlong
        {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},             // a surrogate
        {"\xc3", R"("\u00c3")"},                                 // cut short
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonString(c.bytes), c.json);
}

TEST(DecodeDosTime, ReadsEveryField) {
    DosTime t = DecodeDosTime(uint32_t(43) << 25 | 6u << 21 | 15u << 16 | 14u << 11 | 30u << 5 | 3u);
    EXPECT_EQ(t.year, 2023);
    EXPECT_EQ(t.month, 6);
    EXPECT_EQ(t.day, 15);
    EXPECT_EQ(t.hour, 14);
    EXPECT_EQ(t.minute, 30);
    EXPECT_EQ(t.second, 6);
    EXPECT_TRUE(t.Valid());
    EXPECT_FALSE(DecodeDosTime(0).Valid());  // month 0
}
