// How pak writes what the plugin reports: DOS dates and times, attribute
// letters, JSON strings, and the meaning of result codes.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

struct DosTime {
    int year, month, day, hour, minute, second;
    bool Valid() const;
};
DosTime DecodeDosTime(uint32_t value);

// Fixed-width letters "drhsac", "-" where a bit is clear.
std::string AttributeLetters(uint32_t attributes);

// A JSON string literal in plain ASCII. Names that are valid UTF-8 are read as
// such; any other name is read byte for byte as Latin-1, so every name gives
// valid JSON and its bytes can be recovered.
std::string JsonString(std::string_view bytes);

// What a result code of the plugin means, for messages.
std::string ResultText(int code);
