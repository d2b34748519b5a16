// What pak says on stderr: messages, the progress bar, and Ctrl-C.
#pragma once

#include <stdint.h>

#include <chrono>
#include <deque>
#include <string>
#include <utility>

#include "cli/listing.h"
#include "cli/os.h"

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitCancelled = 130 };

// "pak: text" on stderr, below the progress bar if one is showing.
void Message(const std::string& text);
void Warning(const std::string& text);

// From here on Ctrl-C, SIGTERM and SIGHUP do not end pak but ask it to stop:
// the plugin's next progress callback returns 0, and pak's own loops look at
// Interrupted(). A second signal does not end pak either: it says that pak
// waits for the plugin to clean up.
void CatchInterrupt();
bool Interrupted();
// Asks every thread of a run to stop as a signal would, without one: the
// plugin's next progress call on every handle returns 0.
void StopAll();
bool Stopping();  // interrupted or stopped
// Says that pak stopped as asked; the exit code for it.
int Cancelled();

// Follows the plugin's progress calls and, on a terminal, draws a bar on
// stderr: files and bytes done of the totals, rate, and the current name.
// Registered as the plugin's callback while it exists.
//
// The plugin calls once per piece of a file's data (up to 128 KiB) with the
// piece's size, and with size 0 for each piece of an entry it keeps while it
// rebuilds an archive; it names only the file itself, so two files in
// different folders can share a name.
//
// With several threads each handle reports to a callback of its own (its
// slot, at most kSlots), and the thread that made the Progress draws the sum.
class Progress {
public:
    static constexpr size_t kSlots = 8;

    Progress(const Plugin& plugin, WcxHandle handle, uint64_t totalFiles, uint64_t totalBytes);
    // For several threads: the handles are given slots with Attach.
    Progress(uint64_t totalFiles, uint64_t totalBytes);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Extraction: pak says when a file begins, so calls only count bytes.
    void BeginFile(const std::string& name);
    // Several threads: handle reports to slot's callback, and a file of that
    // slot begins (on its thread); Poll draws the sums (on the Progress's).
    static void Attach(const Plugin& plugin, WcxHandle handle, size_t slot);
    static void BeginFile(size_t slot, const std::string& name);
    void Poll();
    // Adding: the files pak sends, in order, by their own name and size, so
    // that calls of one file are told from those of the next of that name.
    void Expect(const std::string& ownName, uint64_t size);
    // Calls with this name and size 0 before any other mean that the plugin
    // waits for another program's lock on the archive. The archive is looked
    // at again when the plugin begins its work, lock held.
    void WaitName(const std::string& archive);
    // Whether the plugin waited for another program's change, and whether it
    // still did when the call ended (cancelled while waiting).
    bool waited() const { return waiting_; }
    bool stillWaiting() const { return waiting_ && !started_; }
    // The archive as the plugin found it when it began (none before then).
    const os::Version* ArchiveAtStart() const { return started_ && !archive_.empty() ? &atStart_ : nullptr; }

    // The name passed in the latest call: the file being worked on.
    const std::string& current() const { return current_; }
    void Step(const char* name, uint32_t size);
    void Hide();

private:
    bool IsWait(const std::string& name, uint32_t size) const;
    void NextFile(const std::string& name);
    void Draw();

    bool visible_, explicit_ = false, started_ = false, waiting_ = false;
    uint64_t totalFiles_, totalBytes_;
    uint64_t files_ = 0, bytesDone_ = 0, bytesCurrent_ = 0;
    uint64_t fileBytes_ = 0, fileSize_ = 0;  // of the current file
    std::string current_, archive_;
    os::Version atStart_;
    std::deque<std::pair<std::string, uint64_t>> expected_;
    std::chrono::steady_clock::time_point start_, lastDraw_;
    bool drawn_ = false;
};
