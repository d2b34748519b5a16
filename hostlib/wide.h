// UTF-8 and the interface's wide strings (UTF-16 units, WCHAR) converted both
// ways, on every platform alike. The host's own converter: it shares nothing
// with the plugin's, so that each can be judged by the other.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

#include "plugin/wcxhead.h"

namespace hostlib {

using WideString = std::basic_string<WCHAR>;
using WideView = std::basic_string_view<WCHAR>;

// False, with *wide unset, when text is not strict UTF-8: a cut or stray
// sequence, an overlong form, a surrogate or a value past U+10FFFF. NULs
// inside text are kept (name lists carry them).
bool Utf8ToWide(std::string_view text, WideString* wide);
// An unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(WideView wide);
// Bytes as UTF-8 text, each byte that begins no strict UTF-8 sequence shown
// as U+FFFD, as the plugin's wide listing shows a stored name.
std::string Utf8Shown(std::string_view bytes);
constexpr const char* kReplacementUtf8 = "\xEF\xBF\xBD";
// The UTF-16 units of such text: a byte that begins no sequence counts one.
size_t WideUnits(std::string_view bytes);
// The units of s before its NUL, at most max.
size_t WideLength(const WCHAR* s, size_t max);

// UTF-8 and the narrow strings of the system: the ANSI code page on Windows,
// the bytes themselves on POSIX. False when the code page cannot hold text
// (nothing is given a look-alike in its place).
bool Utf8ToSystem(std::string_view text, std::string* narrow);
std::string SystemToUtf8(std::string_view narrow);

}  // namespace hostlib
