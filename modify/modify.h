// The two modifying operations behind the exports, with the host's codes.
#pragma once

// Removes the listed entries by rebuilding the archive: 0, E_BAD_ARCHIVE,
// E_EREAD, E_EWRITE, E_ECREATE, E_EABORTED or E_NO_MEMORY. On any failure
// the archive is as it was and no temporary file is left.
int DeleteArchiveEntries(const char* packedFile, const char* deleteList);
