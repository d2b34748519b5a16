// The rules pak applies to paths inside the archive: how names are matched,
// which reported paths are safe to create, and which the plugin reports
// otherwise than stored.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>
#include <vector>

// A path inside the archive in one canonical form for comparisons: "/" read as
// "\", letters A to Z folded (as the plugin compares names), no separator at
// either end.
std::string MatchKey(std::string_view path);
// True when key names the entry with key entry or a folder above it.
bool Covers(std::string_view key, std::string_view entry);

// Splits a reported path into components that are safe to create below a
// folder. On failure returns why the path is refused and leaves parts unset.
const char* SplitSafe(std::string_view path, std::vector<std::string>* parts);

// Why Windows would not create a file under this name as it stands: a
// device name (CON, NUL, COM1, LPT1, ... before the first dot, any case), or
// trailing dots or spaces, which it drops. None when the name is fine.
extern const char* const kDeviceName;
extern const char* const kTrailingDots;
const char* WindowsNameProblem(std::string_view component);

// Whether the plugin reports this path ("\" between components) as it is:
// it shows some characters and names otherwise (":" and control characters
// as "_", device names and trailing dots changed). How long a path it
// reports depends on the function it is listed with (hostlib::PathLimit).
bool ReportedAsIs(std::string_view path);

// A path as the plugin shows a stored one with the Windows host's rules,
// "\" between components: a device name gets "_" before it, trailing dots
// and spaces, ":" and control characters show as "_". A listed path shows
// as itself, so a name the user gives as stored is told from a listed one.
std::string ShownPath(std::string_view path);
