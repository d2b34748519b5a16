// A plugin that forwards every export to the real one and lets a test act at
// chosen moments of a run of pak: raise a signal at the Nth progress call or
// after a call returns, run a shell command just before the plugin writes
// (the moment an attacker races for), or answer a call with a given code.
// Set through the environment:
//   SHIM_PLUGIN   the real plugin
//   SHIM_SIGNALS  EVENT:N:SIGNAL,... with EVENT one of progress (the Nth
//                 progress call, before pak sees it), extract (after the Nth
//                 ProcessFile that extracts returns), modify (after the Nth
//                 PackFiles or DeleteFiles returns)
//   SHIM_BEFORE   a shell command run before each extracting ProcessFile and
//                 each PackFiles and DeleteFiles, with SHIM_CALL (extract,
//                 pack, delete), SHIM_ENTRY (the name ReadHeader last
//                 reported) and SHIM_DEST (DestName) in its environment
//   SHIM_DURING   N:COMMAND: a shell command run once, at the Nth progress
//                 call, before pak sees it (while a change holds the
//                 archive's lock), without SHIM_DURING in its environment
//   SHIM_RESULT   CALL:CODE: that call (pack, delete, extract) returns CODE
//                 without reaching the plugin
//   SHIM_EXTRA    a name DeleteFiles(W) is given beside pak's: a plugin
//                 that reads a name otherwise than pak meant it
//   SHIM_LOG      a file that gets a line per PackFiles (pack NAME...) and
//                 per DeleteFiles (delete NAME...)
// pak's own probe, a scratch archive named probe.pak, passes untouched.
// The wide exports and ReadHeaderEx forward alike, each only to a plugin that
// has it (a missing one answers as a plugin without it cannot: pak then must
// not have called it).
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "hostlib/calls.h"
#include "hostlib/plugin.h"
#include "hostlib/wide.h"
#include "plugin/wcxhead.h"

namespace {

// pak may drive several handles at once, one a thread: each handle keeps
// the callbacks pak set on it, and the calls on a thread report to those of
// the handle it works on.
WcxExports real;
struct HostCallbacks {
    tProcessDataProc narrow = nullptr;
    tProcessDataProcW wide = nullptr;
};
std::recursive_mutex lock;  // the callbacks of every handle, and the environment
std::map<WcxHandle, HostCallbacks> callbacks;
thread_local HostCallbacks current;
std::atomic<long> progressCalls{0}, extractCalls{0}, modifyCalls{0};
std::atomic<bool> inProbe{false};
thread_local std::string lastEntry;

// The callbacks of handle become this thread's.
void Use(WcxHandle handle) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    current = callbacks[handle];
}

const WcxExports& Real() {
    static bool bound = false;
    if (!bound) {
        const char* path = getenv("SHIM_PLUGIN");
        std::string error = "SHIM_PLUGIN is not set";
        if (!path || !hostlib::LoadPlugin(path, &real, &error)) {
            fprintf(stderr, "shim: cannot load SHIM_PLUGIN: %s\n", error.c_str());
            abort();
        }
        bound = true;
    }
    return real;
}

std::string Env(const char* name) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    const char* v = getenv(name);
    return v ? v : "";
}

// Raises the signals SHIM_SIGNALS asks for at this count of this event.
void SignalAt(const char* event, long count) {
    std::string wanted = Env("SHIM_SIGNALS");
    std::string prefix = std::string(event) + ":" + std::to_string(count) + ":";
    for (size_t at = 0; at < wanted.size();) {
        size_t end = wanted.find(',', at);
        if (end == std::string::npos) end = wanted.size();
        std::string item = wanted.substr(at, end - at);
        // To the process, as another process sends it: a thread of pak's may keep it from itself.
        if (item.compare(0, prefix.size(), prefix) == 0) kill(getpid(), atoi(item.c_str() + prefix.size()));
        at = end + 1;
    }
}

void Before(const char* call, const char* dest) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    std::string command = Env("SHIM_BEFORE");
    if (command.empty()) return;
    setenv("SHIM_CALL", call, 1);
    setenv("SHIM_ENTRY", lastEntry.c_str(), 1);
    setenv("SHIM_DEST", dest ? dest : "", 1);
    if (system(command.c_str()) != 0) fprintf(stderr, "shim: SHIM_BEFORE failed\n");
}

