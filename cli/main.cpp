// pak: a command-line host for the packer plugin. It loads the plugin at run
// time and drives its ten exports as a file manager does.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/os.h"
#include "hostlib/plugin.h"
#include "hostlib/wide.h"

namespace {

// One option a command accepts: its spelling as typed, and whether it takes a value, either after
// "=" or as the next argument.
struct Option {
    const char* name;
    // When false, the "--name=value" form is refused as a usage error rather than ignored.
    bool takesValue;
};

// One row of the command table: ParseCommandArgs checks its options and argument counts against
// it, and Run then calls run with the loaded plugin and the parsed Args.
struct Command {
    const char* name;
    // The returned value becomes the process exit code, since Run passes it back unchanged.
    int (*run)(const Plugin&, const Args&);
    // Inclusive bounds on the number of positional arguments; SIZE_MAX as maxArgs means no upper
    // limit.
    size_t minArgs, maxArgs;
    // Only this command's own options; FindOption accepts --plugin and --threads for every
    // command.
    std::vector<Option> options;
    // Printed whole for "pak COMMAND --help" and for "pak help COMMAND", each time followed by
    // kCommonHelp.
    const char* help;
};

// Appended to the main help and to every command's help, so the naming rules and exit codes the
// commands share are written once.
const char* const kCommonHelp = R"(
Names inside an archive use "\" between components ("/" is accepted too) and
are matched ignoring the case of the letters A to Z. A NAME may be given as
listed or as stored: the plugin lists some stored names otherwise (a Windows
device name such as CON as _CON, a trailing dot or space, ":" and control
characters as "_"), so CON names the entry listed as _CON. A NAME that could
stand for more than one entry (for extract, two listed alike) is refused,
naming them, and nothing is changed or extracted.

Exit codes:
  0    success; also when a cancel came only after the work was done (told
       as "completed before the cancel took effect")
  1    something failed, was not found or was left out (each told on
       stderr): a missing file, something that is not a regular file, a
       file that is not an archive, a listing cut short, a failed entry, a
       NAME that matched or removed nothing, a file pak add skipped; for
       check, a file that is not an archive
  2    wrong usage
  130  cancelled with Ctrl-C, SIGTERM or SIGHUP, and the work really stopped
       (the archive as it was, or the entries from there on not extracted)
)";

