// How the host writes paths on disk: the separator put between components and
// which characters separate them. Each build of the plugin links one choice
// (platform/path_style.cpp), so that the shared code serves every host.
#pragma once

// "\" for the Windows host, "/" for Linux hosts, whose names may hold a "\".
extern const char kPathSeparator;

// "/" separates on every host; "\" only where kPathSeparator is "\".
inline bool IsPathSeparator(char c) { return c == '/' || c == kPathSeparator; }
