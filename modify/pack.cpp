#include <string.h>

#include <memory>
#include <vector>

#include "archive/pathedit.h"
#include "modify/compress.h"
#include "modify/modify.h"
#include "modify/rebuild.h"
#include "modify/workers.h"
#include "platform/path_style.h"

namespace {

// Sources queued ahead of the writer: a path each (a few hundred bytes with
// their records), opened only once a worker takes it. Deep enough that the
// workers run on past a large source while the writer waits for it.
constexpr size_t kQueuedLimit = 65536;

// The source's path on disk: srcPath, the host's separator unless it ends with
// a separator, the name, less one trailing separator. An empty srcPath leaves
// the bare name. False when it would not fit kDiskPathLimit.
bool BuildSourcePath(DiskPath* out, const DiskPath& srcPath, const DiskPath& name) {
    bool separator = !srcPath.empty() && !IsDiskSeparator(srcPath.back());
    out->clear();
    if (srcPath.size() + separator + name.size() >= kDiskPathLimit) return false;
    *out = srcPath;
    if (separator) *out += DiskChar(kPathSeparator);
    *out += name;
    if (!out->empty() && IsDiskSeparator(out->back())) out->pop_back();
    return true;
}

// The names of the list on disk: given, or made from the stored names.
class DiskNames {
public:
    DiskNames(const char* addList, const std::vector<DiskPath>* given) : given_(given) {
        if (given) return;
        for (const char* name = addList; name && *name; name += strlen(name) + 1) made_.push_back(DiskFromArchiveName(name));
    }
    const DiskPath& operator[](size_t i) const { return given_ ? (*given_)[i] : made_[i]; }

private:
    const std::vector<DiskPath>* given_;
    std::vector<DiskPath> made_;
};

// The files a packing call writes: the archive and its temporary file.
struct OwnFiles {
    FileId archive, temp;
    bool Holds(const FileId& id) const { return SameFile(id, archive) || SameFile(id, temp); }
};

// Refuses, before anything is opened or written, a list that would put an
// entry where any reader could follow it out of its folder, or could not be
// placed whole: all or nothing.
int CheckNames(const char* subPath, const DiskPath& srcPath, const char* addList, const DiskNames& diskNames) {
    if (subPath && !IsPlainName(subPath)) return E_ECREATE;
    char inArchive[ARCHIVE_PATH_SIZE];
    DiskPath source;
    size_t i = 0;
    for (const char* name = addList; name && *name; name += strlen(name) + 1, ++i) {
        if (!IsPlainName(name) || !BuildListedPath(inArchive, subPath, name) ||
            !BuildSourcePath(&source, srcPath, diskNames[i]))
            return E_ECREATE;
    }
    return 0;
}

// Whether a find could take the source's name for a pattern.
bool FindCouldMatchOthers(const DiskPath& path) {
    for (auto c : path)
        if (c == '*' || c == '?' || c == '<' || c == '>' || c == '"') return true;
    return false;
}

// Where the files' data go: compressed on this thread as each name is added,
// or queued for the workers, whose output is written in the same order.
struct DataSink {
    Compressor* compressor;
    PackWorkers* workers;