// The code SHIM_RESULT gives this call, or -1.
int FixedResult(const char* call) {
    std::string fixed = Env("SHIM_RESULT"), prefix = std::string(call) + ":";
    return fixed.compare(0, prefix.size(), prefix) == 0 ? atoi(fixed.c_str() + prefix.size()) : -1;
}

void Log(const char* call, const char* list) {
    std::string path = Env("SHIM_LOG");
    FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "a");
    if (!f) return;
    fputs(call, f);
    for (const char* n = list; n && *n; n += strlen(n) + 1) fprintf(f, " %s", n);
    fputs("\n", f);
    fclose(f);
}

// What SHIM_SIGNALS and SHIM_DURING ask for at a progress call.
void AtProgress() {
    if (inProbe) return;
    std::lock_guard<std::recursive_mutex> hold(lock);
    SignalAt("progress", ++progressCalls);
    std::string during = Env("SHIM_DURING");
    size_t colon = during.find(':');
    if (colon == std::string::npos || atol(during.c_str()) != progressCalls) return;
    unsetenv("SHIM_DURING");  // once: a pak the command runs through the shim does not run it again
    if (system(during.c_str() + colon + 1) != 0) fprintf(stderr, "shim: SHIM_DURING failed\n");
}

int WCX_API OnProgress(char* name, int size) {
    AtProgress();
    return current.narrow ? current.narrow(name, size) : 1;
}

int WCX_API OnProgressW(WCHAR* name, int size) {
    AtProgress();
    return current.wide ? current.wide(name, size) : 1;
}

bool IsProbe(const std::string& archive) {
    return archive.size() >= 9 && archive.compare(archive.size() - 9, 9, "probe.pak") == 0;
}

std::string Utf8(const WCHAR* s) { return s ? hostlib::WideToUtf8(hostlib::WideView(s)) : ""; }

// A wide name list as UTF-8, NULs kept.
std::string Utf8List(const WCHAR* list) {
    size_t n = 0;
    while (list && (list[n] || list[n + 1])) ++n;
    return list ? hostlib::WideToUtf8(hostlib::WideView(list, n + 2)) : std::string(2, '\0');
}

// What PackFiles(W) and DeleteFiles(W) do around the real call.
template <class Call>
int Modify(const char* what, const std::string& archive, const std::string& list, Call call) {
    if (what[0] == 'p' && IsProbe(archive)) {
        inProbe = true;
        int code = call();
        inProbe = false;
        return code;
    }
    Log(what, list.c_str());
    Before(what, nullptr);
    int code = FixedResult(what);
    if (code < 0) code = call();
    SignalAt("modify", ++modifyCalls);
    return code;
}

template <class Call>
int Extract(WcxHandle handle, int operation, const std::string& dest, Call call) {
    Use(handle);
    if (operation != PK_EXTRACT) return call();
    Before("extract", dest.c_str());
    int code = FixedResult("extract");
    if (code < 0) code = call();
    SignalAt("extract", ++extractCalls);
    return code;
}

}  // namespace

extern "C" {

WCX_EXPORT WcxHandle WCX_API OpenArchive(tOpenArchiveData* data) { return Real().OpenArchive(data); }

WCX_EXPORT int WCX_API ReadHeader(WcxHandle handle, tHeaderData* data) {
    int code = Real().ReadHeader(handle, data);
    if (code == 0) lastEntry.assign(data->FileName, strnlen(data->FileName, sizeof data->FileName));
    return code;
}

WCX_EXPORT int WCX_API ProcessFile(WcxHandle handle, int operation, char* destPath, char* destName) {
    return Extract(handle, operation, destName ? destName : "",
                   [&] { return Real().ProcessFile(handle, operation, destPath, destName); });
}

WCX_EXPORT int WCX_API CloseArchive(WcxHandle handle) {
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        callbacks.erase(handle);
    }
    return Real().CloseArchive(handle);
}

WCX_EXPORT int WCX_API PackFiles(char* packedFile, char* subPath, char* srcPath, char* addList, int flags) {
    std::string list;
    for (const char* n = addList; *n; n += strlen(n) + 1) list.append(n).push_back('\0');
    list.push_back('\0');
    return Modify("pack", packedFile, list, [&] { return Real().PackFiles(packedFile, subPath, srcPath, addList, flags); });
}

