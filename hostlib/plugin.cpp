/*
 * Loads a plugin library by path, finds symbols by name and lets BindWcxExports fill the exports
 * through that lookup; a non-null result names an export the library lacks, which makes the load
 * fail.
 */
#include "hostlib/plugin.h"

#include "hostlib/files.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostlib {

namespace {

#if defined(_WIN32)

void* OpenLibrary(const std::string& path, std::string* error) {
    HMODULE library = LoadLibraryW(WidePath(path).c_str());
    if (!library) *error = SystemMessage(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* FindSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

#else

void* OpenLibrary(const std::string& path, std::string* error) {
    // A name with no slash gets "./" so dlopen takes it as a path, not a library-path search.
    std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves every symbol here, so an unresolved one fails the load at once.
    void* library = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) *error = dlerror();
    return library;
}

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

#endif

}  // namespace

bool LoadPlugin(const std::string& path, WcxExports* exports, std::string* error) {
    void* library = OpenLibrary(path, error);
    if (!library) return false;
    const char* missing = BindWcxExports(*exports, [&](const char* name) { return FindSymbol(library, name); });
    if (missing) *error = "it does not export " + std::string(missing);
    return !missing;
}

}  // namespace hostlib
