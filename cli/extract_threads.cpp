// pak extract on several threads. The main thread makes the folder entries
// (in the archive's order) and says what each entry came to, in that order;
// each thread drives a browsing handle of its own on the archive, with a
// progress callback of its own, and extracts its share of the files with a
// Destination of its own below the same held folder. The files are shared
// out by bytes: the largest, each a fair part of the whole, first and
// balanced among the threads beforehand; the rest in the archive's order, each
// taken by the next thread free, so that none waits long for another at the
// end. A handle only goes forward: a thread opens its handle again when its
// next file lies behind it, which happens at most once, between the two.
// The threads start while the main thread makes the folders: each opens its
// handle meanwhile and, before a file, waits until the main thread has passed
// that entry. A file finished wakes nobody: the main thread looks every 100 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "cli/console.h"
#include "cli/extraction.h"
#include "cli/os.h"
#include "cli/path_rules.h"
#include "cli/text.h"

namespace {

// What a file costs beside its bytes: creating, placing and dating it.
constexpr uint64_t kFileCost = 16 << 10;
// A file is among the largest when it is at least this part of a thread's share.
constexpr uint64_t kLargePart = 32;

// One selected entry.
struct Item {
    explicit Item(size_t i) : index(i) {}
    size_t index;                    // in the listing
    std::vector<std::string> parts;  // its path, checked
    const char* refused = nullptr;   // why its path is refused
    bool file = false;               // a file to extract (path checked)
    std::vector<std::string> lines;  // its messages, in order
    size_t done = 0, failed = 0;
    bool cancelled = false;
    bool finished = false;  // under Run::lock once the threads run
};

struct Run {
    Run(const Plugin& p, const std::string& a, const Listing& l, bool t) : plugin(p), archive(a), listing(l), test(t) {}
    const Plugin& plugin;
    const std::string& archive;
    const Listing& listing;
    bool test;
    std::vector<Item> items;
    std::vector<std::vector<size_t>> largest;  // items, per thread, in the archive's order
    std::vector<size_t> rest;                  // items, in the archive's order
    std::atomic<size_t> nextOfRest{0};
    std::atomic<bool> halt{false};  // a thread met a cancel or trouble: no more files begin
    // Items below ready the main thread has passed (their folders made);
    // waiting counts threads waiting on prepared for more.
    std::atomic<size_t> ready{0};
    std::atomic<size_t> waiting{0};
    std::mutex lock;
    std::condition_variable news, prepared;
    std::string trouble;  // what stopped a thread other than a cancel, under lock
    size_t running = 0;   // under lock

    void Finished(size_t item) {
        std::lock_guard<std::mutex> hold(lock);
        items[item].finished = true;
    }
    void Trouble(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        if (trouble.empty()) trouble = text;
        halt = true;
        prepared.notify_all();
    }
    // The main thread has passed items below count.
    void Ready(size_t count) {
        ready = count;
        if (waiting == 0) return;
        std::lock_guard<std::mutex> hold(lock);
        prepared.notify_all();
    }
    // Until the main thread has passed item, or the run halts.
    void AwaitReady(size_t item) {
        if (ready > item) return;
        std::unique_lock<std::mutex> hold(lock);
        ++waiting;
        prepared.wait(hold, [&] { return ready > item || halt; });
        --waiting;
    }
};

bool Same(const Entry& a, const Entry& b) {
    return a.path == b.path && a.packed == b.packed && a.unpacked == b.unpacked && a.fileTime == b.fileTime &&
           a.attributes == b.attributes;
}

// Whether two selected entries may land on one path: a file where another
// file or a folder goes, names compared as the plugin compares them. Which
// of them is refused then depends on which comes first, so such a run stays
// on one thread.
bool MayCollide(const std::vector<Item>& items) {
    std::unordered_map<std::string, int> files;  // key -> files there
    std::unordered_set<std::string> folders;
    files.reserve(items.size());
    for (const Item& it : items) {
        if (it.refused) continue;
        std::string key;
        for (size_t k = 0; k < it.parts.size(); ++k) {
            // The key of the path so far: parts hold no separator.
            if (k) key += '\\';
            key += MatchKey(it.parts[k]);
            if (k + 1 < it.parts.size() || !it.file) folders.insert(key);
            else ++files[key];
        }
    }
    for (const auto& f : files)
        if (f.second > 1 || folders.count(f.first)) return true;
    return false;
}

// The files shared out among threads threads: the largest balanced
// beforehand, largest first, each to the thread with the least so far.
void ShareOut(Run& run, size_t threads) {
    std::vector<std::pair<uint64_t, size_t>> files;  // cost, item
    uint64_t total = 0;
    for (size_t i = 0; i < run.items.size(); ++i) {
        if (!run.items[i].file) continue;
        const Entry& e = run.listing.entries[run.items[i].index];
        files.push_back({uint64_t(e.unpacked) + e.packed / 4 + kFileCost, i});
        total += files.back().first;
    }
    uint64_t large = total / (kLargePart * threads);
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    run.largest.assign(threads, {});
    std::vector<uint64_t> load(threads, 0);
    for (const auto& f : files) {
        if (f.first < large) {
            run.rest.push_back(f.second);
            continue;
        }
        size_t least = size_t(std::min_element(load.begin(), load.end()) - load.begin());
        load[least] += f.first;
        run.largest[least].push_back(f.second);
    }
    for (auto& mine : run.largest) std::sort(mine.begin(), mine.end());
    std::sort(run.rest.begin(), run.rest.end());
}

// One thread's handle, going forward through the archive.
class Cursor {
public:
    Cursor(Run& run, size_t slot) : run_(run), slot_(slot), browser_(run.plugin, kStrings) {}
    Browser& browser() { return browser_; }