    int Add(ArchiveHandle* archive, const DiskPath& source, uint64_t size) {
        if (workers) return workers->Queue(source, size, archive->current);
        std::unique_ptr<FILE, decltype(&fclose)> file(OpenSource(source), fclose);
        if (!file) return E_EOPEN;
        return CompressSourceFile(archive, file.get(), size, *compressor);
    }
};

// Adds one name of the list: its entry, and for a file its data. A name with
// no directory to go to is passed over; a source that is not there fails the
// call, as one that cannot be opened does.
int AddName(ArchiveHandle* archive, DataSink& data, FolderIndex& index, const char* subPath,
            const DiskPath& srcPath, const char* name, const DiskPath& diskName, const OwnFiles& own) {
    char inArchive[ARCHIVE_PATH_SIZE];
    DiskPath source;
    if (!BuildListedPath(inArchive, subPath, name) || !BuildSourcePath(&source, srcPath, diskName)) return E_ECREATE;
    // An archive never swallows itself, by whatever name it is given.
    if (own.Holds(IdOfPath(source))) return 0;
    // A folder that is already there, named with or without a separator, takes
    // the source's times and attributes instead of a second entry beside it.
    DirEntry* entry = FindNamedEntry(archive->root, inArchive, &index);
    bool existingFolder = entry && (entry->flags & ENTRY_DIRECTORY);
    if (!existingFolder) {
        bool noMemory = false;
        entry = AddEntryByPath(archive->root, inArchive, &noMemory, &index);
        if (!entry) return noMemory ? E_NO_MEMORY : 0;
    }
    archive->current = entry;

    // The name itself, never a pattern: a source gone since the host listed
    // it must not be taken for another file that matches.
    DiskFindData found;
    if (FindCouldMatchOthers(source) && DiskAttributes(source) == INVALID_FILE_ATTRIBUTES) return E_EOPEN;
    if (!ProbePath(source, &found)) return E_EOPEN;
    bool folder = found.attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A file never takes a folder's place: what the folder holds would go.
    if (existingFolder && !folder && !NamesDirectory(name)) return E_ECREATE;
    entry->attributes = found.attributes;
    FileTimeToLocalFileTime(&found.creation, &entry->creationTime);
    FileTimeToLocalFileTime(&found.lastAccess, &entry->lastAccessTime);
    FileTimeToLocalFileTime(&found.lastWrite, &entry->lastWriteTime);
    if (folder) {
        entry->flags = NEW_DIR_FLAGS;
        return 0;
    }
    // Named as a directory: its record has no place for data.
    if (entry->flags & ENTRY_DIRECTORY) return 0;

    if (int code = data.Add(archive, source, found.size)) return code;
    entry->flags |= NEW_FILE_FLAGS;
    entry->attributes |= FILE_ATTRIBUTE_COMPRESSED;
    entry->method = METHOD_ZLIB;
    return 0;
}

int StartNewArchive(ArchiveHandle* archive) {
    archive->header = HeaderTemplate();
    if (!WriteArchiveHeader(archive)) return E_EWRITE;
    archive->root = NewEntry();
    if (!archive->root) return E_NO_MEMORY;
    archive->root->flags = ENTRY_DIRECTORY;
    return 0;
}

}  // namespace

int PackArchive(const DiskPath& packedFile, const char* subPath, const DiskPath& srcPath, const char* addList,
                const std::vector<DiskPath>* given) {
    DiskNames diskNames(addList, given);
    int code = CheckNames(subPath, srcPath, addList, diskNames);
    if (code) return code;
    // Open until the new file is in its place: other changes wait for it.
    OldArchive old;
    code = old.Open(packedFile, true);
    if (code) return code;
    ArchiveHandle* existing = old.handle();
    FolderIndex index;  // of the tree edited here, whichever handle holds it
    if (existing) {
        if ((code = PrepareRebuildTree(existing))) return code;
        // Files added again replace their entries; directories stay with their contents.
        RemoveListedEntries(existing->root, subPath, addList, true, &index);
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
    std::unique_ptr<PackWorkers> workers;
    if (int count = PackWorkerCount(); count > 1) {
        workers.reset(new PackWorkers(count, temp.path()));
        if (!workers->Started()) workers.reset();
    }
    DataSink data = {&compressor, workers.get()};
    size_t i = 0;
    for (const char* name = addList; name && *name; name += strlen(name) + 1, ++i) {
        if ((code = AddName(archive, data, index, subPath, srcPath, name, diskNames[i], own))) break;
        if (workers && (code = workers->AppendReady(archive))) return code;
        while (workers && workers->Queued() >= kQueuedLimit)
            if ((code = workers->AppendOldest(archive))) return code;
    }
    // The files before a name that failed go in first, as they would alone:
    // their progress calls and failures come before its failure.
    while (workers && workers->Queued())
        if (int failed = workers->AppendOldest(archive)) return failed;
    if (code) return code;

    long end = ftell(archive->stream);
    if (end < 0) return E_EWRITE;
    archive->header.directoryOffset = WidenPosition(end);
    if ((code = temp.Finish(archive->root))) return code;
    return existing ? temp.Replace(old) : temp.Place(packedFile);
}
