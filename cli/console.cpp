/*
 * Routes the plugin's progress callbacks to the one active Progress and draws a bar on stderr, and
 * turns termination signals into a flag that makes the callbacks return 0 to the plugin. With one
 * handle, the constructor registers OnProgress and OnProgressW, which forward to Step; Step tells
 * files apart by name and expected size, detects lock-wait calls and redraws at most every 100 ms.
 * With several threads, each handle is attached to a slot whose own callback only adds bytes to
 * atomic counters, BeginFile(slot) counts files and records the latest name, and Poll sums the
 * slots and draws on the owning thread. Message hides the bar first so text never shares its line.
 */
#include "cli/console.h"

#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "cli/os.h"
#include "cli/listing.h"
#include "hostlib/wide.h"

namespace {

// Set by each Progress constructor and reset to null by the destructor; callbacks and Message
// check it before use.
Progress* active = nullptr;
// Read by every thread of a run, set from the signal handler.
std::atomic<int> interrupted{0}, stopped{0}, barShown{0};
// A signal handler may only touch lock-free atomics.
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Ending pak now could leave the plugin's temporary files behind.
void OnSignal(int) {
    // The first signal only sets the flag. A later one finds it set and says pak is waiting,
    // starting on a new line if a bar is drawn.
    if (interrupted) os::SignalSafeSay(barShown ? "\npak: stopping: waiting for the plugin to clean up\n"
                                                : "pak: stopping: waiting for the plugin to clean up\n");
    interrupted = 1;
}

int WCX_API OnProgress(char* name, int size) {
    if (active) active->Step(hostlib::SystemToUtf8(name ? name : "").c_str(), uint32_t(size));
    // 0 asks the plugin to abort, 1 to go on.
    return interrupted ? 0 : 1;
}

int WCX_API OnProgressW(WCHAR* name, int size) {
    if (active) {
        std::string text = name ? hostlib::WideToUtf8(hostlib::WideView(name)) : "";
        active->Step(text.c_str(), uint32_t(size));
    }
    return interrupted ? 0 : 1;
}

// Several threads' progress: what each slot's handle reported, and the name
// of the file begun last.
struct Slot {
    std::atomic<uint64_t> files{0}, bytes{0};
};
Slot slots[Progress::kSlots];
std::mutex latestLock;
std::string latest;

int Continue() { return interrupted.load() || stopped.load() ? 0 : 1; }

template <size_t I>
int WCX_API OnSlot(char*, int size) {
    // Slot callbacks ignore the name and only add bytes; files are counted by BeginFile(slot).
    slots[I].bytes += uint32_t(size);
    return Continue();
}

template <size_t I>
int WCX_API OnSlotW(WCHAR*, int size) {
    slots[I].bytes += uint32_t(size);
    return Continue();
}

template <size_t... I>
constexpr std::pair<tProcessDataProc, tProcessDataProcW> SlotCallbacks(size_t slot, std::index_sequence<I...>) {
    constexpr tProcessDataProc narrow[] = {OnSlot<I>...};
    constexpr tProcessDataProcW wide[] = {OnSlotW<I>...};
    return {narrow[slot], wide[slot]};
}

std::string Size(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = double(bytes);
    int u = 0;
    while (v >= 1024 && u < 4) v /= 1024, ++u;
    char buf[32];
    snprintf(buf, sizeof buf, u ? "%.1f %s" : "%.0f %s", v, kUnits[u]);
    return buf;
}

}  // namespace

void Message(const std::string& text) {
    if (active) active->Hide();
    fprintf(stderr, "pak: %s\n", text.c_str());
}

void Warning(const std::string& text) { Message("warning: " + text); }

void CatchInterrupt() { os::CatchSignals(OnSignal); }
bool Interrupted() { return interrupted.load() != 0; }
void StopAll() { stopped = 1; }
bool Stopping() { return !Continue(); }

int Cancelled() {
    Message("cancelled");
    return kExitCancelled;
}

Progress::Progress(const Plugin& plugin, WcxHandle handle, uint64_t totalFiles, uint64_t totalBytes)
    : visible_(os::IsTerminal(stderr)), totalFiles_(totalFiles), totalBytes_(totalBytes),
      start_(std::chrono::steady_clock::now()) {
    // The bar is drawn only when stderr is a terminal, but bytes and files are counted either way.
    active = this;
    hostlib::SetProgress(plugin, handle, OnProgress, OnProgressW, kStrings);
}

Progress::Progress(uint64_t totalFiles, uint64_t totalBytes)
    : visible_(os::IsTerminal(stderr)), explicit_(true), totalFiles_(totalFiles), totalBytes_(totalBytes),
      start_(std::chrono::steady_clock::now()) {
    active = this;
    // The slot counters are globals shared by every run, so they start again from zero here.
    for (Slot& s : slots) s.files = 0, s.bytes = 0;
}

void Progress::Attach(const Plugin& plugin, WcxHandle handle, size_t slot) {
    auto callbacks = SlotCallbacks(slot, std::make_index_sequence<kSlots>());
    hostlib::SetProgress(plugin, handle, callbacks.first, callbacks.second, kStrings);
}

void Progress::BeginFile(size_t slot, const std::string& name) {
    ++slots[slot].files;
    // The terminal check is made once. When stderr is not a terminal, the name is not stored and
    // the lock is never taken.
    static const bool shown = os::IsTerminal(stderr);
    if (!shown) return;
    std::lock_guard<std::mutex> hold(latestLock);
    latest = name;
}

