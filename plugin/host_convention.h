// How an entry is shown to the host. Each build of the plugin links exactly one
// implementation: the file manager's own conventions (plugin/host_windows.cpp)
// or those of Linux hosts (plugin/host_linux.cpp).
#pragma once

#include "archive/entry.h"
#include "plugin/wcxhead.h"

// Put between the components of a reported name. Paths on disk follow the
// platform's kPathSeparator.
extern const char kReportSeparator;

// True when reported names must also survive Windows' own rules: names it
// maps to devices, and trailing dots and spaces it drops.
extern const bool kWindowsNameRules;

// Fills PackSize, UnpSize, FileTime and FileAttr, and nothing else. The
// record decides whether an entry is a folder, whatever its attributes say.
void DescribeEntry(const DirEntry* entry, tHeaderData* data);
