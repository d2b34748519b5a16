// How an entry is shown to the host. Each build of the plugin links exactly one
// implementation: the file manager's own conventions, or those of Linux hosts.
#pragma once

#include "archive/entry.h"
#include "plugin/wcxhead.h"

// Put between the components of a reported path. The host's own paths use it
// too: "\" separates only for a host that reads "\"; a Linux host's names may
// hold one.
extern const char kReportSeparator;

// Fills PackSize, UnpSize, FileTime and FileAttr, and nothing else.
void DescribeEntry(const DirEntry* entry, tHeaderData* data);
