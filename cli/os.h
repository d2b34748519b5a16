// The few services pak needs from the system, one implementation per
// platform (os_posix.cpp, os_win.cpp); everything else in cli/ is portable.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace os {

extern const char kSep;                // the system's path separator
extern const char* const kPluginName;  // the plugin file that sits beside pak

// Loads a shared library; none with *error filled when it cannot.
void* OpenLibrary(const std::string& path, std::string* error);
void* FindSymbol(void* library, const char* name);

// The folder that holds the running executable, with a trailing separator.
std::string ExecutableDir();
std::string CurrentDir();
bool IsAbsolute(const std::string& path);

enum class Kind { None, File, Dir, Link, Other };
struct Info {
    Kind kind = Kind::None;
    uint64_t size = 0;
};
// Describes a path; with follow false a symbolic link (or reparse point) is
// reported as Link and not looked through.
Info Probe(const std::string& path, bool follow);

struct DirItem {
    std::string name;
    Info info;  // not following links
};
// The items of a folder (without "." and ".."); false when it cannot be read.
bool ReadDir(const std::string& path, std::vector<DirItem>* items);

bool MakeDir(const std::string& path);
bool RemoveFile(const std::string& path);
bool RemoveDir(const std::string& path);
// A new private folder for scratch files.
bool MakeScratchDir(std::string* path);

// Sets a folder's last-write time from a DOS date and time in local time,
// converted with the machine's current offset as the plugin converts files.
bool SetFolderTime(const std::string& path, int year, int month, int day, int hour, int minute, int second);

bool IsTerminal(FILE* stream);
int TerminalWidth(FILE* stream);  // columns, or 80 when unknown

}  // namespace os
