// UTF-8 and UTF-16, converted by our own code: the same on every system.
#pragma once

#include <stddef.h>

#include <string>

// UTF-16 to UTF-8. False, with out empty, at an unpaired surrogate: such a
// unit names no character, and no file could be found by it.
bool Utf16ToUtf8(const char16_t* text, size_t length, std::string* out);

// UTF-8 to UTF-16. Bytes that are not UTF-8 (stray continuation bytes, cut or
// overlong sequences, surrogates, values beyond U+10FFFF) each become U+FFFD,
// so that what is shown never holds a character the bytes did not.
std::u16string Utf8ToUtf16(const char* text, size_t length);

// The length of a well-formed UTF-8 sequence at s, else 1: a byte that begins
// none is a character of its own (shown as U+FFFD). The second byte's range
// rules out overlong forms, surrogates and values beyond U+10FFFF.
size_t Utf8Length(const unsigned char* s, size_t left);
