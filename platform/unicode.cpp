/*
 * Converts between UTF-16 and UTF-8 and measures single UTF-8 sequences. Utf16ToUtf8 joins
 * surrogate pairs into one code point and writes it in one to four bytes. Utf8ToUtf16 decodes with
 * Decode, which accepts only shortest forms of scalar values. It writes U+FFFD for each byte that
 * begins none and splits values above U+FFFF into surrogate pairs. Utf8Length keeps the same rule
 * by bounding the second byte instead of decoding.
 */
#include "platform/unicode.h"

bool Utf16ToUtf8(const char16_t* text, size_t length, std::string* out) {
    out->clear();
    out->reserve(length);
    for (size_t i = 0; i < length; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            // A high surrogate (D800 to DBFF) needs a low one (DC00 to DFFF) after it; a lone low
            // one, or a high one at the end, fails.
            bool paired = c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
            if (!paired) {
                out->clear();
                return false;
            }
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and ++i skips the low unit.
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[++i]) - 0xDC00);
        }
        if (c < 0x80) {
            *out += char(c);
        } else if (c < 0x800) {
            *out += char(0xC0 | (c >> 6));
            *out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out += char(0xE0 | (c >> 12));
            *out += char(0x80 | ((c >> 6) & 0x3F));
            *out += char(0x80 | (c & 0x3F));
        } else {
            *out += char(0xF0 | (c >> 18));
            *out += char(0x80 | ((c >> 12) & 0x3F));
            *out += char(0x80 | ((c >> 6) & 0x3F));
            *out += char(0x80 | (c & 0x3F));
        }
    }
    return true;
}

namespace {

// The character of the well-formed sequence at s, and its length in *used;
// 0 in *used when the bytes there are not one.
char32_t Decode(const unsigned char* s, size_t left, size_t* used) {
    *used = 0;
    unsigned char b = s[0];
    size_t n;
    char32_t c, least;
    if (b < 0x80) return *used = 1, b;
    // C0 and C1 could only begin overlong forms, and F5 and above would exceed U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) n = 2, c = b & 0x1F, least = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, c = b & 0x0F, least = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, c = b & 0x07, least = 0x10000;
    else return 0;
    // A sequence cut off by the end is refused before any byte past left is read.
    if (left < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (s[i] & 0x3F);
    }
    // least refuses overlong forms: E0 80 80 decodes to 0, which is below 0x800.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *used = n;
    return c;
}

}  // namespace

std::u16string Utf8ToUtf16(const char* text, size_t length) {
    std::u16string out;
    out.reserve(length);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        size_t used;
        char32_t c = Decode(s + i, length - i, &used);
        // Only one byte is replaced, so the next byte may begin a character: F0 41 gives U+FFFD
        // and then 'A'.
        if (used == 0) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        i += used;
        if (c < 0x10000) {
            out += char16_t(c);
        } else {
            // For U+1F600, 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
            out += char16_t(0xD800 + ((c - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

size_t Utf8Length(const unsigned char* s, size_t left) {
    // s must hold at least one byte, which is read before left is checked.
    unsigned char b = s[0];
    if (b < 0xC2 || b > 0xF4) return 1;
    size_t n = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // E0 needs a second byte from A0 and F0 one from 90, which shuts out overlong forms; ED stops
    // at 9F to leave out surrogates, and F4 stops at 8F to stay within U+10FFFF.
    unsigned char low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    unsigned char high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    if (left < n || s[1] < low || s[1] > high) return 1;
    // Every low and high bound lies within 80 to BF, which already makes the second byte a
    // continuation byte, so the loop starts at the third.
    for (size_t i = 2; i < n; ++i)
        if ((s[i] & 0xC0) != 0x80) return 1;
    return n;
}

