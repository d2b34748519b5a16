/*
 * Checks, normalizes and rewrites archive paths by working on bytes, with no system calls.
 * MatchKey and Covers compare paths in a folded form. SplitSafe checks a reported path before
 * anything is created from it. WindowsNameProblem spots device names and trailing dots or spaces.
 * ReportedAsIs uses it to judge whether a path shows unchanged, and ShownPath uses it to build the
 * changed form.
 */
#include "cli/path_rules.h"

namespace {
bool IsSep(char c) { return c == '\\' || c == '/'; }
}  // namespace

std::string MatchKey(std::string_view path) {
    while (!path.empty() && IsSep(path.front())) path.remove_prefix(1);
    while (!path.empty() && IsSep(path.back())) path.remove_suffix(1);
    std::string key(path);
    for (char& c : key) {
        if (c == '/') c = '\\';
        else if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return key;
}

bool Covers(std::string_view key, std::string_view entry) {
    if (entry.size() < key.size() || entry.compare(0, key.size(), key) != 0) return false;
    // The match has to end at a component boundary: key "dir" covers "dir" and "dir\a" but not
    // "dirx"; an empty key covers every entry.
    return entry.size() == key.size() || key.empty() || entry[key.size()] == '\\';
}

const char* SplitSafe(std::string_view path, std::vector<std::string>* parts) {
    if (path.empty()) return "empty name";
    if (IsSep(path.front())) return "absolute name";
    std::vector<std::string> out;
    size_t start = 0;
    // Running to i == size handles the last component after the last separator.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !IsSep(path[i])) continue;
        std::string_view part = path.substr(start, i - start);
        start = i + 1;
        if (part.empty()) {
            // Only a single separator at the very end passes; "a//b" or "a//" is refused.
            if (i == path.size()) break;  // a trailing separator marks a folder
            return "empty component";
        }
        for (unsigned char c : part) {
            if (c == ':') return "drive letter or stream name (\":\")";
            if (c < 0x20 || c == 0x7f) return "control character";
        }
        // Windows drops trailing dots and spaces, so ". ." or "... " would
        // become "." or ".." there: refuse them everywhere.
        size_t end = part.find_last_not_of(". ");
        // A component made only of dots and spaces, such as "..", ". ." or " ", is refused; "a."
        // passes here.
        if (end == std::string_view::npos) return "\".\" or \"..\" component";
        out.emplace_back(part);
    }
    *parts = std::move(out);
    return nullptr;
}

const char* const kDeviceName = "a Windows device name";
const char* const kTrailingDots = "ends with a dot or space, which Windows drops";

const char* WindowsNameProblem(std::string_view name) {
    // Trailing dots and spaces are checked before device names, so "con." reports kTrailingDots.
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return kTrailingDots;
    // The text before the first dot, without trailing spaces and uppercased, is compared: "nul
    // .txt" gives "NUL", a device.
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (base == device) return kDeviceName;
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return nullptr;
    // A digit, or a superscript 1, 2 or 3 in Latin-1 or in UTF-8.
    std::string_view n = std::string_view(base).substr(3);
    // After COM or LPT exactly one character follows: "COM1" is a device, "COM10" and "COM" are
    // not.
    bool digit = n.size() == 1 && n[0] >= '0' && n[0] <= '9';
    for (std::string_view sup : {"\xb9", "\xb2", "\xb3", "\xc2\xb9", "\xc2\xb2", "\xc2\xb3"}) digit |= n == sup;
    return digit ? kDeviceName : nullptr;
}

bool ReportedAsIs(std::string_view path) {
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        // Only "\" splits here, so a "/" inside a component makes the path not reported as is.
        if (part == "." || part == ".." || WindowsNameProblem(part)) return false;
        for (unsigned char c : part)
            if (c < 0x20 || c == ':' || c == '/') return false;
        start = end + 1;
    }
    return true;
}

std::string ShownPath(std::string_view path) {
    std::string out;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        // The stem before trailing dots and spaces tells a device name.
        size_t keep = part.find_last_not_of(". ");
        // keep is the component's length without its trailing dots and spaces; an all-dots
        // component such as ".." keeps 0, so every character shows as "_".
        keep = keep == std::string_view::npos ? 0 : keep + 1;
        // "con.." keeps 3, and "con" is a device, so "_" goes first; then the two dots become "_",
        // giving "_con__".
        if (keep > 0 && WindowsNameProblem(part.substr(0, keep)) == kDeviceName) out += '_';
        for (size_t i = 0; i < part.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(part[i]);
            out += i >= keep || c < 0x20 || c == ':' ? '_' : char(c);
        }
        // Components are always joined by "\", whichever separator the input used.
        if (end < path.size()) out += '\\';
        start = end + 1;
    }
    return out;
}
