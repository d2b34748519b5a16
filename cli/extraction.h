// One run of pak extract over the selected entries: entry by entry through
// one browsing handle (Extraction), or shared out among several threads,
// each with a handle of its own (ExtractOnThreads).
#pragma once

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/dest.h"

// What a run came to.
struct Tally {
    size_t done = 0, failed = 0;
    bool cancelled = false;
};

// The entries as one handle reports them. Messages go to stderr at once, or
// to the lines given to Tell.
class Extraction {
public:
    Extraction(Browser& browser, Destination& dest, bool test, std::function<void(const std::string&)> beginFile)
        : browser_(browser), dest_(dest), test_(test), beginFile_(std::move(beginFile)) {}

    // One selected entry, the one under the cursor; false when the run stops
    // there (cancelled).
    bool Take(const Entry& e);
    // A file entry whose path is split into parts (checked); false when the
    // run stops there.
    bool File(const Entry& e, const std::vector<std::string>& parts);
    // The messages of the entries from here on: to lines, or none for stderr.
    void Tell(std::vector<std::string>* lines) { lines_ = lines; }

    Tally tally;

private:
    void Say(const std::string& text);
    void Fail(const std::string& path, const std::string& why);

    Browser& browser_;
    Destination& dest_;
    bool test_;
    std::function<void(const std::string&)> beginFile_;
    std::vector<std::string>* lines_ = nullptr;
};

// How many threads pak extract works on: PAK_THREADS (which --threads sets)
// when it is a whole number from 1 up, else the processors pak may use; at
// most 8.
int ExtractThreads();

// Extracts the entries selected (indices into listing, in order) on up to
// threads threads, each driving a browsing handle of its own on archive,
// with its own progress callback. Messages come in the entries' order, as
// on one thread. False, with nothing done, when the run would not come out
// as on one thread (two entries that may land on one path), gains nothing
// (fewer than two files), or the destination cannot be shared.
bool ExtractOnThreads(const Plugin& plugin, const std::string& archive, const Listing& listing,
                      const std::vector<size_t>& selected, Destination& dest, bool test, int threads,
                      uint64_t totalBytes, Tally* tally);
