/*
 * Turns what the plugin reports into text for pak: packed DOS date-times into fields, attribute
 * bits into fixed letters, names into ASCII-only JSON literals, and result codes into messages.
 * The functions keep no shared state and can be called in any order.
 */
#include "cli/text.h"

#include <stdio.h>

#include "hostlib/wide.h"
#include "plugin/wcxhead.h"

bool DosTime::Valid() const {
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60 && second < 60;
}

// Year is bits 25 and up, counted from 1980; month is bits 21–24, day 16–20, hour 11–15 and minute
// 5–10; bits 0–4 hold seconds halved. A seconds field of 31 gives 62, which Valid rejects.
DosTime DecodeDosTime(uint32_t v) {
    return {int(1980 + (v >> 25)),       int((v >> 21) & 15), int((v >> 16) & 31),
            int((v >> 11) & 31), int((v >> 5) & 63),  int((v & 31) * 2)};
}

std::string AttributeLetters(uint32_t a) {
    static const struct {
        uint32_t bit;
        char letter;
    } kLetters[] = {{0x10, 'd'}, {0x01, 'r'}, {0x02, 'h'}, {0x04, 's'}, {0x20, 'a'}, {0x800, 'c'}};
    std::string out;
    // Letters follow the table's order, so attributes 0x11 give "dr----".
    for (const auto& l : kLetters) out += (a & l.bit) ? l.letter : '-';
    return out;
}

namespace {

void PutUnit(std::string& out, uint32_t unit) {
    char buf[8];
    snprintf(buf, sizeof buf, "\\u%04x", unsigned(unit));
    out += buf;
}

}  // namespace

std::string JsonString(std::string_view bytes) {
    // JSON escapes are UTF-16 units, as the interface's wide strings are.
    hostlib::WideString units;
    if (!hostlib::Utf8ToWide(bytes, &units))
        for (unsigned char c : bytes) units += WCHAR(c);
    std::string out = "\"";
    for (WCHAR w : units) {
        uint32_t u = uint16_t(w);
        if (u == '"' || u == '\\') {
            out += '\\';
            out += char(u);
        } else if (u >= 0x20 && u < 0x7f) {
            out += char(u);
        } else {
            PutUnit(out, u);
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
        default: return "unknown result code " + std::to_string(code);
    }
}
