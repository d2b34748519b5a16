#include <string.h>
#include <time.h>

#include <vector>

#include "archive/pathedit.h"
#include "modify/append.h"
#include "modify/block_writer.h"
#include "modify/modify.h"
#include "modify/rebuild.h"

namespace {

// The source's path on disk: srcPath, the host's separator unless it ends with
// a separator, the name, less one trailing separator. An empty srcPath leaves
// the bare name. False when it would not fit kDiskPathLimit.
bool BuildSourcePath(DiskPath* out, const DiskPath& srcPath, const DiskPath& name) {
    bool separator = !srcPath.empty() && !IsDiskSeparator(srcPath.back());
    out->clear();
    if (srcPath.size() + separator + name.size() >= kDiskPathLimit) return false;
    *out = srcPath;
    if (separator) *out += kDiskSeparator;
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

// Refuses, before anything is opened or written, a list that would put an
// entry where any reader could follow it out of its folder, or could not be
// placed whole: all or nothing.
int CheckNames(const char* subPath, const DiskPath& srcPath, const char* addList, const DiskNames& diskNames) {
    if (subPath && !IsPlainName(subPath)) return E_ECREATE;
    DiskPath source;
    size_t i = 0;
    for (const char* name = addList; name && *name; name += strlen(name) + 1, ++i) {
        if (!IsPlainName(name) || !FitsListing(BuildListedPath(subPath, name)) ||
            !BuildSourcePath(&source, srcPath, diskNames[i]))
            return E_ECREATE;
    }
    return 0;
}

// What one packing call works with besides the list.
struct PackCall {
    ArchiveHandle* archive;
    BlockWriter* data;
    FolderIndex index;
    const char* subPath;
    DiskPath srcPath;
    FileId archiveFile, tempFile;  // never packed into the archive, by whatever name
    uint64_t now;                  // local time
};

void TakeTimes(DirEntry* entry, const FileInfo& found) {
    entry->creationTime = LocalFromUtc(found.creation);
    entry->lastAccessTime = LocalFromUtc(found.lastAccess);
    entry->lastWriteTime = LocalFromUtc(found.lastWrite);
}

// Gives the folders made on a name's way what their sources have: those of
// the name's own path, where srcPath holds them as folders, their attributes
// and times; those of subPath, and any not on disk, those of a folder made now.
void DescribeMadeFolders(const PackCall& call, const std::vector<DirEntry*>& made, const DiskPath& diskName) {
    // Where each folder of the name ends in its path on disk.
    std::vector<size_t> ends;
    for (size_t i = 0; i + 1 < diskName.size(); ++i)
        if (IsDiskSeparator(diskName[i])) ends.push_back(i);
    for (size_t k = 0; k < made.size(); ++k) {
        DirEntry* folder = made[k];
        folder->attributes = kAttrFolder;
        folder->creationTime = folder->lastAccessTime = folder->lastWriteTime = call.now;
        // The made folders end the way: the last of them is the name's last folder.
        if (ends.size() + k < made.size()) continue;
        size_t own = ends.size() + k - made.size();
        DiskPath source;
        FileInfo found;
        if (BuildSourcePath(&source, call.srcPath, diskName.substr(0, ends[own])) && ProbeName(source, &found) &&
            (found.attributes & kAttrFolder)) {
            folder->attributes = found.attributes;
            TakeTimes(folder, found);
        }
    }
}

// Adds one name of the list: the folders missing on its way, its entry, and
// for a file its data. A source that is not there fails the call, as one that
// cannot be opened does; so does a name under a file.
int AddName(PackCall& call, const char* name, const DiskPath& diskName) {
    ArchiveHandle* archive = call.archive;
    std::string inArchive = BuildListedPath(call.subPath, name);
    DiskPath source;
    if (!BuildSourcePath(&source, call.srcPath, diskName)) return E_ECREATE;
    // An archive never swallows itself, by whatever name it is given. The
    // look serves below too (a source not there fails the call there); where
    // it does not tell which file the name leads to, the file is asked.
    FileInfo found;
    bool there = ProbeName(source, &found);
    FileId id = found.id.known ? found.id : IdOfPath(source);
    if (SameFile(id, call.archiveFile) || SameFile(id, call.tempFile)) return 0;
    // A folder that is already there, named with or without a separator, takes
    // the source's times and attributes instead of a second entry beside it.
    DirEntry* entry = FindNamedEntry(archive->root, inArchive.c_str(), &call.index);
    bool existingFolder = entry && (entry->flags & ENTRY_DIRECTORY);
    if (!existingFolder) {
        // A host packing from a flat view names "dir\file" without "dir\".
        std::vector<DirEntry*> made;
        Way way = MakeParentFolders(archive->root, inArchive, &made, &call.index);
        if (way == Way::NoMemory) return E_NO_MEMORY;
        if (way == Way::Blocked) return E_ECREATE;
        DescribeMadeFolders(call, made, diskName);
        bool noMemory = false;
        entry = AddEntryByPath(archive->root, inArchive.c_str(), &noMemory, &call.index);
        if (!entry) return noMemory ? E_NO_MEMORY : E_ECREATE;
    }
    archive->current = entry;

    if (!there) return E_EOPEN;
    bool folder = found.attributes & kAttrFolder;
    // A file never takes a folder's place: what the folder holds would go.
    if (existingFolder && !folder && !NamesDirectory(name)) return E_ECREATE;
    entry->attributes = found.attributes;
    TakeTimes(entry, found);
    if (folder) {
        entry->flags = NEW_DIR_FLAGS;
        return 0;
    }
    // Named as a directory: its record has no place for data.
    if (entry->flags & ENTRY_DIRECTORY) return 0;

    if (int code = call.data->Add(source, found.size)) return code;
    entry->flags |= NEW_FILE_FLAGS;
    entry->attributes |= kAttrCompressed;
    entry->method = METHOD_ZLIB;
    return 0;
}

// The time of the call as entries hold times: local.
uint64_t LocalNow() { return LocalFromUtc(TicksFromUnix(int64_t(time(nullptr)), 0)); }

// At most how many bytes the names add to an archive: their sources' data
// compressed (which may grow them a little) and their records.
uint64_t AddedBound(const DiskPath& srcPath, const char* addList, const DiskNames& diskNames) {
    uint64_t bound = 0;
    size_t i = 0;
    for (const char* name = addList; name && *name; name += strlen(name) + 1, ++i) {
        DiskPath source;
        FileInfo found;
        if (BuildSourcePath(&source, srcPath, diskNames[i]) && ProbeName(source, &found))
            bound += found.size + found.size / 1000 + 64;
        bound += 2 * (FILE_RECORD_SIZE + DIR_RECORD_SIZE + strlen(name));
    }
    return bound;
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
                const std::vector<DiskPath>* given, const ChangeRules& rules) {
    DiskNames diskNames(addList, given);
    int code = CheckNames(subPath, srcPath, addList, diskNames);
    if (code) return code;
    // Open until the new file is in its place: other changes wait for it.
    OldArchive old;
    code = old.Open(packedFile, true);
    if (code) return code;
    ArchiveHandle* existing = old.handle();
    PackCall call = {};
    call.subPath = subPath;
    call.srcPath = srcPath;
    call.now = LocalNow();
    if (existing) {
        if ((code = PrepareRebuildTree(existing))) return code;
        // Files added again replace their entries; directories stay with their contents.
        RemoveListedEntries(existing->root, subPath, addList, true, &call.index);
    }

    // Added to in place where that keeps the file lean; an empty list asks
    // for the archive to be rebuilt, and so compacted.
    AppendPlan plan;
    if (existing && addList && *addList) plan = PlanChange(old, AddedBound(srcPath, addList, diskNames), rules);
    AppendedChange change;
    bool inPlace = plan.append && change.Begin(old, plan) == 0;
    // A new archive too is written under a temporary name, so that no partial
    // one is ever left at its path.
    TempArchive temp;
    if (!inPlace && (code = temp.Create(existing ? old.path() : packedFile, existing != nullptr))) return code;
    ArchiveHandle* archive = inPlace ? change.handle() : temp.handle();
    if (inPlace) {
        // The tree and the stream at the end are the change's already.
    } else if (existing) {
        if ((code = CopyRetainedData(archive, existing))) return code;
        archive->root = existing->root;
        existing->root = nullptr;
    } else if ((code = StartNewArchive(archive))) {
        return code;
    }

    call.archive = archive;
    call.archiveFile = existing ? existing->file : FileId();
    call.tempFile = inPlace ? FileId() : temp.file();
    // Joined (after the writer has waited for its blocks) on every path. This
    // thread is one of those that compress.
    ThreadPool pool(PackWorkerCount() - 1);
    BlockWriter data(archive, pool);
    call.data = &data;
    size_t i = 0;
    for (const char* name = addList; name && *name; name += strlen(name) + 1, ++i)
        if ((code = AddName(call, name, diskNames[i]))) break;
    // The files before a name that failed go in first: their failures come
    // before its failure.
    if (int failed = data.Finish()) return failed;
    if (code) return code;

    if (inPlace) return change.Commit();
    long end = ftell(archive->stream);
    if (end < 0) return E_EWRITE;
    archive->header.directoryOffset = WidenPosition(end);
    if ((code = temp.Finish(archive->root))) return code;
    return existing ? temp.Replace(old) : temp.Place(packedFile);
}
