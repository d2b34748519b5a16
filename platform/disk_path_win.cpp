// Disk paths on Windows: UTF-16 for the wide services; narrow text in the
// ANSI code page.
#if defined(_WIN32)

#include "platform/disk_path.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string.h>
#include <wchar.h>

#include "platform/unicode.h"

namespace {

constexpr UINT kUtf8 = 65001;

WideText FromCodePage(const char* text, size_t length) {
    WideText out;
    if (length == 0) return out;
    int n = MultiByteToWideChar(CP_ACP, 0, text, int(length), nullptr, 0);
    if (n <= 0) return out;
    out.resize(size_t(n));
    MultiByteToWideChar(CP_ACP, 0, text, int(length), &out[0], n);
    return out;
}

}  // namespace

bool DiskPathFromNarrow(const char* text, DiskPath* out) {
    if (!text) return false;
    *out = FromCodePage(text, strlen(text));
    return *text == 0 || !out->empty();
}

bool DiskPathFromWide(const WideChar* text, DiskPath* out) {
    if (!text) return false;
    *out = text;
    return true;
}

bool ArchiveNameFromWide(const WideChar* text, size_t length, std::string* out) {
    out->clear();
    if (length == 0) return true;
    if (GetACP() == kUtf8) {
        return Utf16ToUtf8(reinterpret_cast<const char16_t*>(text), length, out);
    }
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, int(length), nullptr, 0, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) return false;
    out->resize(size_t(n));
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, int(length), &(*out)[0], n, nullptr, &usedDefault);
    return !usedDefault;
}

WideText WideFromArchiveName(const char* name, size_t length) { return FromCodePage(name, length); }

DiskPath DiskFromArchiveName(const char* name) { return FromCodePage(name, strlen(name)); }

namespace {
// Names are stored in the ANSI code page: UTF-8 when that is 65001, else
// single bytes and, in the code pages of East Asia, lead and trail bytes.
bool StoredAsUtf8() {
    static const bool utf8 = GetACP() == kUtf8;
    return utf8;
}
}  // namespace

// Trail bytes of every double-byte code page lie from 0x40 up.
size_t ArchiveCharLength(const unsigned char* s, size_t left) {
    if (StoredAsUtf8()) return Utf8Length(s, left);
    return left > 1 && IsDBCSLeadByte(s[0]) && s[1] >= 0x40 ? 2 : 1;
}

bool IsLoneLeadByte(unsigned char c) { return !StoredAsUtf8() && IsDBCSLeadByte(c); }

size_t WidenArchiveName(const char* name, size_t n, WideChar* out) {
    int units = n ? MultiByteToWideChar(CP_ACP, 0, name, int(n), out, int(n)) : 0;
    return units > 0 ? size_t(units) : 0;
}

std::string NarrowFromDisk(const DiskPath& path) {
    std::string out;
    if (path.empty()) return out;
    int n = WideCharToMultiByte(CP_ACP, 0, path.data(), int(path.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return out;
    out.resize(size_t(n));
    WideCharToMultiByte(CP_ACP, 0, path.data(), int(path.size()), &out[0], n, nullptr, nullptr);
    return out;
}

WideText WideFromDisk(const DiskPath& path) { return path; }

#endif
