// A Linux file manager as it drives the plugin, step for step: its header
// block, its call order, its "/" paths and the -1 handle of its self-contained
// calls. It never asks GetPackerCaps while it browses, extracts or modifies.
#pragma once

#include <stddef.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/abi/host.h"

namespace linux_host {

// The host's header block: packed, 576 bytes, zero-filled before each call.
#pragma pack(push, 1)
struct HeaderBlock {
    char ArcName[260];
    char FileName[260];
    int Flags, PackSize, UnpSize, HostOS, FileCRC, FileTime, UnpVer, Method, FileAttr;
    char* CmtBuf;
    int CmtBufSize, CmtSize, CmtState;
};
#pragma pack(pop)
static_assert(sizeof(HeaderBlock) == 576, "the host's layout");

// Unix file modes as the host reads them from FileAttr.
constexpr int kTypeMask = 0170000, kDirectory = 0040000, kRegular = 0100000;
inline bool IsDirMode(int mode) { return (mode & kTypeMask) == kDirectory; }

// An entry as this host reads it: FileTime a signed Unix time, FileAttr a mode.
struct Row {
    std::string name;
    int pack, unp, time, attr;
};

// Lists the archive as the host's panel does: every entry, each skipped.
std::vector<Row> Browse(const std::string& archive);

// The host's copy-out: it makes the folders itself, extracts the files that
// selected accepts to target + "/" + name (DestPath null) and, once done,
// gives its folders FileAttr with chmod and FileTime as their times. Returns
// the first non-zero result, or 0.
int Extract(const std::string& archive, const std::string& target,
            const std::function<bool(const std::string&)>& selected = nullptr);

// Copy-in: PackFiles with the archive's absolute path, subPath (none at the
// root), srcDir with a trailing "/", and names relative to it.
int CopyIn(const std::string& archive, const char* subPath, const std::string& srcDir,
           std::initializer_list<const char*> names);

// Delete: whole folders named "dir/*.*".
int DeleteFrom(const std::string& archive, std::initializer_list<const char*> names);
// Seconds since 1970 (UTC) of a file's last write.
int64_t LastWriteUnix(const std::string& path);
// Sets a file's or folder's times to seconds since 1970 (UTC).
bool SetUnixTime(const std::string& path, int64_t seconds);
// The permission bits of a file or folder.
int Permissions(const std::string& path);

}  // namespace linux_host
