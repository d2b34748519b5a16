// Getting hold of a plugin's exports (the ten every plugin has, and the
// optional ones where it has them): from a plugin file loaded at run
// time, as a file manager does, or from the plugin a program links directly
// (hostlib/linked.h).
#pragma once

#include <string>

#include "plugin/wcxhead.h"

namespace hostlib {

// Loads the plugin file and binds its exports; on failure *error says why
// (the system's reason, or the first of the ten missing). A bare file name is
// looked for in the current folder on POSIX, where dlopen would search the
// system's library path.
bool LoadPlugin(const std::string& path, WcxExports* exports, std::string* error);

}  // namespace hostlib
