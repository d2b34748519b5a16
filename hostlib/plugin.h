// Getting hold of a plugin's ten exports: from a plugin file loaded at run
// time, as a file manager does, or from the plugin a program links directly
// (hostlib/linked.h).
#pragma once

#include <string>

#include "plugin/wcxhead.h"

namespace hostlib {

// Loads the plugin file and binds every export; on failure *error says why
// (the system's reason, or the first export missing). A bare file name is
// looked for in the current folder on POSIX, where dlopen would search the
// system's library path.
bool LoadPlugin(const std::string& path, WcxExports* exports, std::string* error);

}  // namespace hostlib