// FindCommand searches this array in order by name. list, info and compact take exactly one
// positional argument, check and extract at least one, and add and delete at least two.
const Command kCommands[] = {
    {"list", CmdList, 1, 1, {{"--json", false}}, R"(Usage: pak list ARCHIVE [--json]

Lists every entry, one line each, in the archive's order:
  ATTRS PACKED UNPACKED DATE TIME PATH
ATTRS are six letters, "-" where clear: d folder, r read-only, h hidden,
s system, a archive, c compressed. PACKED and UNPACKED are sizes in bytes.
DATE and TIME are the entry's last-write time (local time, two-second steps).

  --json   a JSON array of objects instead, one per entry: path, directory,
           packed_size, unpacked_size, modified, dos_time, attributes,
           attribute_letters, name_may_differ, name_notes. A path that is not
           valid UTF-8 is given as Latin-1 (one character per byte), so its
           bytes can be recovered. name_may_differ is true where the listed
           path may not be the stored one, with the reasons pak can tell in
           name_notes: "may be cut short" (the plugin reports at most 1023
           characters, or 259 if it lacks ReadHeaderEx), "another entry
           reports this path". The plugin also
           shows some characters otherwise than stored (":", "\", control
           characters, Windows device names); that pak cannot see.

A missing file, a file that is not an archive, or a directory cut short is
told on stderr and gives exit code 1; what could be read is still listed.
)"},
    {"check", CmdCheck, 1, SIZE_MAX, {}, R"(Usage: pak check FILE...

Tells for each FILE, one line each on stdout, whether it is an archive, judged
by its content (not its name), or why not ("not a regular file" for a FIFO
or device, which is never opened). Exit code 0 when every FILE is an
archive, 1 otherwise.
)"},
    {"extract", CmdExtract, 1, SIZE_MAX, {{"-C", true}, {"--test", false}}, R"(Usage: pak extract ARCHIVE [NAME...] [-C DIR] [--test]

Extracts every entry, or the entries NAMEd (a folder NAME selects everything
under it), below DIR (default: the current folder), keeping their paths.
Files already there are replaced. Folders get their times from the archive
after their contents are written.

Nothing is written outside DIR, whatever is there or done meanwhile: names
that are absolute, carry a drive letter or ":", a "." or ".." component, or
control characters are refused; folders are walked from DIR without
following links and held while in use; each file is written into a private
staging folder on the mount it lands on and renamed onto its name in one
step, which replaces a file, link or FIFO there without writing through it.
pak makes that folder in DIR, or where DIR is on another mount or does not
let it write, in the highest folder on the way to the file that is on the
file's mount and does. A staging folder (".pak-PID-...") that a run killed
before it could clean up left is removed by the next run that stages in that
folder: only one of this user's, private, whose process is gone; a running
pak's is left alone.

An entry that fails, or is cancelled, leaves whatever stood at its name as it
was; it is told on stderr and the others go on (exit code 1). So is a folder
or read-only file in the way, the archive being read (never replaced), and a
second entry landing on a path this run already wrote (as the file system
compares names: on Windows ignoring case). A path as long as the plugin
reports (1023 characters, or 259 if it lacks ReadHeaderEx) may have been cut
short: a warning. A NAME that
matches nothing is a warning and also gives exit code 1.

  -C DIR   extract below DIR (created if missing)
  --test   read every selected entry through the plugin without keeping it:
           each is extracted to one scratch file in a private temporary
           folder and deleted, folders are not created. Checks that every
           entry's data reads back whole.

Files are extracted on several threads (--threads, before or after the
command), each through a browsing handle of its own, the files shared out by
bytes; the tree, the messages (in the archive's order) and the exit code are
as on one thread. An archive in which two entries may land on one path is
extracted on one thread, in order.

On a terminal a progress bar shows on stderr. Ctrl-C, SIGTERM or SIGHUP
cancels within the files being written: each is named, nothing is put at its
name, no other entry is begun, and those not extracted are told (on one
thread: the entries after it); exit code 130. A second signal does not end
pak before the plugin has cleaned up.
)"},
    {"add", CmdAdd, 2, SIZE_MAX, {{"-C", true}, {"--into", true}}, R"(Usage: pak add ARCHIVE [-C SRCDIR] [--into SUBPATH] PATH...

Adds files and folders to ARCHIVE, creating it if it does not exist. Each
PATH is relative to SRCDIR (default: the current folder) and keeps that
relative path in the archive; a folder brings everything inside it. Entries
already in the archive at the same path are replaced; folders already there
are kept and filled. ARCHIVE is taken literally (no wildcards).

  -C SRCDIR       the folder PATHs are relative to
  --into SUBPATH  put them under the archive folder SUBPATH, which must exist

Nothing is dropped unsaid. Each of these is named on stderr, the rest is
still added, and the exit code is 1:
  - FIFOs, devices and sockets, links to folders (not followed) and links
    that lead nowhere; a name holding "\"; a path that begins like a drive
    ("c:...")
  - files and folders pak may not read (a folder with everything in it)
  - files of 4 GiB or more (sizes are 32-bit)
  - paths that need more than 1023 characters in the archive (as the plugin
    lists them, whatever their bytes), or more than the system takes on disk
  - on Windows, names the system's code page cannot hold: the archive keeps
    names in that code page
  - names that differ only in case from one added before (the archive
    compares names ignoring case): a file is skipped, a folder's contents go
    into the folder of the other case
  - a file where the archive holds a folder, or a folder where it holds a file
  - a source gone or unreadable when the plugin reaches it: the plugin then
    adds nothing, so pak names it and adds the rest again
  - an --into folder that did not receive the files (its stored name may not
    be the listed one), found in the listing after the call
  - a file that changed while the plugin read it (its size or last-write
    time after the call, or its size in the archive, is not what it was
    before): stored as read, as tar does
The archive itself, under any name, and its temporary files (its name
followed by "_") are left out of the walk with a note, and the exit code
stays 0. When the archive would pass 2 GiB, the most it can hold, or another
program created it meanwhile, pak says so and nothing is added.

When another program changes ARCHIVE meanwhile, the plugin waits for that
change to end and adds to the new version; pak says so, with the entries
that change removed and added, and the exit code follows what pak was asked:
0 when every file arrived.

On a terminal a progress bar shows on stderr. Ctrl-C, SIGTERM or SIGHUP
cancels, even within a large file or while waiting for another program's
change: the archive is left as it was (a new one is not created); exit code
130. A second signal does not end pak before the plugin has cleaned up its
temporary file.
)"},
    {"delete", CmdDelete, 2, SIZE_MAX, {}, R"(Usage: pak delete ARCHIVE NAME...

Deletes the entries NAMEd: files, and folders with everything under them.
An entry whose path is exactly NAME wins over one that differs in case. A
NAME that matches no entry is a warning (exit code 1); the others are still
deleted. When none matches, the archive is not touched. The listing after
the call tells whether each NAME removed what it named: the plugin finds
entries by their stored names, which a listed name may not be; a NAME that
removed nothing is told and gives exit code 1. When another program changes
ARCHIVE meanwhile, the plugin waits for that change to end and deletes from
the new version; pak says so, with the entries that change removed and
added, and the exit code follows what pak was asked.

On a terminal a progress bar shows on stderr. Ctrl-C, SIGTERM or SIGHUP
cancels, also while waiting for another program's change, with the archive
left as it was; exit code 130.
)"},
    {"info", CmdInfo, 1, 1, {}, R"(Usage: pak info ARCHIVE

Tells the archive's size, its files and folders, its live bytes (the
entries' data, the directory and the header) and its dead bytes: what
changes made in place left behind (a change adds its data and a new
directory after the old ones; what it replaced or removed stays until the
archive is compacted). The directory's size is counted from the listed
names, so both are "about".
)"},
    {"compact", CmdCompact, 1, 1, {}, R"(Usage: pak compact ARCHIVE

Rebuilds the archive with its entries back to back, giving back the dead
bytes that changes made in place left (pak info tells how many), and says
how much. The plugin compacts by itself whenever the dead bytes would pass
a quarter of the archive. The archive is replaced in one step: a failure or
a cancel leaves it as it was.
)"},
};

// Top-level help, with the default plugin file name filled in from os::kPluginName and kCommonHelp
// after it. Run sends it to stdout when asked for and to stderr when no command is given.
void PrintMainHelp(FILE* out) {
    fprintf(out, R"(Usage: pak [--plugin PATH] COMMAND [ARGS...]

Works with PAK archives (header "G3V0") through the packer plugin, calling
only the plugin's exported functions, as a file manager does.

Commands:
  list ARCHIVE [--json]              list the entries
  check FILE...                      tell which files are archives
  extract ARCHIVE [NAME...] [-C DIR] [--test]
                                     extract entries, or test that they read
  add ARCHIVE [-C SRCDIR] [--into SUBPATH] PATH...
                                     add files and folders (creates ARCHIVE)
  delete ARCHIVE NAME...             delete files and folders
  info ARCHIVE                       live and dead bytes of the archive
  compact ARCHIVE                    rebuild it, giving back dead bytes

Options:
  --plugin PATH   the plugin to load (default: %s beside pak); pak speaks
                  the Windows host's conventions and refuses a library
                  built for Linux file managers
  --threads N     how many threads the plugin compresses with when adding,
                  and pak extracts with (default: the processors pak may
                  use, at most 8; 1 for one); sets PAK_THREADS, which the
                  plugin reads
  -h, --help      this text; "pak COMMAND --help" explains a command
)",
            os::kPluginName);
    fputs(kCommonHelp, out);
}

