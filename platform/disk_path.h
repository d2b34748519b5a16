// Paths on disk in the system's own form, kept apart from names inside an
// archive: UTF-16 for Windows' wide services, bytes (UTF-8) on POSIX. Names
// inside an archive are bytes in the archive's encoding: the ANSI code page
// on Windows, UTF-8 elsewhere. The conversions between the forms, and the
// services that take a disk path, live here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/winapi.h"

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

inline bool IsDiskSeparator(DiskChar c) { return c == DiskChar('/') || c == DiskChar('\\'); }

// A path from a narrow function: the ANSI code page on Windows, the bytes as
// they are elsewhere. False when it cannot be read.
bool DiskPathFromNarrow(const char* text, DiskPath* out);
// A path from a wide function: as it is on Windows, UTF-8 elsewhere. False at
// an unpaired surrogate, which names no file.
bool DiskPathFromWide(const WideChar* text, DiskPath* out);

// A name from a wide function in the archive's encoding: false when that
// cannot hold it exactly (no look-alike is ever stored instead).
bool ArchiveNameFromWide(const WideChar* text, size_t length, std::string* out);
// A stored name for a wide function; bytes that are no character show as
// U+FFFD.
WideText WideFromArchiveName(const char* name, size_t length);
// A stored name as a disk path component.
DiskPath DiskFromArchiveName(const char* name);

// A disk path for a narrow or a wide callback.
std::string NarrowFromDisk(const DiskPath& path);
WideText WideFromDisk(const DiskPath& path);

// The services of platform/winapi.h that take a path, on a disk path. On
// Windows they use the wide services, and a path that is beyond MAX_PATH
// once made absolute reaches them normalized, with the "\\?\" prefix.
HANDLE DiskCreateFile(const DiskPath& path, DWORD access, DWORD shareMode, DWORD disposition, DWORD flags);
DWORD DiskAttributes(const DiskPath& path);
bool DiskSetAttributes(const DiskPath& path, DWORD attributes);
bool DiskDelete(const DiskPath& path);
// The bytes this process may still write on the volume of the folder that
// holds the name path (which need not exist): false when the system cannot
// tell.
bool DiskFreeSpace(const DiskPath& path, uint64_t* bytes);
// Never replaces an existing file.
bool DiskMove(const DiskPath& from, const DiskPath& to);
#if defined(_WIN32)
// The form in which a path reaches the wide services: beyond MAX_PATH with
// the "\\?\" prefix.
DiskPath DiskServicePath(const DiskPath& path);
#endif

// What a find tells of the first match of a path.
struct DiskFindData {
    DWORD attributes;
    FILETIME creation, lastAccess, lastWrite;
    uint64_t size;
};
// A find of path: false when nothing matches.
bool DiskFind(const DiskPath& path, DiskFindData* out);
// The path of the open file itself, in the form the services above take.
bool DiskFinalPath(HANDLE file, DiskPath* out);
