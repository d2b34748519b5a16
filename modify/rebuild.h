// Writing an archive anew beside the old one: the temporary file, the copy of
// the retained data, the directory and header, and the replacement. The
// archive's path only ever holds the old archive or the complete new one.
#pragma once

#include "archive/format.h"
#include "platform/staging.h"
#include "plugin/handle.h"

// The archive's path followed by the shortest run of "_" (at least one) that
// names nothing on disk, the name taken literally, into out. False when it
// does not fit kDiskPathLimit.
bool MakeTempName(const DiskPath& archivePath, DiskPath* out);

// Writes the handle's header at offset 0 of its stream: false when that fails.
bool WriteArchiveHeader(ArchiveHandle* handle);

// An existing archive opened for a rebuild. Until it is closed it holds an
// advisory lock that every other rebuild of the same file waits for, so that
// modifications follow one another and none is lost; listing and extracting
// never wait for it. Close it only once the new file is in its place.
class OldArchive {
public:
    OldArchive() = default;
    OldArchive(const OldArchive&) = delete;
    OldArchive& operator=(const OldArchive&) = delete;
    ~OldArchive() { Close(); }

    // Opens the archive at path, waits for the lock (reporting progress with
    // the archive's file name and size 0 meanwhile, so that the user can
    // cancel) and, once granted, loads the directory of the file that path
    // names then. A change that is putting a new file in that one's place
    // has it go on to the new one. 0 with handle() set; with absentIsNew also 0 and no handle
    // when nothing is at path; E_BAD_ARCHIVE when it cannot be opened, is not
    // a regular file or not an archive; E_EABORTED; E_NO_MEMORY.
    int Open(const DiskPath& path, bool absentIsNew);
    ArchiveHandle* handle() const { return handle_; }
    // The file's own path: where a link at the path given leads.
    const DiskPath& path() const { return path_; }
    // The file opened and locked, while it is open, and which file it was.
    DiskFile file() const { return file_; }
    const FileId& id() const { return id_; }
    void Close();

private:
    ArchiveHandle* handle_ = nullptr;
    DiskFile file_;
    FileId id_;
    DiskPath path_;
};

// The tree a rebuild starts from: 0 when the old handle's tree can be written
// again, a fresh empty root when its directory area was empty, E_BAD_ARCHIVE
// when the directory was cut short (a rebuild would drop entries unread), or
// E_NO_MEMORY.
int PrepareRebuildTree(ArchiveHandle* old);

// Writes the header template at offset 0 of dst's stream, then the stored
// bytes of every file entry of src's tree in pre-order, pointing each at its
// new position; dst's directoryOffset ends at the end of the data. Reports
// progress, with size 0, after each CHUNK_SIZE piece of a file entry's data
// (once for an empty one). 0, E_BAD_ARCHIVE (an entry's data lie beyond the
// end of the old file), E_EREAD, E_EWRITE (also when the archive would reach
// 2 GiB), E_EABORTED or E_NO_MEMORY.
int CopyRetainedData(ArchiveHandle* dst, ArchiveHandle* src);

// Writes the directory of root at the stream's position, sets archiveEnd and
// rewrites the header at offset 0. 0, or E_EWRITE when a write failed or the
// archive would reach 2 GiB.
int FinishArchive(ArchiveHandle* dst, const DirEntry* root);

// Whether an unlocked file beside an archive is what a killed change of
// ours left: empty, or our header not yet made final.
bool UnfinishedArchive(DiskFile file, uint64_t size);

// An archive being written beside its final path, without a name others
// could open while the system allows it (platform/staging.h). It is removed
// when this goes out of scope, unless it has been put in its place or kept.
class TempArchive {
public:
    TempArchive() = default;
    TempArchive(const TempArchive&) = delete;
    TempArchive& operator=(const TempArchive&) = delete;
    ~TempArchive();

    // First removes what killed changes left beside finalPath, then creates
    // the handle and the file: 0, E_ECREATE or E_NO_MEMORY. One that is to
    // replace an archive is its owner's alone until then; a new one is made
    // as any new file is.
    int Create(const DiskPath& finalPath, bool replacing);
    ArchiveHandle* handle() const { return handle_; }
    // Its name while it has one, else the final path: where names made
    // beside it start.
    const DiskPath& path() const { return file_.name().empty() ? finalPath_ : file_.name(); }
    const FileId& file() const { return file_.id(); }

    // FinishArchive with root, then the data flushed to disk and the stream
    // closed: 0 or E_EWRITE.
    int Finish(const DirEntry* root);
    // Moves the finished file to finalPath, where nothing may stand: 0,
    // E_ECREATE when something has appeared there meanwhile, or E_EWRITE.
    int Place(const DiskPath& finalPath);
    // Puts the finished file in the place of old, in one step, keeping the
    // archive's attributes and who may read it: on Windows its DACL,
    // attributes and creation time, elsewhere its mode, owner and group.
    // Old stays open, and so locked, until it has been replaced where the
    // system allows it. 0, or E_EWRITE: the new file is then removed when the
    // archive provably still stands at its path as it was, and otherwise
    // kept under its name (the archive's path and a run of "_").
    int Replace(OldArchive& old);

private:
    ArchiveHandle* handle_ = nullptr;
    StagedFile file_;
    DiskPath finalPath_;
};