// Prints text as a message, then points to the help of command, or to the main help when command
// is nullptr. It returns kExitUsage so callers can return its result directly.
int Usage(const std::string& text, const char* command) {
    Message(text);
    // With a command the hint reads "Try 'pak extract --help'.", without one "Try 'pak --help'.";
    // the temporary string lives to the end of the full expression, so its c_str stays valid for
    // fprintf.
    fprintf(stderr, "Try 'pak %s--help'.\n", command ? (std::string(command) + " ").c_str() : "");
    return kExitUsage;
}

// Exact, case-sensitive comparison; nullptr for an unknown name, which Run reports as a usage
// error.
const Command* FindCommand(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

// The global options are looked up first, so they are accepted after the command too, and a
// command option with the same name would never be reached.
const Option* FindOption(const Command& c, const std::string& name) {
    // Static, so the returned pointer stays valid after the call, just as pointers into a
    // command's option list do.
    static const Option kPlugin = {"--plugin", true};
    static const Option kThreads = {"--threads", true};
    if (name == kPlugin.name) return &kPlugin;
    if (name == kThreads.name) return &kThreads;
    for (const Option& o : c.options)
        if (name == o.name) return &o;
    return nullptr;
}

// Fills args from argv[first..]; returns -1 when done, else an exit code.
int ParseCommandArgs(const Command& c, int argc, char** argv, int first, Args* args) {
    // Once "--" is seen, every remaining argument is positional, even one starting with "-".
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" or anything not starting with "-" is positional, so an archive may be named
        // "-".
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            args->positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        // Help ends parsing at once with kExitOk, before the argument counts are checked, so "pak
        // add --help" works without an ARCHIVE.
        if (a == "-h" || a == "--help") {
            fputs(c.help, stdout);
            fputs(kCommonHelp, stdout);
            return kExitOk;
        }
        // Only arguments starting with "--" are split at the first "=": "--into=a=b" gives the
        // name "--into" and the value "a=b". "-C=x" stays whole as its name and is reported as
        // unknown.
        size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        std::string name = a.substr(0, eq);
        const Option* o = FindOption(c, name);
        if (!o) return Usage("unknown option " + name, c.name);
        if (!o->takesValue && eq != std::string::npos) return Usage(name + " takes no value", c.name);
        std::string value;
        if (o->takesValue) {
            if (eq != std::string::npos) value = a.substr(eq + 1);
            else if (i + 1 < argc) value = argv[++i];
            else return Usage(name + " needs a value", c.name);
        }
        // A repeated option keeps its last value; a flag is stored with an empty value, so only
        // its presence counts.
        args->options[name] = value;
    }
    // Counts are checked only after every option is read, so options and positional arguments may
    // come in any order.
    size_t n = args->positional.size();
    if (n < c.minArgs) return Usage("missing arguments", c.name);
    if (n > c.maxArgs) return Usage("too many arguments", c.name);
    // -1 means go on: Run treats any result of 0 or more as the exit code to return at once.
    return -1;
}

}  // namespace

