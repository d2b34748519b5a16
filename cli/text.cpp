#include "cli/text.h"

#include <stdio.h>

#include <vector>

#include "plugin/wcxhead.h"

bool DosTime::Valid() const {
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour < 24 && minute < 60 && second < 60;
}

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
    for (const auto& l : kLetters) out += (a & l.bit) ? l.letter : '-';
    return out;
}

namespace {

// Decodes strict UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool DecodeUtf8(std::string_view s, std::vector<uint32_t>* out) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int extra = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : -1;
        if (extra < 0 || i + size_t(extra) + 1 > s.size()) return false;
        uint32_t cp = extra == 0 ? c : c & (0x3f >> extra);
        for (int k = 1; k <= extra; ++k) {
            unsigned char t = s[i + k];
            if ((t & 0xc0) != 0x80) return false;
            cp = cp << 6 | (t & 0x3f);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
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
        default: return "unknown result code " + std::to_string(code);
    }
}