    // Puts the entry index under the cursor, as listed; false when it cannot.
    bool Reach(size_t index, Entry* e) {
        if (!open_ || index < next_) {
            if (int code = browser_.Open(run_.archive)) {
                run_.Trouble(OpenFailure(run_.archive, code));
                return false;
            }
            Progress::Attach(run_.plugin, browser_.handle(), slot_);
            open_ = true;
            next_ = 0;
        }
        for (; next_ <= index; ++next_) {
            const Entry& listed = run_.listing.entries[next_];
            if (browser_.Next(e) != 0 || !Same(*e, listed)) {
                run_.Trouble(run_.archive + ": changed while it was extracted (at " + listed.path + ")");
                return false;
            }
            if (next_ < index) browser_.Skip();
        }
        return true;
    }

private:
    Run& run_;
    size_t slot_;
    Browser browser_;
    bool open_ = false;
    size_t next_ = 0;  // the entry the next ReadHeader reports
};

// dest: below the run's folder, opened by the main thread; none when that failed.
void Work(Run& run, size_t slot, std::unique_ptr<Destination> dest) {
    os::KeepSignalsFromThisThread();
    if (dest) {
        Cursor cursor(run, slot);
        Extraction extraction(cursor.browser(), *dest, run.test,
                              [slot](const std::string& name) { Progress::BeginFile(slot, name); });
        // One file; false when the thread stops.
        auto take = [&](size_t i) {
            Item& item = run.items[i];
            Entry e;
            if (run.halt || Interrupted() || !cursor.Reach(item.index, &e)) return false;
            run.AwaitReady(i);
            if (run.halt) return false;
            extraction.Tell(&item.lines);
            Tally before = extraction.tally;
            item.cancelled = !extraction.File(e, item.parts);
            item.done = extraction.tally.done - before.done;
            item.failed = extraction.tally.failed - before.failed;
            if (item.cancelled) run.halt = true;
            run.Finished(i);
            return !item.cancelled;
        };
        bool going = true;
        for (size_t i : run.largest[slot])
            if (!(going = take(i))) break;
        while (going) {
            size_t k = run.nextOfRest++;
            if (k >= run.rest.size()) break;
            going = take(run.rest[k]);
        }
    }
    dest.reset();  // the handle closed and the staging folders gone before the run ends
    {
        std::lock_guard<std::mutex> hold(run.lock);
        --run.running;
    }
    run.news.notify_one();
}

// The entries' messages, in order, from item shown on up to the first not
// finished; with all, those not begun are passed over. Called with lock held.
void Show(Run& run, std::unique_lock<std::mutex>& hold, size_t* shown, bool all) {
    std::vector<std::string> out;
    for (; *shown < run.items.size(); ++*shown) {
        Item& item = run.items[*shown];
        if (!item.finished && !all) break;
        if (item.finished) out.insert(out.end(), item.lines.begin(), item.lines.end());
    }
    hold.unlock();
    for (const std::string& line : out) Message(line);
    hold.lock();
}

}  // namespace