// A missing option gives fallback; a flag that is present gives "", not fallback.
std::string Args::Get(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

namespace {

// Hands --threads to the plugin through its setting: false unless N is a
// whole number from 1 up.
bool SetThreads(const std::string& n) {
    // At most six digits keeps atoi within int range, so a value like "9999999999" is refused. A
    // value with leading zeros such as "007" passes, since atoi gives 7, and is set as typed.
    if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos || atoi(n.c_str()) < 1)
        return false;
#if defined(_WIN32)
    // The value goes into the process environment, where ExtractThreads reads it; setenv's last
    // argument overwrites any PAK_THREADS already set.
    return _putenv(("PAK_THREADS=" + n).c_str()) == 0;
#else
    return setenv("PAK_THREADS", n.c_str(), 1) == 0;
#endif
}

// argv in UTF-8 (on POSIX the bytes as they came).
int Run(int argc, char** argv) {
    // Done first, before any help or usage text can be written.
    os::PrepareOutput();
    std::string pluginPath, threads;
    bool threadsGiven = false;  // an empty N is refused, not taken for none
    int i = 1;
    // Global options are read only up to the command name: the loop stops at the first argument
    // not starting with "-". A "--plugin" or "--threads" with nothing after it matches no branch
    // and is reported as an unknown option.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            PrintMainHelp(stdout);
            return kExitOk;
        }
        if (a == "--plugin" && i + 1 < argc) pluginPath = argv[++i];
        else if (a.rfind("--plugin=", 0) == 0) pluginPath = a.substr(9);
        else if (a == "--threads" && i + 1 < argc) threads = argv[++i], threadsGiven = true;
        else if (a.rfind("--threads=", 0) == 0) threads = a.substr(10), threadsGiven = true;
        else return Usage("unknown option " + a, nullptr);
    }
    // Only global options, or no arguments at all: the main help goes to stderr with the usage
    // exit code.
    if (i == argc) {
        PrintMainHelp(stderr);
        return kExitUsage;
    }
    std::string name = argv[i];
    // "pak help" and "pak help X" with an unknown X both print the main help and succeed; any
    // arguments after X are ignored.
    if (name == "help") {
        const Command* c = i + 1 < argc ? FindCommand(argv[i + 1]) : nullptr;
        if (!c) PrintMainHelp(stdout);
        else fputs(c->help, stdout), fputs(kCommonHelp, stdout);
        return kExitOk;
    }
    const Command* command = FindCommand(name);
    if (!command) return Usage("unknown command " + name, nullptr);
    Args args;
    // The if-initializer keeps code local to this check; any result of 0 or more (help shown, or a
    // usage error) ends the run before the plugin is loaded.
    if (int code = ParseCommandArgs(*command, argc, argv, i + 1, &args); code >= 0) return code;
    // A value given after the command overrides one given before it, because args is consulted
    // with the earlier value only as fallback.
    pluginPath = args.Get("--plugin", pluginPath);
    threads = args.Get("--threads", threads);
    // |= keeps a --threads given before the command counted when none follows. An empty value, as
    // from "--threads=", is then refused by SetThreads rather than ignored.
    threadsGiven |= args.Has("--threads");
    if (threadsGiven && !SetThreads(threads)) return Usage("--threads needs a whole number from 1 up", command->name);
    // With no --plugin anywhere, the plugin is looked for in the executable's folder under
    // os::kPluginName.
    if (pluginPath.empty()) pluginPath = os::ExecutableDir() + os::kPluginName;

    // Whatever pak leaves behind when ended at once (a scratch folder, a
    // staging folder, the plugin's temporary file) it cleans up when asked.
    CatchInterrupt();
    Plugin plugin;
    std::string error;
    // A load failure exits with kExitFailed, not a usage code, and names the path that was tried.
    if (!hostlib::LoadPlugin(pluginPath, &plugin, &error)) {
        Message("cannot load the plugin " + pluginPath + ": " + error);
        return kExitFailed;
    }
    // The command runs only after interrupts are caught and the plugin is loaded; its result is
    // the exit code.
    return command->run(plugin, args);
}

}  // namespace

#if defined(_WIN32)
// Linked with -municode: the arguments come as the system's wide strings, so
// that any path works whatever the code page.
int wmain(int argc, wchar_t** argv) {
    // Each wide argument is converted to UTF-8 and kept in args. args owns the bytes that the char
    // pointers in pointers refer to, so both vectors must stay alive through Run.
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(hostlib::WideToUtf8(hostlib::WideView(argv[i])));
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    // A closing null pointer, as the argv of a C main carries.
    pointers.push_back(nullptr);
    return Run(argc, pointers.data());
}
#else
// On POSIX argv passes through unchanged, as the bytes it came in.
int main(int argc, char** argv) { return Run(argc, argv); }
#endif
