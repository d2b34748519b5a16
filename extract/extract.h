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

// Gives the existing file or folder at path three times given in local time.
// 0 when it can be opened (whether or not the times could be set), -1 when not.
int ApplyFileTimes(const char* path, FILETIME creation, FILETIME lastAccess, FILETIME lastWrite);
