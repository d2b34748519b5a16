// What pak says on stderr: messages, the progress bar, and Ctrl-C.
#pragma once

#include <stdint.h>

#include <chrono>
#include <string>

#include "plugin/wcxhead.h"

struct Plugin;

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitCancelled = 130 };

// "pak: text" on stderr, below the progress bar if one is showing.
void Message(const std::string& text);
void Warning(const std::string& text);

// From here on Ctrl-C does not end pak but asks the plugin to stop: the next
// progress callback returns 0. A second Ctrl-C ends pak at once.
void CatchInterrupt();
bool Interrupted();

// Counts the plugin's progress calls and, on a terminal, draws a bar on
// stderr: files and bytes done of the totals, rate, and the current name.
// Registered as the plugin's callback while it exists.
class Progress {
public:
    Progress(const Plugin& plugin, WcxHandle handle, uint64_t totalFiles, uint64_t totalBytes);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The name passed in the latest call: the file being worked on.
    const std::string& current() const { return current_; }
    void Step(const char* name, uint32_t size);
    void Hide();

private:
    void Draw();

    bool visible_;
    uint64_t totalFiles_, totalBytes_;
    uint64_t files_ = 0, bytesDone_ = 0, bytesCurrent_ = 0;
    std::string current_;
    std::chrono::steady_clock::time_point start_, lastDraw_;
    bool drawn_ = false;
};
