// The two modifying operations behind the exports, with the host's codes.
#pragma once

// Removes the listed entries by rebuilding the archive: 0, E_BAD_ARCHIVE (also
// when an entry's data lie beyond the end of the file), E_EREAD, E_EWRITE,
// E_ECREATE, E_EABORTED or E_NO_MEMORY. On any failure the archive is as it
// was and no temporary file is left.
int DeleteArchiveEntries(const char* packedFile, const char* deleteList);

// Creates packedFile, or rebuilds it, with the names of addList (relative to
// srcPath on disk) placed under subPath (none for the root). All or nothing:
// 0, or E_BAD_ARCHIVE, E_EOPEN (a source missing or not to be opened),
// E_EREAD, E_EWRITE, E_ECREATE (a name or subPath that is not plain or too
// long, or a file named where the archive has a folder), E_EABORTED,
// E_BAD_DATA or E_NO_MEMORY with an existing archive as it was and nothing
// left behind.
int PackArchive(const char* packedFile, const char* subPath, const char* srcPath, const char* addList);
