// A Linux file manager as it drives the plugin, step for step: its header
// blocks, its call order, its "/" paths and the -1 handle of its self-contained
// calls. It never asks GetPackerCaps while it browses, extracts or modifies.
// With a plugin that has the wide functions it calls them (OpenArchiveW,
// ReadHeaderExW, ProcessFileW, PackFilesW, DeleteFilesW), its strings UTF-16
// converted from the system's UTF-8, and sets callbacks of both kinds; older
// hosts call the narrow ones.
#pragma once

#include <stddef.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/abi/host.h"

namespace linux_host {

// The host's header blocks, packed (no padding at all), zero-filled before
// each call: for ReadHeader 576 bytes.
#pragma pack(push, 1)
struct HeaderBlock {
    char ArcName[260];
    char FileName[260];
    int Flags, PackSize, UnpSize, HostOS, FileCRC, FileTime, UnpVer, Method, FileAttr;
    char* CmtBuf;
    int CmtBufSize, CmtSize, CmtState;
};

// Its block for ReadHeaderExW; names in UTF-16 units.
struct HeaderBlockW {
    char16_t ArcName[1024];
    char16_t FileName[1024];
    int Flags;
    unsigned PackSize, PackSizeHigh, UnpSize, UnpSizeHigh;
    int HostOS, FileCRC, FileTime, UnpVer, Method, FileAttr;
    char* CmtBuf;
    int CmtBufSize, CmtSize, CmtState;
    char Reserved[1024];
};
// And for OpenArchiveW.
struct OpenDataW {
    char16_t* ArcName;
    int OpenMode, OpenResult;
    char16_t* CmtBuf;
    int CmtBufSize, CmtSize, CmtState;
};
#pragma pack(pop)
static_assert(sizeof(HeaderBlockW) == 4096 + 11 * 4 + sizeof(char*) + 3 * 4 + 1024, "the host's layout");
static_assert(sizeof(OpenDataW) == 2 * sizeof(char*) + 5 * 4, "the host's layout");
static_assert(sizeof(HeaderBlock) == 576, "the host's layout");

// Unix file modes as the host reads them from FileAttr.
constexpr int kTypeMask = 0170000, kDirectory = 0040000, kRegular = 0100000;
inline bool IsDirMode(int mode) { return (mode & kTypeMask) == kDirectory; }

// An entry as this host reads it: FileTime a signed Unix time, FileAttr a mode.
struct Row {
    std::string name;
    int pack, unp, time, attr;
};

// Which functions the host calls.
enum class Calls { Narrow, Wide };
constexpr Calls kBoth[] = {Calls::Narrow, Calls::Wide};
const char* Shown(Calls calls);

// Lists the archive as the host's panel does: every entry, each skipped.
std::vector<Row> Browse(const std::string& archive, Calls calls = Calls::Wide);

// The host's copy-out: it makes the folders itself, extracts the files that
// selected accepts to target + "/" + name (DestPath null) and, once done,
// gives its folders FileAttr with chmod and FileTime as their times. Returns
// the first non-zero result, or 0.
int Extract(const std::string& archive, const std::string& target,
            const std::function<bool(const std::string&)>& selected = nullptr, Calls calls = Calls::Wide);

// Copy-in: PackFiles with the archive's absolute path, subPath (none at the
// root), srcDir with a trailing "/", and names relative to it.
int CopyIn(const std::string& archive, const char* subPath, const std::string& srcDir,
           std::initializer_list<const char*> names, Calls calls = Calls::Wide);

// Delete: whole folders named "dir/*.*".
int DeleteFrom(const std::string& archive, std::initializer_list<const char*> names, Calls calls = Calls::Wide);
// Recognition by content.
int CanHandleFile(const std::string& file, Calls calls = Calls::Wide);
// The names the progress callbacks of the last CopyIn, DeleteFrom or
// Extract received, in UTF-8, and through which kind of callback.
struct ProgressCall {
    std::string name;
    bool wide;
};
const std::vector<ProgressCall>& ProgressCalls();
// A byte range of a header block.
struct Span {
    size_t at, size;
};
// Whether every byte of block outside the spans still holds fill, as the
// host left it.
bool OnlySpansWritten(const unsigned char* block, size_t size, unsigned char fill, std::initializer_list<Span> spans);

// Seconds since 1970 (UTC) of a file's last write.
int64_t LastWriteUnix(const std::string& path);
// Sets a file's or folder's times to seconds since 1970 (UTC).
bool SetUnixTime(const std::string& path, int64_t seconds);
// The permission bits of a file or folder.
int Permissions(const std::string& path);

}  // namespace linux_host
