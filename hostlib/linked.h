// The exports of the plugin a program links directly (the fuzz targets and
// the unit tests), in the form a loaded plugin gives them, so that one host
// code drives either. Only such programs include this header.
#pragma once

#include "plugin/wcxhead.h"

namespace hostlib {

inline const WcxExports& LinkedExports() {
    static const WcxExports exports = {
        .OpenArchive = OpenArchive,
        .ReadHeader = ReadHeader,
        .ProcessFile = ProcessFile,
        .CloseArchive = CloseArchive,
        .PackFiles = PackFiles,
        .DeleteFiles = DeleteFiles,
        .GetPackerCaps = GetPackerCaps,
        .SetChangeVolProc = SetChangeVolProc,
        .SetProcessDataProc = SetProcessDataProc,
        .CanYouHandleThisFile = CanYouHandleThisFile,
        .OpenArchiveW = OpenArchiveW,
        .ReadHeaderEx = ReadHeaderEx,
        .ReadHeaderExW = ReadHeaderExW,
        .ProcessFileW = ProcessFileW,
        .PackFilesW = PackFilesW,
        .DeleteFilesW = DeleteFilesW,
        .CanYouHandleThisFileW = CanYouHandleThisFileW,
        .SetChangeVolProcW = SetChangeVolProcW,
        .SetProcessDataProcW = SetProcessDataProcW,
        .GetBackgroundFlags = GetBackgroundFlags,
    };
    return exports;
}

}  // namespace hostlib
