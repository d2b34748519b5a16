#include <string.h>

#include <memory>

#include "archive/pathedit.h"
#include "modify/compress.h"
#include "modify/modify.h"
#include "modify/rebuild.h"
#include "plugin/report.h"

namespace {

// The source's path on disk: srcPath, the host's separator unless it ends with
// a separator, the name, less one trailing separator. An empty srcPath leaves
// the bare name. False when it would not fit out (PATH_LIMIT bytes).
bool BuildSourcePath(char* out, const char* srcPath, const char* name) {
    size_t base = srcPath ? strlen(srcPath) : 0;
    size_t length = strlen(name);
    bool separator = base > 0 && !IsSeparator(srcPath[base - 1]);
    size_t total = base + separator + length;
    out[0] = 0;
    if (total >= PATH_LIMIT) return false;
    if (base) memcpy(out, srcPath, base);
    if (separator) out[base] = kReportSeparator;
    memcpy(out + base + separator, name, length);
    if (total > 0 && IsSeparator(out[total - 1])) --total;
    out[total] = 0;
    return true;
}

// The files a packing call writes: the archive and its temporary file.
struct OwnFiles {
    FileId archive, temp;
    bool Holds(const FileId& id) const { return SameFile(id, archive) || SameFile(id, temp); }
};

// Adds one name of the list: its entry, and for a file its data. A name that
// does not fit, has no directory to go to or has no source is no failure.
int AddName(ArchiveHandle* archive, Compressor& compressor, const char* subPath, const char* srcPath,
            const char* name, const OwnFiles& own) {
    char inArchive[PATH_LIMIT], source[PATH_LIMIT];
    if (!BuildListedPath(inArchive, subPath, name) || !BuildSourcePath(source, srcPath, name)) return 0;
    // An archive never swallows itself, by whatever name it is given.
    if (own.Holds(IdOfPath(source))) return 0;
    // A folder that is already there takes the source's times and attributes
    // instead of getting a second entry of the same name beside it.
    DirEntry* entry = NamesDirectory(inArchive) ? FindEntryByPath(archive->root, inArchive) : nullptr;
    if (entry && !(entry->flags & ENTRY_DIRECTORY)) entry = nullptr;
    bool noMemory = false;
    if (!entry) entry = AddEntryByPath(archive->root, inArchive, &noMemory);
    if (!entry) return noMemory ? E_NO_MEMORY : 0;
    archive->current = entry;

    WIN32_FIND_DATAA found;
    if (!ProbePath(source, &found)) return 0;
    entry->attributes = found.dwFileAttributes;
    FileTimeToLocalFileTime(&found.ftCreationTime, &entry->creationTime);
    FileTimeToLocalFileTime(&found.ftLastAccessTime, &entry->lastAccessTime);
    FileTimeToLocalFileTime(&found.ftLastWriteTime, &entry->lastWriteTime);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        entry->flags = NEW_DIR_FLAGS;
        return 0;
    }
    // Named as a directory: its record has no place for data.
    if (entry->flags & ENTRY_DIRECTORY) return 0;

    std::unique_ptr<FILE, decltype(&fclose)> file(OpenStream(source, "rb"), fclose);
    if (!file) return E_EOPEN;
    uint64_t size = uint64_t(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    if (int code = CompressSourceFile(archive, file.get(), size, compressor)) return code;
    entry->flags |= NEW_FILE_FLAGS;
    entry->attributes |= FILE_ATTRIBUTE_COMPRESSED;
    entry->method = METHOD_ZLIB;
    return 0;
}

int StartNewArchive(ArchiveHandle* archive) {
    archive->header = HeaderTemplate();
    unsigned char raw[HEADER_SIZE];
    EncodeHeader(archive->header, raw);
    if (fwrite(raw, 1, HEADER_SIZE, archive->stream) != HEADER_SIZE) return E_EWRITE;
    archive->root = NewEntry();
    if (!archive->root) return E_NO_MEMORY;
    archive->root->flags = ENTRY_DIRECTORY;
    return 0;
}

}  // namespace

int PackArchive(const char* packedFile, const char* subPath, const char* srcPath, const char* addList) {
    // Open until the new file is in its place: other changes wait for it.
    OldArchive old;
    int code = old.Open(packedFile, true);
    if (code) return code;
    ArchiveHandle* existing = old.handle();
    if (existing) {
        if ((code = PrepareRebuildTree(existing))) return code;
        // Files added again replace their entries; directories stay with their contents.
        RemoveListedEntries(existing->root, subPath, addList, true);
    }

    // A new archive too is written under a temporary name, so that no partial
    // one is ever left at its path.
    TempArchive temp;
    if ((code = temp.Create(existing ? old.path() : packedFile, existing != nullptr))) return code;
    ArchiveHandle* archive = temp.handle();
    if (existing) {
        if ((code = CopyRetainedData(archive, existing))) return code;
        archive->root = existing->root;
        existing->root = nullptr;
    } else if ((code = StartNewArchive(archive))) {
        return code;
    }

    OwnFiles own = {existing ? existing->file : FileId(), temp.file()};
    Compressor compressor;
    for (const char* name = addList; name && *name; name += strlen(name) + 1)
        if ((code = AddName(archive, compressor, subPath, srcPath, name, own))) return code;

    long end = ftell(archive->stream);
    if (end < 0) return E_EWRITE;
    archive->header.directoryOffset = WidenPosition(end);
    if ((code = temp.Finish(archive->root))) return code;
    return existing ? temp.Replace(old) : temp.Place(packedFile);
}