WCX_EXPORT int WCX_API DeleteFiles(char* packedFile, char* deleteList) {
    std::string list;
    for (const char* n = deleteList; *n; n += strlen(n) + 1) list.append(n).push_back('\0');
    if (!Env("SHIM_EXTRA").empty()) list.append(Env("SHIM_EXTRA")).push_back('\0');
    list.push_back('\0');
    return Modify("delete", packedFile, list, [&] { return Real().DeleteFiles(packedFile, list.data()); });
}

WCX_EXPORT int WCX_API GetPackerCaps(void) { return Real().GetPackerCaps(); }

WCX_EXPORT void WCX_API SetChangeVolProc(WcxHandle handle, tChangeVolProc proc) {
    Real().SetChangeVolProc(handle, proc);
}

WCX_EXPORT void WCX_API SetProcessDataProc(WcxHandle handle, tProcessDataProc proc) {
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        callbacks[handle].narrow = proc;
    }
    Use(handle);
    Real().SetProcessDataProc(handle, OnProgress);
}

WCX_EXPORT int WCX_API CanYouHandleThisFile(char* fileName) { return Real().CanYouHandleThisFile(fileName); }

WCX_EXPORT WcxHandle WCX_API OpenArchiveW(tOpenArchiveDataW* data) {
    return Real().OpenArchiveW ? Real().OpenArchiveW(data) : nullptr;
}

WCX_EXPORT int WCX_API ReadHeaderEx(WcxHandle handle, tHeaderDataEx* data) {
    int code = Real().ReadHeaderEx ? Real().ReadHeaderEx(handle, data) : E_NOT_SUPPORTED;
    if (code == 0) lastEntry.assign(data->FileName, strnlen(data->FileName, sizeof data->FileName));
    return code;
}

WCX_EXPORT int WCX_API ReadHeaderExW(WcxHandle handle, tHeaderDataExW* data) {
    int code = Real().ReadHeaderExW ? Real().ReadHeaderExW(handle, data) : E_NOT_SUPPORTED;
    if (code == 0) lastEntry = hostlib::EntryOfWide(*data).path;
    return code;
}

WCX_EXPORT int WCX_API ProcessFileW(WcxHandle handle, int operation, WCHAR* destPath, WCHAR* destName) {
    return Extract(handle, operation, Utf8(destName), [&] {
        return Real().ProcessFileW ? Real().ProcessFileW(handle, operation, destPath, destName) : E_NOT_SUPPORTED;
    });
}

WCX_EXPORT int WCX_API PackFilesW(WCHAR* packedFile, WCHAR* subPath, WCHAR* srcPath, WCHAR* addList, int flags) {
    return Modify("pack", Utf8(packedFile), Utf8List(addList), [&] {
        return Real().PackFilesW ? Real().PackFilesW(packedFile, subPath, srcPath, addList, flags) : E_NOT_SUPPORTED;
    });
}

WCX_EXPORT int WCX_API DeleteFilesW(WCHAR* packedFile, WCHAR* deleteList) {
    std::string list = Utf8List(deleteList);
    hostlib::WideString wide;
    if (!Env("SHIM_EXTRA").empty()) list.insert(list.size() - 1, Env("SHIM_EXTRA") + '\0');
    hostlib::Utf8ToWide(list, &wide);
    return Modify("delete", Utf8(packedFile), list, [&] {
        return Real().DeleteFilesW ? Real().DeleteFilesW(packedFile, wide.data()) : E_NOT_SUPPORTED;
    });
}

WCX_EXPORT int WCX_API CanYouHandleThisFileW(WCHAR* fileName) {
    return Real().CanYouHandleThisFileW ? Real().CanYouHandleThisFileW(fileName) : 0;
}

WCX_EXPORT void WCX_API SetChangeVolProcW(WcxHandle handle, tChangeVolProcW proc) {
    if (Real().SetChangeVolProcW) Real().SetChangeVolProcW(handle, proc);
}

WCX_EXPORT void WCX_API SetProcessDataProcW(WcxHandle handle, tProcessDataProcW proc) {
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        callbacks[handle].wide = proc;
    }
    Use(handle);
    if (Real().SetProcessDataProcW) Real().SetProcessDataProcW(handle, OnProgressW);
}

}  // extern "C"
