// Writing an archive anew beside the old one: the temporary file, the copy of
// the retained data, the directory and header, and the replacement. The
// archive's path only ever holds the old archive or the complete new one.
#pragma once

#include "archive/format.h"
#include "plugin/handle.h"
#include "plugin/winapi.h"

// True when something on disk matches path (a pattern matches like a find);
// findData, when given, then describes the first match.
bool ProbePath(const char* path, WIN32_FIND_DATAA* findData = nullptr);

// The archive's path followed by the shortest run of "_" (at least one) that
// names nothing on disk, into out (PATH_LIMIT bytes). False when it does not fit.
bool MakeTempName(const char* archivePath, char* out);

// The tree a rebuild starts from: 0 when the old handle's tree can be written
// again, a fresh empty root when its directory area was empty, E_BAD_ARCHIVE
// when the directory was cut short (a rebuild would drop entries unread), or
// E_NO_MEMORY.
int PrepareRebuildTree(ArchiveHandle* old);

// Writes the header template at offset 0 of dst's stream, then the stored
// bytes of every file entry of src's tree in pre-order, pointing each at its
// new position; dst's directoryOffset ends at the end of the data. Reports
// progress once per file entry after its data. 0, E_BAD_ARCHIVE (an entry's
// data lie beyond the end of the old file), E_EREAD, E_EWRITE (also when the
// archive would reach 2 GiB), E_EABORTED or E_NO_MEMORY.
int CopyRetainedData(ArchiveHandle* dst, ArchiveHandle* src);

// Writes the directory of root at the stream's position, sets archiveEnd and
// rewrites the header at offset 0. 0, or E_EWRITE when a write failed or the
// archive would reach 2 GiB.
int FinishArchive(ArchiveHandle* dst, const DirEntry* root);

// Puts the closed temporary file in the archive's place in one step, with the
// archive's former attributes. 0, or E_EWRITE with the archive as it was.
int ReplaceArchive(const char* archivePath, const char* tempPath);

// An archive being written under a temporary name beside its final path. The
// file is created exclusively and deleted when this goes out of scope, unless
// Place has moved it to its final path.
class TempArchive {
public:
    TempArchive() = default;
    TempArchive(const TempArchive&) = delete;
    TempArchive& operator=(const TempArchive&) = delete;
    ~TempArchive();

    // Creates the handle and the file: 0, E_ECREATE or E_NO_MEMORY.
    int Create(const char* finalPath);
    ArchiveHandle* handle() const { return handle_; }
    const char* path() const { return path_; }

    // FinishArchive with root, then the data flushed to disk and the file
    // closed: 0 or E_EWRITE.
    int Finish(const DirEntry* root);
    // Moves the finished file to finalPath, replacing the archive there when
    // replace is set: 0 or E_EWRITE.
    int Place(const char* finalPath, bool replace);

private:
    ArchiveHandle* handle_ = nullptr;
    char path_[PATH_LIMIT] = "";
    bool onDisk_ = false;
};
