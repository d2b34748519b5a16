/*
 * Stateless helpers for the names and values the plugin reports. They build case-folded match keys
 * and test whether one key covers another. They split an archive path into components that are
 * safe to create below a folder, and spot names the plugin lists otherwise. They also decode
 * packed times and attribute bits, and render bytes as JSON strings and result codes as text.
 */
#include "cli/names.h"

#include <stdio.h>

#include "plugin/wcxhead.h"

namespace {
bool IsSep(char c) { return c == '\\' || c == '/'; }
}  // namespace

// For example, "/Dir/File.TXT" becomes "dir\file.txt". Only A to Z are folded, so every other byte
// compares as it is.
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
    // An empty key covers every entry; otherwise the entry must equal the key or continue with a
    // separator, so "ab" covers "ab\c" but not "abc".
    return entry.size() == key.size() || key.empty() || entry[key.size()] == '\\';
}

const char* SplitSafe(std::string_view path, std::vector<std::string>* parts) {
    if (path.empty()) return "empty name";
    if (IsSep(path.front())) return "absolute name";
    std::vector<std::string> out;
    size_t start = 0;
    // i runs one past the end so the last component is handled by the same code as those ended by
    // a separator.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !IsSep(path[i])) continue;
        std::string_view part = path.substr(start, i - start);
        start = i + 1;
        if (part.empty()) {
            // So "a\\b" fails with an empty component, while "a\b\" splits into a and b.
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
        // A part such as "a." passes; only parts made entirely of dots and spaces are refused.
        // parts is left untouched on any refusal, since out is moved into it only at the end.
        if (end == std::string_view::npos) return "\".\" or \"..\" component";
        out.emplace_back(part);
    }
    *parts = std::move(out);
    return nullptr;
}

const char* const kDeviceName = "a Windows device name";
const char* const kTrailingDots = "ends with a dot or space, which Windows drops";

const char* WindowsNameProblem(std::string_view name) {
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return kTrailingDots;
    // Only the text before the first dot counts, with trailing spaces trimmed and letters
    // upper-cased, so "con .txt" and "Nul" both match.
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (base == device) return kDeviceName;
    // COM and LPT names need something after the three letters; the check below accepts only a
    // single character or one of the listed sequences, so "COM1" matches and "COM10" does not.
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return nullptr;
    // A digit, or a superscript 1, 2 or 3 in Latin-1 or in UTF-8.
    std::string_view n = std::string_view(base).substr(3);
    bool digit = n.size() == 1 && n[0] >= '0' && n[0] <= '9';
    for (std::string_view sup : {"\xb9", "\xb2", "\xb3", "\xc2\xb9", "\xc2\xb2", "\xc2\xb3"}) digit |= n == sup;
    return digit ? kDeviceName : nullptr;
}

bool ReportedAsIs(std::string_view path) {
    // A path at or past kReportedPathMax may have been cut short, so it is not taken as reported
    // as it is.
    if (path.size() >= kReportedPathMax) return false;
    // The loop checks each component between backslashes, including an empty last one after a
    // trailing separator, and ends once start passes the end.
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == "." || part == ".." || WindowsNameProblem(part)) return false;
        for (unsigned char c : part)
            if (c < 0x20 || c == ':' || c == '/') return false;
        start = end + 1;
    }
    return true;
}

bool DosTime::Valid() const {
    // Each field is checked on its own range; a decoded month or day of 0 is refused here.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60 && second < 60;
}

DosTime DecodeDosTime(uint32_t v) {
    // Bits 25 and up hold years since 1980, then 4 bits of month, 5 of day, 5 of hour and 6 of
    // minute, and the low 5 bits hold halved seconds, so a low value of 1 gives 2 seconds.
    return {int(1980 + (v >> 25)),       int((v >> 21) & 15), int((v >> 16) & 31),
            int((v >> 11) & 31), int((v >> 5) & 63),  int((v & 31) * 2)};
}

std::string AttributeLetters(uint32_t a) {
    static const struct {
        uint32_t bit;
        char letter;
    } kLetters[] = {{kAttrDirectory, 'd'}, {0x01, 'r'}, {0x02, 'h'}, {0x04, 's'}, {0x20, 'a'}, {0x800, 'c'}};
    std::string out;
    // One letter per table row in fixed order, '-' where the bit is clear, so the result is always
    // six characters.
    for (const auto& l : kLetters) out += (a & l.bit) ? l.letter : '-';
    return out;
}

namespace {

// Decodes strict UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool DecodeUtf8(std::string_view s, std::vector<uint32_t>* out) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        // extra is the number of continuation bytes, read from the lead byte's high bits; bytes
        // 0x80 to 0xbf and 0xf8 and up are refused as lead bytes.
        int extra = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : -1;
        if (extra < 0 || i + size_t(extra) + 1 > s.size()) return false;
        // 0x3f >> extra keeps the lead byte's payload bits: 5 for a two-byte form, 4 for three, 3
        // for four.
        uint32_t cp = extra == 0 ? c : c & (0x3f >> extra);
        for (int k = 1; k <= extra; ++k) {
            unsigned char t = s[i + k];
            if ((t & 0xc0) != 0x80) return false;
            cp = cp << 6 | (t & 0x3f);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // kMin, indexed by the number of continuation bytes, refuses overlong forms: 0xc0 0x80
        // decodes to 0, below 0x80, and is rejected.
        if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        out->push_back(cp);
        i += size_t(extra) + 1;
    }
    return true;
}

void PutUnit(std::string& out, uint32_t unit) {
    char buf[8];
    snprintf(buf, sizeof buf, "\\u%04x", unsigned(unit));
    out += buf;
}

}  // namespace

std::string JsonString(std::string_view bytes) {
    std::vector<uint32_t> cps;
    // Bytes that are not strict UTF-8 are taken as one code point each, which is Latin-1, so the
    // original bytes can be recovered.
    if (!DecodeUtf8(bytes, &cps)) {
        cps.clear();
        for (unsigned char c : bytes) cps.push_back(c);
    }
    std::string out = "\"";
    for (uint32_t cp : cps) {
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += char(cp);
        } else if (cp >= 0x20 && cp < 0x7f) {
            out += char(cp);
        } else if (cp < 0x10000) {
            PutUnit(out, cp);
        } else {
            PutUnit(out, 0xd800 + ((cp - 0x10000) >> 10));
            PutUnit(out, 0xdc00 + ((cp - 0x10000) & 0x3ff));
        }
    }
    return out + "\"";
}

std::string ResultText(int code) {
    switch (code) {
        case 0: return "success";
        case E_END_ARCHIVE: return "no more entries";
        case E_NO_MEMORY: return "out of memory";
        case E_BAD_DATA: return "the entry's data is damaged (corrupt or cut short)";
        case E_BAD_ARCHIVE: return "the archive is damaged or cannot be opened as an archive";
        case E_UNKNOWN_FORMAT: return "not an archive of this kind";
        case E_EOPEN: return "the file cannot be opened";
        case E_ECREATE: return "the output file cannot be created";
        case E_ECLOSE: return "the file cannot be closed";
        case E_EREAD: return "read error";
        case E_EWRITE: return "write error (disk full?)";
        case E_SMALL_BUF: return "buffer too small";
        case E_EABORTED: return "cancelled";
        case E_NO_FILES: return "no files found";
        case E_TOO_MANY_FILES: return "too many files";
        case E_NOT_SUPPORTED: return "not supported by this plugin";
        // Codes outside the known set are shown with their number instead of being refused.
        default: return "unknown result code " + std::to_string(code);
    }
}
