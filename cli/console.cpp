#include "cli/console.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "cli/os.h"
#include "cli/plugin.h"

namespace {

Progress* active = nullptr;
volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
    interrupted = 1;
    signal(SIGINT, SIG_DFL);
}

// Test hook: PAK_CANCEL_AT=N presses Ctrl-C at the Nth progress call, so the
// cancel path can be tested without timing a real key press.
long CancelAt() {
    const char* v = getenv("PAK_CANCEL_AT");
    return v ? strtol(v, nullptr, 10) : 0;
}

int WCX_API OnProgress(char* name, int size) {
    static const long cancelAt = CancelAt();
    static long calls = 0;
    if (cancelAt > 0 && ++calls == cancelAt) raise(SIGINT);
    if (active) active->Step(name ? name : "", uint32_t(size));
    return interrupted ? 0 : 1;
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

void CatchInterrupt() { signal(SIGINT, OnInterrupt); }
bool Interrupted() { return interrupted != 0; }

Progress::Progress(const Plugin& plugin, WcxHandle handle, uint64_t totalFiles, uint64_t totalBytes)
    : visible_(os::IsTerminal(stderr)), totalFiles_(totalFiles), totalBytes_(totalBytes),
      start_(std::chrono::steady_clock::now()) {
    active = this;
    plugin.SetProcessDataProc(handle, OnProgress);
}

Progress::~Progress() {
    Hide();
    active = nullptr;
}

void Progress::Step(const char* name, uint32_t size) {
    ++files_;
    bytesDone_ += bytesCurrent_;
    bytesCurrent_ = size;
    current_ = name;
    auto now = std::chrono::steady_clock::now();
    if (visible_ && (!drawn_ || now - lastDraw_ >= std::chrono::milliseconds(100))) {
        lastDraw_ = now;
        Draw();
    }
}

void Progress::Hide() {
    if (!drawn_) return;
    fprintf(stderr, "\r%*s\r", os::TerminalWidth(stderr) - 1, "");
    drawn_ = false;
}

void Progress::Draw() {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double part = totalBytes_ ? double(bytesDone_) / double(totalBytes_)
                  : totalFiles_ ? double(files_ - 1) / double(totalFiles_)
                                : 0;
    part = part < 0 ? 0 : part > 1 ? 1 : part;
    const int kBar = 20;
    std::string bar(size_t(part * kBar), '#');
    bar.resize(kBar, '.');
    std::string line = "[" + bar + "] " + std::to_string(files_) + "/" + std::to_string(totalFiles_) + " files  ";
    if (totalBytes_) {
        uint64_t rate = seconds > 0 ? uint64_t(double(bytesDone_) / seconds) : 0;
        line += Size(bytesDone_) + "/" + Size(totalBytes_) + "  " + Size(rate) + "/s  ";
    }
    line += current_;
    size_t width = size_t(os::TerminalWidth(stderr) - 1);
    if (line.size() > width) line.resize(width);
    line.resize(width, ' ');
    fprintf(stderr, "\r%s", line.c_str());
    fflush(stderr);
    drawn_ = true;
}
