/*
 * Converts between strict UTF-8, UTF-16 units and, on Windows, the system code page. NextCodePoint
 * decodes and PutUtf8 encodes one code point, and every converter is built on the two; Utf8Shown
 * and WideUnits accept any bytes, each undecodable byte standing for one U+FFFD. On POSIX the
 * system conversions keep the bytes as they are.
 */
#include "hostlib/wide.h"

#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace hostlib {

namespace {

constexpr uint32_t kReplacement = 0xfffd;

bool IsHigh(uint32_t u) { return u >= 0xd800 && u <= 0xdbff; }
bool IsLow(uint32_t u) { return u >= 0xdc00 && u <= 0xdfff; }

// One code point from text at *at, moving past it; false on anything that is
// not strict UTF-8.
bool NextCodePoint(std::string_view text, size_t* at, uint32_t* cp) {
    unsigned char c = static_cast<unsigned char>(text[*at]);
    // The lead byte gives the count of continuation bytes: 0xE2 gives 2, and the mask 0x3f >> 2
    // keeps its low four bits.
    int extra = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : -1;
    // Also fails when fewer bytes remain than the sequence needs.
    if (extra < 0 || text.size() - *at <= size_t(extra)) return false;
    uint32_t v = extra == 0 ? c : c & (0x3fu >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char t = static_cast<unsigned char>(text[*at + size_t(k)]);
        if ((t & 0xc0) != 0x80) return false;
        v = v << 6 | (t & 0x3f);
    }
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and
    // surrogates.
    if (v < kLeast[extra] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return false;
    *at += size_t(extra) + 1;
    *cp = v;
    return true;
}

void PutUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
        return;
    }
    int extra = cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
    static const unsigned char kLead[] = {0, 0xc0, 0xe0, 0xf0};
    out += char(kLead[extra] | (cp >> (6 * extra)));
    for (int k = extra - 1; k >= 0; --k) out += char(0x80 | ((cp >> (6 * k)) & 0x3f));
}

}  // namespace

bool Utf8ToWide(std::string_view text, WideString* wide) {
    WideString out;
    // *wide is written only on success, so a failure leaves it as it was.
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t cp;
        if (!NextCodePoint(text, &at, &cp)) return false;
        if (cp < 0x10000) {
            out += WCHAR(cp);
        } else {
            // U+1F600 becomes 0xF600, then D83D and DE00.
            cp -= 0x10000;
            out += WCHAR(0xd800 | (cp >> 10));
            out += WCHAR(0xdc00 | (cp & 0x3ff));
        }
    }
    *wide = std::move(out);
    return true;
}

std::string WideToUtf8(WideView wide) {
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t u = uint16_t(wide[i]);
        if (IsHigh(u) && i + 1 < wide.size() && IsLow(uint16_t(wide[i + 1]))) {
            u = 0x10000 + ((u - 0xd800) << 10) + (uint16_t(wide[++i]) - 0xdc00);
        } else if (IsHigh(u) || IsLow(u)) {
            // An unpaired surrogate becomes U+FFFD rather than failing.
            u = kReplacement;
        }
        PutUtf8(out, u);
    }
    return out;
}

std::string Utf8Shown(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        uint32_t cp;
        if (!NextCodePoint(bytes, &at, &cp)) {
            // One U+FFFD per bad byte, then the scan resumes at the next byte.
            cp = kReplacement;
            ++at;
        }
        PutUtf8(out, cp);
    }
    return out;
}

size_t WideUnits(std::string_view bytes) {
    size_t units = 0;
    for (size_t at = 0; at < bytes.size();) {
        uint32_t cp = kReplacement;
        if (!NextCodePoint(bytes, &at, &cp)) ++at;
        // A bad byte counts one unit, as its U+FFFD would.
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

size_t WideLength(const WCHAR* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

#if defined(_WIN32)

bool Utf8ToSystem(std::string_view text, std::string* narrow) {
    WideString wide;
    if (!Utf8ToWide(text, &wide)) return false;
    // An empty string is handled first, since a zero-length WideCharToMultiByte call returns 0,
    // which would read as failure.
    if (wide.empty()) {
        narrow->clear();
        return true;
    }
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                &usedDefault);
    // WC_NO_BEST_FIT_CHARS with usedDefault rejects any character the code page would replace.
    if (n <= 0 || usedDefault) return false;
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), out.data(), n, nullptr,
                        &usedDefault);
    if (usedDefault) return false;
    *narrow = std::move(out);
    return true;
}

std::string SystemToUtf8(std::string_view narrow) {
    if (narrow.empty()) return "";
    int n = MultiByteToWideChar(CP_ACP, 0, narrow.data(), int(narrow.size()), nullptr, 0);
    // A failed conversion gives an empty result.
    WideString wide(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, narrow.data(), int(narrow.size()), wide.data(), n);
    return WideToUtf8(wide);
}

#else

bool Utf8ToSystem(std::string_view text, std::string* narrow) {
    narrow->assign(text);
    return true;
}

std::string SystemToUtf8(std::string_view narrow) { return std::string(narrow); }

#endif

}  // namespace hostlib
