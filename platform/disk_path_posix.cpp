// Disk paths on POSIX: UTF-8 bytes, with the Windows host's "\" made "/" as
// they come in.
#if !defined(_WIN32)

#include "platform/disk_path.h"

#include "platform/path_style.h"
#include "platform/unicode.h"

namespace {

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
    if (!text || !Utf16ToUtf8(text, std::char_traits<char16_t>::length(text), &utf8)) return false;
    *out = FromHost(std::move(utf8));
    return true;
}

bool ArchiveNameFromWide(const WideChar* text, size_t length, std::string* out) {
    return Utf16ToUtf8(text, length, out);
}

WideText WideFromArchiveName(const char* name, size_t length) { return Utf8ToUtf16(name, length); }

DiskPath DiskFromArchiveName(const char* name) { return FromHost(name); }

std::string NarrowFromDisk(const DiskPath& path) { return path; }

WideText WideFromDisk(const DiskPath& path) { return Utf8ToUtf16(path.data(), path.size()); }

#endif
