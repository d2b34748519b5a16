// What the shared part of the disk service (disk.cpp) asks of each system's.
#pragma once

#include "platform/disk.h"

// Opens the file at path as how asks, never blocking in the open, without
// looking at what it is: the caller does. Write neither empties the file nor
// follows a link at the name. Invalid with the reason recorded.
DiskFile OpenOnSystem(const DiskPath& path, OpenFor how);
