// Paths on disk in the system's own form, kept apart from names inside an
// archive: UTF-16 for Windows' wide services, bytes (UTF-8) on POSIX. Names
// inside an archive are bytes in the archive's encoding: the ANSI code page
// on Windows, UTF-8 elsewhere. A path is converted once, where it comes in
// from the host: on POSIX that is where the Windows host's "\" becomes "/".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#if defined(_WIN32)
using DiskChar = wchar_t;
using WideChar = wchar_t;  // the host's UTF-16 unit
#else
using DiskChar = char;
using WideChar = char16_t;
#endif
using DiskPath = std::basic_string<DiskChar>;
using WideText = std::basic_string<WideChar>;

// The longest disk path, in units, with its NUL: on Windows what the long
// ("\\?\") form takes, the system's own bound elsewhere (UTF-8 takes up to
// three bytes for a character the host counts as one).
constexpr size_t kDiskPathLimit =
#if defined(_WIN32)
    32767;
#else
    4096;
#endif

#if defined(_WIN32)
constexpr DiskChar kDiskSeparator = L'\\';
inline bool IsDiskSeparator(DiskChar c) { return c == L'/' || c == L'\\'; }
#else
constexpr DiskChar kDiskSeparator = '/';
inline bool IsDiskSeparator(DiskChar c) { return c == '/'; }
#endif

// A path from a narrow function: the ANSI code page on Windows, the bytes
// elsewhere, with the host's "\" made "/" where the host separates with it.
// False when it cannot be read.
bool DiskPathFromNarrow(const char* text, DiskPath* out);
// A path from a wide function: as it is on Windows, UTF-8 elsewhere (with
// "\" as above). False at an unpaired surrogate, which names no file.
bool DiskPathFromWide(const WideChar* text, DiskPath* out);

// A name from a wide function in the archive's encoding: false when that
// cannot hold it exactly (no look-alike is ever stored instead).
bool ArchiveNameFromWide(const WideChar* text, size_t length, std::string* out);
// A stored name for a wide function; bytes that are no character show as
// U+FFFD.
WideText WideFromArchiveName(const char* name, size_t length);
// The bytes of the character that starts a stored name at s (at least 1): in
// UTF-8, or on Windows in the ANSI code page with its lead and trail bytes.
size_t ArchiveCharLength(const unsigned char* s, size_t left);
// Whether c, as the last byte of a name, would be a lead byte without its trail.
bool IsLoneLeadByte(unsigned char c);
// A stored name as wide units into out, which has room for length units (a
// unit takes a byte at least): how many were written.
size_t WidenArchiveName(const char* name, size_t length, WideChar* out);
// A stored name (a name of the list to add) as a disk path.
DiskPath DiskFromArchiveName(const char* name);

// A disk path for a narrow or a wide callback.
std::string NarrowFromDisk(const DiskPath& path);
WideText WideFromDisk(const DiskPath& path);
