// Compiled once per build of the plugin, with PAK_BACKSLASH_PATHS saying
// whether its host's disk paths separate with "\".
#include "platform/path_style.h"

#if !defined(PAK_BACKSLASH_PATHS)
#error "PAK_BACKSLASH_PATHS: 1 when the host's disk paths separate with a backslash, else 0"
#endif

const char kPathSeparator = PAK_BACKSLASH_PATHS ? '\\' : '/';
