// The two modifying operations behind the exports, with the host's codes.
// Modifications of one archive follow one another: each waits until the one
// before has put its new file in place, and works on that file. Meanwhile
// progress is reported with the archive's file name and size 0, and a cancel
// there ends the call with E_EABORTED and nothing changed.
#pragma once

#include <vector>

#include "modify/append.h"
#include "platform/disk_path.h"

// Removes the listed entries by rebuilding the archive: 0, E_BAD_ARCHIVE (also
// for what is not a regular file, and when an entry's data lie beyond the end
// of the file), E_EREAD, E_EWRITE, E_ECREATE, E_EABORTED or E_NO_MEMORY. On
// any failure the archive is as it was and no temporary file is left.
int DeleteArchiveEntries(const DiskPath& packedFile, const char* deleteList, const ChangeRules& rules = ChangeRules());

// Creates packedFile, or rebuilds it, with the names of addList (relative to
// srcPath on disk) placed under subPath (none for the root). The archive and
// its temporary file are never packed into it: a name that leads to either is
// passed over. All or nothing: 0, or E_BAD_ARCHIVE (packedFile is there but
// not a regular file or not an archive), E_EOPEN (a source missing, not to be
// opened, or not a regular file), E_EREAD, E_EWRITE, E_ECREATE (a name or
// subPath that is not plain or too long, a file named where the archive has a
// folder, or a new archive's path taken meanwhile), E_EABORTED, E_BAD_DATA or
// E_NO_MEMORY with an existing archive as it was and nothing left behind.
// subPath and addList are names inside the archive; diskNames, when given,
// are addList's names on disk, one for each, else they are made from them.
int PackArchive(const DiskPath& packedFile, const char* subPath, const DiskPath& srcPath, const char* addList,
                const std::vector<DiskPath>* diskNames = nullptr, const ChangeRules& rules = ChangeRules());
