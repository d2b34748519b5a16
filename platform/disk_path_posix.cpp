// Disk paths on POSIX: UTF-8 bytes, with the Windows host's "\" made "/" as
// they come in.
#if !defined(_WIN32)

#include "platform/disk_path.h"

#include "platform/path_style.h"
#include "platform/unicode.h"

namespace {

// Backslashes become "/" only when kPathSeparator is '\\'; otherwise the text passes through
// unchanged.
DiskPath FromHost(std::string text) {
    if (kPathSeparator == '\\')
        for (char& c : text)
            if (c == '\\') c = '/';
    return text;
}

}  // namespace

bool DiskPathFromNarrow(const char* text, DiskPath* out) {
    if (!text) return false;
    *out = FromHost(text);
    return true;
}

bool DiskPathFromWide(const WideChar* text, DiskPath* out) {
    std::string utf8;
    // The null check comes first, because the length is only measured on a non-null pointer;
    // malformed UTF-16 fails the whole call.
    if (!text || !Utf16ToUtf8(text, std::char_traits<char16_t>::length(text), &utf8)) return false;
    *out = FromHost(std::move(utf8));
    return true;
}

bool ArchiveNameFromWide(const WideChar* text, size_t length, std::string* out) {
    return Utf16ToUtf8(text, length, out);
}

WideText WideFromArchiveName(const char* name, size_t length) { return Utf8ToUtf16(name, length); }

DiskPath DiskFromArchiveName(const char* name) { return FromHost(name); }

size_t ArchiveCharLength(const unsigned char* s, size_t left) { return Utf8Length(s, left); }

// UTF-8 has no double-byte lead bytes, so no byte is ever a lone one.
bool IsLoneLeadByte(unsigned char) { return false; }

size_t WidenArchiveName(const char* name, size_t n, WideChar* out) {
    const auto* s = reinterpret_cast<const unsigned char*>(name);
    size_t length = 0;
    for (size_t i = 0, bytes; i < n; i += bytes) {
        bytes = Utf8Length(s + i, n - i);
        // A lead byte keeps its payload bits: three-byte 0xE2 & (0x7F >> 3) gives 0x02. A single
        // byte from 0x80 up becomes U+FFFD.
        char32_t c = bytes > 1 ? s[i] & (0x7F >> bytes) : s[i] < 0x80 ? s[i] : 0xFFFD;
        for (size_t k = 1; k < bytes; ++k) c = c << 6 | (s[i + k] & 0x3F);
        // Above the BMP a surrogate pair is written: U+1F600 gives 0xD83D then 0xDE00.
        if (c >= 0x10000) {
            out[length++] = WideChar(0xD800 + ((c - 0x10000) >> 10));
            c = 0xDC00 + (c & 0x3FF);
        }
        out[length++] = WideChar(c);
    }
    // Each unit written uses at least one input byte, so an out buffer of n units is enough.
    return length;
}

std::string NarrowFromDisk(const DiskPath& path) { return path; }

WideText WideFromDisk(const DiskPath& path) { return Utf8ToUtf16(path.data(), path.size()); }

#endif