void Progress::Poll() {
    uint64_t files = 0, bytes = 0;
    for (const Slot& s : slots) files += s.files, bytes += s.bytes;
    // Nothing is drawn until some slot has begun a file.
    if (!visible_ || files == 0) return;
    files_ = files;
    bytesDone_ = bytes;
    {
        std::lock_guard<std::mutex> hold(latestLock);
        current_ = latest;
    }
    auto now = std::chrono::steady_clock::now();
    // The first draw is immediate; after that, at most one draw per 100 ms.
    if (!drawn_ || now - lastDraw_ >= std::chrono::milliseconds(100)) {
        lastDraw_ = now;
        Draw();
    }
}

Progress::~Progress() {
    Hide();
    active = nullptr;
}

void Progress::BeginFile(const std::string& name) {
    // From here on, Step only adds bytes and never starts a file by itself.
    explicit_ = true;
    NextFile(name);
}

void Progress::Expect(const std::string& ownName, uint64_t size) { expected_.push_back({ownName, size}); }

void Progress::WaitName(const std::string& archive) { archive_ = archive; }

bool Progress::IsWait(const std::string& name, uint32_t size) const {
    // Only calls before the first real one qualify. For an archive_ of "/x/a.pak", both "/x/a.pak"
    // and "a.pak" match.
    if (started_ || size != 0 || archive_.empty() || name.empty()) return false;
    size_t cut = archive_.find_last_of(std::string("/\\") + os::kSep);
    return name == archive_ || name == archive_.substr(cut == std::string::npos ? 0 : cut + 1);
}

void Progress::NextFile(const std::string& name) {
    ++files_;
    current_ = name;
    fileBytes_ = 0;
    fileSize_ = 0;  // an entry kept by a rebuild reports no bytes
    // Expected files are matched only at the front, in order; an unexpected name keeps fileSize_
    // 0.
    if (!expected_.empty() && expected_.front().first == name) {
        fileSize_ = expected_.front().second;
        expected_.pop_front();
    }
}

void Progress::Step(const char* name, uint32_t size) {
    if (IsWait(name, size)) {
        // The wait is announced once, however many wait calls come.
        if (!waiting_) Message("waiting for another program to finish changing " + archive_);
        waiting_ = true;
        return;
    }
    // The archive's version is taken at the first non-wait call.
    if (!started_ && !archive_.empty()) atStart_ = os::VersionOf(archive_);
    started_ = true;
    // A file of the same name goes on until it has had its bytes; the call
    // after its last piece may come with 0.
    bool same = files_ > 0 && name == current_ && (size == 0 || fileBytes_ + size <= fileSize_);
    // For example, with "a.txt" expected at 200 KiB, calls of 128 and then 72 KiB are one file. A
    // further "a.txt" call of 128 KiB would pass 200 and so starts the next file.
    if (!explicit_ && !same) NextFile(name);
    fileBytes_ += size;
    // bytesDone_ lags by one call: each piece is added when the next call arrives, so the bar
    // excludes the piece just reported.
    bytesDone_ += bytesCurrent_;
    bytesCurrent_ = size;
    auto now = std::chrono::steady_clock::now();
    if (visible_ && (!drawn_ || now - lastDraw_ >= std::chrono::milliseconds(100))) {
        lastDraw_ = now;
        Draw();
    }
}

void Progress::Hide() {
    if (!drawn_) return;
    // Spaces overwrite the bar, and the carriage return leaves the cursor at the start of the
    // line.
    fprintf(stderr, "\r%*s\r", os::TerminalWidth(stderr) - 1, "");
    drawn_ = false;
    barShown = 0;
}

void Progress::Draw() {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Without a byte total, finished files set the fraction. The current file is not yet done, so
    // the third of 10 files gives 0.2.
    double part = totalBytes_ ? double(bytesDone_) / double(totalBytes_)
                  : totalFiles_ ? double(files_ ? files_ - 1 : 0) / double(totalFiles_)
                                : 0;
    part = part < 0 ? 0 : part > 1 ? 1 : part;
    const int kBar = 20;
    std::string bar(size_t(part * kBar), '#');
    bar.resize(kBar, '.');
    // The count shown never exceeds a nonzero total.
    uint64_t files = totalFiles_ && files_ > totalFiles_ ? totalFiles_ : files_;
    std::string line = "[" + bar + "] " + std::to_string(files) + "/" + std::to_string(totalFiles_) + " files  ";
    if (totalBytes_) {
        uint64_t rate = seconds > 0 ? uint64_t(double(bytesDone_) / seconds) : 0;
        line += Size(bytesDone_) + "/" + Size(totalBytes_) + "  " + Size(rate) + "/s  ";
    }
    line += current_;
    // The line stops one column short of the terminal's width.
    size_t width = size_t(os::TerminalWidth(stderr) - 1);
    if (line.size() > width) {
        // Names are UTF-8: never end the line inside a character.
        size_t cut = width;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) --cut;
        line.resize(cut);
    }
    // Padding with spaces erases whatever a longer earlier line left.
    line.resize(width, ' ');
    fprintf(stderr, "\r%s", line.c_str());
    fflush(stderr);
    drawn_ = true;
    barShown = 1;
}