bool ExtractOnThreads(const Plugin& plugin, const std::string& archive, const Listing& listing,
                      const std::vector<size_t>& selected, Destination& dest, bool test, int threads,
                      uint64_t totalBytes, Tally* tally) {
    Run run{plugin, archive, listing, test};
    size_t files = 0;
    for (size_t index : selected) {
        Item& item = run.items.emplace_back(index);
        const Entry& e = listing.entries[index];
        item.refused = SplitSafe(e.path, &item.parts);
        item.file = !item.refused && !e.IsDir();
        files += !e.IsDir();
    }
    size_t workers = std::min(size_t(threads), files);
    if (workers < 2 || !Destination::SeveralAtOnce() || MayCollide(run.items)) return false;
    ShareOut(run, workers);

    // Each thread's Destination is opened before the main thread enters any folder.
    std::vector<std::unique_ptr<Destination>> dests;
    for (size_t slot = 0; slot < workers; ++slot) {
        std::string error;
        dests.emplace_back(new Destination);
        if (!dests.back()->OpenBeside(dest, &error)) {
            run.Trouble(error);
            dests.back().reset();
        }
    }
    Progress progress(files, totalBytes);
    std::vector<std::thread> pool;
    run.running = workers;
    for (size_t slot = 0; slot < workers; ++slot)
        pool.emplace_back(Work, std::ref(run), slot, std::move(dests[slot]));

    // What the main thread does itself, in order: warnings, refusals, folders.
    for (size_t k = 0; k < run.items.size(); ++k) {
        Item& item = run.items[k];
        const Entry& e = listing.entries[item.index];
        if (Interrupted()) {
            run.halt = true;
            break;
        }
        if (listing.limit.Reached(e.path))
            item.lines.push_back("warning: " + e.path + ": as long as the plugin reports a path (" +
                                 std::to_string(listing.limit.max) + " characters): it may have been cut short");
        if (item.file) {
            run.Ready(k + 1);
            continue;
        }
        std::string error;
        if (item.refused) error = "refused: " + std::string(item.refused);
        if (error.empty() && !test && dest.Enter(item.parts, item.parts.size(), &error))
            dest.KeepFolderTime(item.parts, e.fileTime);
        if (!error.empty()) item.lines.push_back(e.path + ": " + error), item.failed = 1;
        {
            std::lock_guard<std::mutex> hold(run.lock);
            item.finished = true;
        }
        run.Ready(k + 1);
    }
    {
        std::lock_guard<std::mutex> hold(run.lock);
        run.prepared.notify_all();  // a halt ends the waits
    }
    size_t shown = 0;
    {
        std::unique_lock<std::mutex> hold(run.lock);
        for (;;) {
            Show(run, hold, &shown, false);
            if (run.running == 0) break;
            run.news.wait_for(hold, std::chrono::milliseconds(100));
            hold.unlock();
            progress.Poll();
            hold.lock();
        }
    }
    for (std::thread& t : pool) t.join();
    progress.Hide();
    std::unique_lock<std::mutex> hold(run.lock);
    size_t notBegun = 0;
    const Item* firstNotBegun = nullptr;
    for (const Item& item : run.items) {
        tally->done += item.done;
        tally->failed += item.failed;
        tally->cancelled |= item.cancelled;
        if (!item.finished && !notBegun++) firstNotBegun = &item;
    }
    Show(run, hold, &shown, true);
    if (!run.trouble.empty()) Message(run.trouble);
    if (notBegun) {
        const std::string& first = listing.entries[firstNotBegun->index].path;
        std::string which = notBegun == 1 ? first + "; it was" : first + " and " + std::to_string(notBegun - 1) +
                                                                  " other entries; they were";
        if (run.trouble.empty()) {
            Message("cancelled before " + which + " not extracted");
            tally->cancelled = true;
        } else {
            Message("stopped before " + which + " not extracted");
            tally->failed += notBegun;
        }
    }
    return true;
}
