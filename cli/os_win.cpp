// The system services of os.h on Windows, through its wide functions: pak's
// paths are UTF-8, and long ones take the "\\?\" form (hostlib::WidePath).
#ifdef _WIN32

#include <io.h>
#include <stdlib.h>
#include <signal.h>
#include <string.h>
#include <windows.h>

#include <bitset>

#include "cli/os.h"
#include "cli/path_rules.h"
#include "hostlib/wide.h"

namespace os {

namespace {
using hostlib::WidePath;
std::string Utf8(const wchar_t* text, size_t n) { return hostlib::WideToUtf8(hostlib::WideView(text, n)); }
}  // namespace

#ifdef _WIN64
// 64-bit builds load a different plugin file than 32-bit ones.
const char* const kPluginName = "pak.wcx64";
#else
const char* const kPluginName = "pak.wcx";
#endif

std::string ExecutableDir() {
    // 32768 wide characters hold the longest "\\?\" path.
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    // GetModuleFileNameW returns the buffer size when it truncates, so n >= size counts as
    // failure; ".\\" keeps the trailing separator.
    if (n == 0 || n >= path.size()) return ".\\";
    std::string utf8 = Utf8(path.data(), n);
    // Either separator ends the folder, and the cut keeps it: "C:\tools\pak.exe" gives
    // "C:\tools\".
    return utf8.substr(0, utf8.find_last_of("\\/") + 1);
}

std::string CurrentDir() {
    std::wstring path(32768, L'\0');
    DWORD n = GetCurrentDirectoryW(DWORD(path.size()), path.data());
    // When the buffer is too small, GetCurrentDirectoryW returns the size it needs, which is
    // larger than the buffer, so that case also gives ".".
    if (n == 0 || n >= path.size()) return ".";
    return Utf8(path.data(), n);
}

bool IsAbsolute(const std::string& path) {
    // Any "X:" prefix counts, drive-relative "C:foo" included, and so does a leading slash or
    // backslash, which covers "\dir" and UNC paths.
    if (path.size() >= 2 && path[1] == ':') return true;
    return !path.empty() && (path[0] == '\\' || path[0] == '/');
}

namespace {
Info Describe(DWORD attributes, DWORD sizeHigh, DWORD sizeLow) {
    Info info;
    // The reparse bit is tested first, so a link to a folder reports Link. Everything else is
    // File, so Describe never gives Other; Probe returns that kind for device names.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) info.kind = Kind::Link;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY) info.kind = Kind::Dir;
    else info.kind = Kind::File;
    // The halves join: high 1 and low 5 give 4294967301.
    if (info.kind == Kind::File) info.size = uint64_t(sizeHigh) << 32 | sizeLow;
    return info;
}
}  // namespace

Info Probe(const std::string& path, bool follow) {
    // Windows maps these names to devices in every folder.
    size_t cut = path.find_last_of("\\/:");
    // Only the last component counts, cut at "\", "/" or ":": "C:\dir\nul.txt" checks "nul.txt",
    // whose base NUL is a device, so Other comes back without touching the file system.
    if (WindowsNameProblem(cut == std::string::npos ? path : path.substr(cut + 1)) == kDeviceName) {
        Info device;
        device.kind = Kind::Other;
        return device;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    // On failure the default Info comes back; version and mayRead are never filled on this system.
    if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return {};
    Info info = Describe(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow);
    if (info.kind == Kind::Link && follow) {
        // Followed, a reparse point takes its kind from its own directory attribute.
        info.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Dir : Kind::File;
    }
    return info;
}

bool ReadDir(const std::string& path, std::vector<DirItem>* items) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(WidePath(path + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    items->clear();
    do {
        std::string name = Utf8(data.cFileName, wcslen(data.cFileName));
        // continue in a do-while goes to the loop condition, so FindNextFileW still advances past
        // "." and "..".
        if (name == "." || name == "..") continue;
        // Kind and size come from the find data itself, with no extra call per item.
        items->push_back({name, Describe(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow)});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}

bool Identify(const std::string& path, FileId* id) {
    // Read-attributes access with full sharing reads no content and does not lock other users out.
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open, and without FILE_FLAG_OPEN_REPARSE_POINT
    // links are followed.
    HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (ok) *id = {info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    return ok;
}

Version VersionOf(const std::string& path) {
    Version v;
    HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return v;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        v.exists = true;
        v.id = {info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
        v.size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
        // FILETIME counts 100-ns units, so these values are not on the POSIX build's nanosecond
        // scale.
        v.written = int64_t(uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime);
    }
    CloseHandle(h);
    return v;
}

// Windows has no cheap check by permissions; a failed open tells.
bool MayRead(const std::string&, bool) { return true; }

bool OpensForReading(const std::string& path, std::string* why) {
    // Flags 0, without backup semantics, so a folder fails to open here.
    HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        *why = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? "gone since pak looked"
                                                                           : "cannot be opened (error " +
                                                                                 std::to_string(code) + ")";
        return false;
    }
    // FILE_TYPE_DISK tells a file from a device, pipe or console that the path now leads to.
    bool disk = GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    if (!disk) *why = "no longer a regular file";
    return disk;
}

bool MakeDir(const std::string& path) { return CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0; }

bool CreateEmptyFile(const std::string& path) {
    // CREATE_NEW fails when anything exists under the name; success also needs CloseHandle to
    // succeed.
    HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h != INVALID_HANDLE_VALUE && CloseHandle(h);
}
namespace {
// The code page in use before PrepareOutput, put back by RestoreConsole at exit.
UINT consoleCodePage = 0;
void RestoreConsole() { SetConsoleOutputCP(consoleCodePage); }
}  // namespace

void PrepareOutput() {
    // The output code page belongs to the console, so one switch covers both streams; with neither
    // on a console nothing changes.
    if (!IsTerminal(stdout) && !IsTerminal(stderr)) return;
    consoleCodePage = GetConsoleOutputCP();
    // RestoreConsole is registered only when a switch really happened, so a console already on
    // UTF-8, or a failed switch, is left alone at exit.
    if (consoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) atexit(RestoreConsole);
}

bool IsTerminal(FILE* stream) {
    DWORD mode;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    // GetConsoleMode succeeds only on a console handle, so pipes and files give false.
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

int TerminalWidth(FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    // The width of the visible window, not the buffer: Left 0 and Right 119 give 120.
    if (GetConsoleScreenBufferInfo(h, &info)) return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

namespace {
// Set by CatchSignals before OnSignal is installed, so OnSignal always finds it.
void (*signalHandler)(int) = nullptr;

// The C runtime puts the default back before each call: catch it again.
void OnSignal(int s) {
    // Re-armed before the handler runs, so a second Ctrl-C during the handler is still caught.
    signal(s, OnSignal);
    signalHandler(s);
}
}  // namespace

void CatchSignals(void (*handler)(int)) {
    signalHandler = handler;
    // SIGBREAK is Ctrl-Break.
    for (int s : {SIGINT, SIGTERM, SIGBREAK}) signal(s, OnSignal);
}

int UsableProcessors() {
    DWORD_PTR mine = 0, all = 0;
    // A failed call or an empty mask gives 1.
    if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &all) || !mine) return 1;
    // Counting set bits: a mask of 0b1011 gives 3.
    return int(std::bitset<sizeof mine * 8>(mine).count());
}

// Console control events come on a thread of their own.
void KeepSignalsFromThisThread() {}

// Descriptor 2 is the C runtime's stderr; _write bypasses stdio buffering.
void SignalSafeSay(const char* text) { _write(2, text, unsigned(strlen(text))); }

}  // namespace os

#endif
