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
//   SHIM_RESULT   CALL:CODE: that call (pack, delete, extract) returns CODE
//                 without reaching the plugin
//   SHIM_LOG      a file that gets a line per PackFiles (pack NAME...) and
//                 per DeleteFiles (delete NAME...)
// pak's own probe, a scratch archive named probe.pak, passes untouched.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hostlib/plugin.h"
#include "plugin/wcxhead.h"

namespace {

WcxExports real;
tProcessDataProc hostCallback = nullptr;
long progressCalls = 0, extractCalls = 0, modifyCalls = 0;
bool inProbe = false;
std::string lastEntry;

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
    const char* v = getenv(name);
    return v ? v : "";
}

// Raises the signals SHIM_SIGNALS asks for at this count of this event.
void SignalAt(const char* event, long count) {
    std::string spec = Env("SHIM_SIGNALS");
    std::string prefix = std::string(event) + ":" + std::to_string(count) + ":";
    for (size_t at = 0; at < spec.size();) {
        size_t end = spec.find(',', at);
        if (end == std::string::npos) end = spec.size();
        std::string item = spec.substr(at, end - at);
        if (item.compare(0, prefix.size(), prefix) == 0) raise(atoi(item.c_str() + prefix.size()));
        at = end + 1;
    }
}

void Before(const char* call, const char* dest) {
    std::string command = Env("SHIM_BEFORE");
    if (command.empty()) return;
    setenv("SHIM_CALL", call, 1);
    setenv("SHIM_ENTRY", lastEntry.c_str(), 1);
    setenv("SHIM_DEST", dest ? dest : "", 1);
    if (system(command.c_str()) != 0) fprintf(stderr, "shim: SHIM_BEFORE failed\n");
}

// The code SHIM_RESULT gives this call, or -1.
int FixedResult(const char* call) {
    std::string spec = Env("SHIM_RESULT"), prefix = std::string(call) + ":";
    return spec.compare(0, prefix.size(), prefix) == 0 ? atoi(spec.c_str() + prefix.size()) : -1;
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

int WCX_API OnProgress(char* name, int size) {
    if (!inProbe) SignalAt("progress", ++progressCalls);
    return hostCallback ? hostCallback(name, size) : 1;
}

bool IsProbe(const char* archive) {
    size_t n = strlen(archive);
    return n >= 9 && strcmp(archive + n - 9, "probe.pak") == 0;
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
    if (operation != PK_EXTRACT) return Real().ProcessFile(handle, operation, destPath, destName);
    Before("extract", destName);
    int code = FixedResult("extract");
    if (code < 0) code = Real().ProcessFile(handle, operation, destPath, destName);
    SignalAt("extract", ++extractCalls);
    return code;
}

WCX_EXPORT int WCX_API CloseArchive(WcxHandle handle) { return Real().CloseArchive(handle); }

WCX_EXPORT int WCX_API PackFiles(char* packedFile, char* subPath, char* srcPath, char* addList, int flags) {
    if (IsProbe(packedFile)) {
        inProbe = true;
        int code = Real().PackFiles(packedFile, subPath, srcPath, addList, flags);
        inProbe = false;
        return code;
    }
    Log("pack", addList);
    Before("pack", nullptr);
    int code = FixedResult("pack");
    if (code < 0) code = Real().PackFiles(packedFile, subPath, srcPath, addList, flags);
    SignalAt("modify", ++modifyCalls);
    return code;
}

WCX_EXPORT int WCX_API DeleteFiles(char* packedFile, char* deleteList) {
    Log("delete", deleteList);
    Before("delete", nullptr);
    int code = FixedResult("delete");
    if (code < 0) code = Real().DeleteFiles(packedFile, deleteList);
    SignalAt("modify", ++modifyCalls);
    return code;
}

WCX_EXPORT int WCX_API GetPackerCaps(void) { return Real().GetPackerCaps(); }

WCX_EXPORT void WCX_API SetChangeVolProc(WcxHandle handle, tChangeVolProc proc) {
    Real().SetChangeVolProc(handle, proc);
}

WCX_EXPORT void WCX_API SetProcessDataProc(WcxHandle handle, tProcessDataProc proc) {
    hostCallback = proc;
    Real().SetProcessDataProc(handle, OnProgress);
}

WCX_EXPORT int WCX_API CanYouHandleThisFile(char* fileName) { return Real().CanYouHandleThisFile(fileName); }

}  // extern "C"
