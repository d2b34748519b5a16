// Extraction of one entry: its data into an open stream, its times onto the
// file written.
#pragma once

#include <stdio.h>

#include "plugin/handle.h"

// Writes the data of the handle's current entry to output, inflating a zlib
// stream or copying stored bytes, in CHUNK_SIZE pieces read from the handle's
// stream. Progress is reported before each piece is read, with its size (once
// with 0 for an empty entry). Returns 0, E_NO_MEMORY, E_BAD_DATA, E_EWRITE or
// E_EABORTED. Neither opens nor closes output.
int ExtractEntry(ArchiveHandle* handle, FILE* output);

// Gives the open file the entry's three times, stored in local time: false
// when the system would not.
bool ApplyEntryTimes(DiskFile file, const DirEntry* entry);
// The same for the existing folder at path, when it can be opened: a folder
// the host made, or one that was there, keeps its times where it refuses.
void ApplyFolderTimes(const DiskPath& path, const DirEntry* entry);
