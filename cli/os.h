// The few services pak needs from the system, one implementation per
// platform (os_posix.cpp, os_win.cpp); everything else in cli/ is portable.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "hostlib/files.h"

namespace os {

using hostlib::kSep;                   // the system's path separator
extern const char* const kPluginName;  // the plugin file that sits beside pak

// The folder that holds the running executable, with a trailing separator.
std::string ExecutableDir();
std::string CurrentDir();
bool IsAbsolute(const std::string& path);

// Other: a FIFO, device or socket (on Windows a device name).
enum class Kind { None, File, Dir, Link, Other };

// Which file a path leads to (links followed): equal ids, one file.
struct FileId {
    uint64_t volume = 0, index = 0;
    bool operator==(const FileId& o) const { return volume == o.volume && index == o.index; }
};
bool Identify(const std::string& path, FileId* id);

// One state of a file (links followed): which file, its size and its
// last-write time in the system's own units. Another program's change, or
// a write, gives another.
struct Version {
    bool exists = false;
    FileId id;
    uint64_t size = 0;
    int64_t written = 0;
    bool operator==(const Version& o) const {
        return exists == o.exists && (!exists || (id == o.id && size == o.size && written == o.written));
    }
    bool operator!=(const Version& o) const { return !(*this == o); }
};

struct Info {
    Kind kind = Kind::None;
    uint64_t size = 0;
    // What the look told besides, where the system tells it without opening
    // the file (not on Windows): the file's version (exists false when not
    // told) and, from ReadDir, whether pak may read a regular file (-1 not told).
    Version version;
    int mayRead = -1;
};
// Describes a path; with follow false a symbolic link (or reparse point) is
// reported as Link and not looked through.
Info Probe(const std::string& path, bool follow);

Version VersionOf(const std::string& path);

struct DirItem {
    std::string name;
    Info info;  // not following links
};
// The items of a folder (without "." and ".."); false when it cannot be read.
bool ReadDir(const std::string& path, std::vector<DirItem>* items);

// Whether pak may read the file or list the folder, by its permissions
// alone (cheap; opens nothing).
bool MayRead(const std::string& path, bool folder);
// Whether a regular file opens for reading; never blocks. On failure *why
// tells the system's reason.
bool OpensForReading(const std::string& path, std::string* why);

bool MakeDir(const std::string& path);
bool CreateEmptyFile(const std::string& path);

// Sets up stdout and stderr for UTF-8: on Windows a console is switched to
// UTF-8 until pak ends; pipes and files get the bytes as they are.
void PrepareOutput();

// The processors pak may run on (its affinity), at least 1.
int UsableProcessors();

bool IsTerminal(FILE* stream);
int TerminalWidth(FILE* stream);  // columns, or 80 when unknown

// SIGINT, SIGTERM and SIGHUP (Ctrl-C and Ctrl-Break on Windows) call handler
// and stay caught.
void CatchSignals(void (*handler)(int));
// Those signals go to other threads than this one from here on: a thread
// that works for the main one leaves them to it.
void KeepSignalsFromThisThread();
// Writes text to stderr from a signal handler.
void SignalSafeSay(const char* text);

}  // namespace os
