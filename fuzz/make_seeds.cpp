// Writes the seed corpus of every target into OUTDIR/<target>: small valid
// and damaged archives of every shape the format has, with names the host's
// rules treat specially; for the modifying targets behind control bytes that
// pick names, a sub-path, sources, a cancel or a failing write.
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fuzz/drivers.h"
#include "tests/support/archive_builder.h"
#include "tests/support/archive_model.h"
#include "tests/support/payloads.h"

using fixture::Archive;
using fixture::Bytes;

namespace {

const fixture::Times t{fixture::TicksFromUnix(1500000000), fixture::TicksFromUnix(1500000001),
                       fixture::TicksFromUnix(1500000002)};

// A root of stored files, one per name, sharing five bytes of data.
Bytes Flat(const std::vector<std::string>& names) {
    Archive a;
    uint64_t at = a.AddData("hello");
    a.directory.Root("", uint32_t(names.size()));
    for (const std::string& n : names) a.directory.File(n, at, 5, 5, 0, t, 0x20);
    return a.Build();
}

std::vector<std::pair<std::string, Bytes>> Shapes() {
    std::vector<std::pair<std::string, Bytes>> out;

    out.push_back({"header-only", Archive().Build()});

    Archive empty;
    empty.directory.Root("", 0);
    out.push_back({"empty", empty.Build()});

    Archive stored;
    uint64_t at = stored.AddData("hello");
    stored.directory.Root("", 2).File("hello.txt", at, 5, 5, 0, t, 0x20).File("void", at, 0, 0, 0, t, 0x20);
    out.push_back({"stored", stored.Build()});

    Archive zlib;
    Bytes packed = fixture::Zlib(fixture::Text(3000), 1);
    uint64_t z = zlib.AddData(packed);
    Bytes noisePacked = fixture::Zlib(fixture::Noise(600, 7), 1);
    uint64_t n = zlib.AddData(noisePacked);
    zlib.directory.Root("", 2)
        .File("script.txt", z, uint32_t(packed.size()), 3000, 2, t)
        .File("noise.bin", n, uint32_t(noisePacked.size()), 600, 2, t);
    out.push_back({"zlib", zlib.Build()});

    // Inflates to several chunks.
    Archive big;
    Bytes bigPacked = fixture::Zlib(fixture::Text(3 * 131072 + 7), 1);
    big.directory.Root("", 1).File("big.txt", big.AddData(bigPacked), uint32_t(bigPacked.size()), 3 * 131072 + 7, 2, t);
    out.push_back({"multi-chunk", big.Build()});

    Archive nested;
    Bytes small = fixture::Zlib(fixture::Text(100), 1);
    uint64_t a1 = nested.AddData(small);
    nested.directory.Root("", 2)
        .Dir("data", 2, t)
        .Dir("meshes", 1, t)
        .File("rock.xmsh", a1, uint32_t(small.size()), 100, 2, t)
        .File("readme", a1, uint32_t(small.size()), 100, 2, t)
        .Dir("empty", 0, t);
    out.push_back({"nested", nested.Build()});

    // Names that meet when case is ignored, a file and a folder alike; the
    // one named exactly comes second.
    Archive twins;
    uint64_t d = twins.AddData("twin");
    twins.directory.Root("", 5)
        .Dir("Docs", 1, t)
        .File("a.txt", d, 4, 4, 0, t)
        .Dir("docs", 2, t)
        .File("A.TXT", d, 4, 4, 0, t)
        .File("A.txt", d, 4, 4, 0, t)
        .File("docs", d, 4, 4, 0, t)
        .File("A.txt", d, 4, 4, 0, t)
        .File("a.txt", d, 4, 4, 0, t);
    out.push_back({"twins", twins.Build()});

    Archive named;
    named.directory.Root("base", 1, t, 0x10).File("f", 48, 0, 0, 0, t);
    out.push_back({"named-root", named.Build()});

    // Names a path would treat as wildcards, dots, drives or separators.
    out.push_back({"odd-names", Flat({"*.*", "a\\*.*", "*.c", "ab*cd", "a*.*", "q?.txt", ".", "..", "...", ". .",
                                      "trail.", "C:x", "a/b", "", "a"})});

    // A folder with what it holds, for a name that names it without a separator.
    Archive folder;
    uint64_t k = folder.AddData("keep");
    folder.directory.Root("", 2).Dir("dir", 2, t).File("keep.txt", k, 4, 4, 0, t).Dir("sub", 0, t).File("d", k, 4, 4, 0, t);
    out.push_back({"folder", folder.Build()});

    // One entry's data run past the end of the file, another's lie within.
    Archive beyond;
    uint64_t b = beyond.AddData("inside");
    beyond.directory.Root("", 2).File("inside", b, 6, 6, 0, t).File("beyond", b, 4096, 4096, 0, t);
    out.push_back({"beyond-the-end", beyond.Build()});

    // An entry's data run from the start of the data to the last byte of the
    // file, over the directory: just within it.
    Archive whole;
    whole.AddData("xy");
    whole.directory.Root("", 1).File("all", 48, 0, 0, 0, t);
    Bytes toEnd = whole.Build();
    size_t record = toEnd.size() - (60 + 4);  // the file record, its name of three
    uint32_t size = uint32_t(toEnd.size() - 48);
    for (size_t field : {record + 4 + 4 + 4 + 8 + 24 + 4 + 4 + 4, record + 4 + 4 + 4 + 8 + 24 + 4 + 4 + 4 + 4})
        for (int i = 0; i < 4; ++i) toEnd[field + size_t(i)] = (unsigned char)(size >> (8 * i));
    out.push_back({"data-to-the-end", toEnd});

    // Paths of 1022 and 1023 characters: the longest the rules take.
    Archive deep;
    std::string longName(1017, 'L');
    deep.directory.Root("", 1).Dir(longName, 2, t).File("f.txt", 48, 0, 0, 0, t).File("g.tx", 48, 0, 0, 0, t);
    out.push_back({"long-paths", deep.Build()});

    // A folder whose path is as long as a listing shows, named with suffixes beyond it.
    Archive longest;
    longest.directory.Root("", 2).Dir(std::string(1023, 'L'), 1, t).File("f", 48, 0, 0, 0, t).File("kept", 48, 0, 0, 0, t);
    out.push_back({"longest-folder", longest.Build()});
    return out;
}

bool Put(const std::string& dir, const std::string& name, const Bytes& control, const Bytes& archive) {
    Bytes all = control;
    if (!all.empty()) all.resize(fuzzdrive::kControl);
    all.insert(all.end(), archive.begin(), archive.end());
    // The changing targets' seeds serve their in-place twins as well, once
    // as they are and once letting any share of the file go dead.
    bool twin = dir.size() > 7 && dir.compare(dir.size() - 7, 7, "_delete") == 0;
    twin |= dir.size() > 5 && dir.compare(dir.size() - 5, 5, "_pack") == 0;
    if (!fixture::WriteFile(dir + "/" + name, all)) return false;
    if (!twin || all.empty()) return true;
    Bytes anyDead = all;
    anyDead[0] |= 0x80;
    return fixture::WriteFile(dir + "_in_place/" + name, all) &&
           fixture::WriteFile(dir + "_in_place/" + name + "-any-dead", anyDead);
}

std::vector<std::string> PathsOf(const Bytes& archive) { return fuzzdrive::Paths(model::LoadTree(archive)); }

// The control bytes that pick these names, or none when a name cannot be picked.
template <typename Picker>
bool Picks(Picker pick, const std::vector<std::string>& names, const std::vector<std::string>& paths, Bytes* out) {
    for (const std::string& name : names) {
        int p = 1;
        while (p < 256 && pick(uint8_t(p), paths) != name) ++p;
        if (p == 256) return false;
        out->push_back(uint8_t(p));
    }
    return true;
}

// How a source is written: see fuzzdrive::WriteSource.
constexpr uint8_t kMissing = 7, kLink = 6, kFile = 0x10, kEmpty = 0x00, kBig = 0x20, kOther = 0x40,
                  kReadOnly = 0x80;

struct PackCase {
    std::string name;
    uint8_t trouble;
    std::string subPath;  // "-" for none
    std::vector<std::pair<std::string, uint8_t>> names;
};

// The control bytes of a pack case against an archive, or none when a name
// or the sub-path cannot be picked there.
bool PackControl(const PackCase& c, const std::vector<std::string>& paths, Bytes* out) {
    out->assign({c.trouble});
    int sub = 0;
    std::string got;
    while (sub < 128 && (c.subPath == "-" ? fuzzdrive::SubPathPick(uint8_t(sub), paths, &got) != nullptr
                                          : !fuzzdrive::SubPathPick(uint8_t(sub), paths, &got) || got != c.subPath))
        ++sub;
    if (sub == 128) return false;
    out->push_back(uint8_t(sub));
    for (auto& [name, source] : c.names) {
        if (!Picks(fuzzdrive::PackName, {name}, paths, out)) return false;
        out->push_back(source);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    std::string root = argv[1];
    // Byte 0: 0x1k cancels at progress call k+1, 0x2k fails write k+1, 0x40
    // makes the archive read-only. Names are picked by the later bytes, 0
    // ending the list.
    const std::vector<std::pair<std::string, Bytes>> deletes = {
        {"first-two", {0, 1, 9}},
        {"read-only-archive", {0x40, 1}},
        {"every-form", {0, 2, 3, 4, 5, 6, 7, 8}},
        {"odd-names", {0, 7, 15, 23, 31, 39, 47, 55}},
        {"more-odd-names", {0, 87, 95, 103, 111, 119, 127, 135, 143, 151, 159, 167, 175, 183, 191, 199}},
        {"cancel", {0x11, 1}},
        {"fault", {0x21, 1}},
    };
    // Delete lists of names meant for one shape.
    const std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> namedDeletes = {
        {"twins", "exact-case", {"A.txt", "docs\\A.TXT"}},
        {"twins", "no-going-back", {"DOCS\\A.TXT"}},
        {"odd-names", "literal-wildcards", {"*.c", "ab*cd", "a*.*", "a\\*.*"}},
        {"odd-names", "dot-names", {"..", "...", ". .", "trail."}},
        {"odd-names", "everything", {"*.*"}},
        {"folder", "folder-plainly", {"dir"}},
        {"folder", "folder-by-suffix", {"dir\\*.*"}},
        {"folder", "file-by-suffix", {"d\\*.*"}},
        {"beyond-the-end", "keep-the-damage", {"inside"}},
        {"beyond-the-end", "remove-the-damage", {"beyond"}},
        {"long-paths", "longest", {std::string(1017, 'L') + "\\f.txt", std::string(1017, 'L') + "\\g.tx"}},
        {"longest-folder", "by-suffix", {std::string(1023, 'L') + "\\*.*"}},
        {"longest-folder", "by-separator", {std::string(1023, 'L') + "\\"}},
    };
    const std::vector<PackCase> packs = {
        {"new-names", 0, "-", {{"a.txt", kFile}, {"new.bin", 0x12}, {"d\\", kFile}}},
        {"folder-and-file-in-it", 0, "-", {{"d\\", kFile}, {"d\\g", 0x11}, {"missing", kMissing}}},
        {"missing", 0, "-", {{"new.bin", kMissing}}},
        {"read-only", 0, "-", {{"a.txt", kFile | kReadOnly}, {"d\\", kReadOnly}}},
        {"read-only-archive", 0x40, "-", {{"a.txt", kFile}}},
        {"read-only-archive-cancel", 0x50, "-", {{"a.txt", kFile}}},
        {"cancel", 0x11, "-", {{"new.bin", kBig}, {"a.txt", kFile}}},
        {"fault", 0x23, "-", {{"new.bin", kBig}, {"a.txt", kFile}}},
        {"same-name-twice", 0, "-", {{"a.txt", kFile}, {"a.txt", kFile}}},
        {"wildcards", 0, "-", {{"*.c", kFile}, {"ab*cd", kFile}, {"a*.*", kFile}, {"q?.txt", kFile}}},
        {"whole-folder-form", 0, "-", {{"d\\", kFile}, {"d\\*.*", kFile}}},
        {"into-empty-sub-path", 0, "", {{"a.txt", kFile}}},
        {"into-missing-sub-path", 0, "zz", {{"a.txt", kFile}}},
        {"sub-path-with-separator", 0, "d\\", {{"a.txt", kFile}}},
        {"sub-path-with-drive", 0, "C:x", {{"a.txt", kFile}}},
        {"dot-dot", 0, "-", {{"a.txt", kFile}, {"..", kFile}}},
        {"drive", 0, "-", {{"C:x", kFile}}},
        {"drive-root", 0, "-", {{"C:\\x", kFile}}},
        {"leading-separator", 0, "-", {{"\\lead", kFile}}},
        {"empty-component", 0, "-", {{"a\\\\b", kFile}}},
        {"dots-and-spaces", 0, "-", {{". .", kFile}}},
        {"trailing-dot", 0, "-", {{"trail.", kFile}}},
        {"the-archive-itself", 0, "-", {{"self.pak", kLink}, {"a.txt", kFile}}},
        {"the-archive-linked", 0, "-", {{"self.pak", kLink | 0x20}}},
    };
    // Pack lists meant for one shape.
    const std::vector<std::pair<std::string, PackCase>> namedPacks = {
        {"folder", {"folder-plainly", 0, "-", {{"dir", kFile | kOther}}}},
        {"folder", {"file-for-a-folder", 0, "-", {{"dir", kFile}}}},
        {"folder", {"file-named-as-folder", 0, "-", {{"dir\\", kFile | kOther}}}},
        {"folder", {"into-the-folder", 0, "dir", {{"keep.txt", kFile}, {"sub", kOther}}}},
        {"twins", {"exact-case", 0, "-", {{"A.txt", kFile}}}},
        {"twins", {"into-other-case", 0, "DOCS", {{"a.txt", kFile}}}},
        {"twins", {"into-exact-case", 0, "docs", {{"a.txt", kFile}}}},
        {"odd-names", {"literal-wildcards", 0, "-", {{"*.c", kFile}, {"a*.*", kEmpty}}}},
        {"beyond-the-end", {"replace-the-damage", 0, "-", {{"beyond", kFile}}}},
        {"long-paths", {"longest", 0, std::string(1017, 'L'), {{"g.tx", kFile}, {"f.txt", kFile}}}},
        {"named-root", {"beside", 0, "-", {{"f", kFile}, {"a.txt", kFile}}}},
    };

    bool ok = true;
    for (const char* target : {"fuzz_browse", "fuzz_delete", "fuzz_pack", "fuzz_delete_in_place", "fuzz_pack_in_place"})
        mkdir((root + "/" + target).c_str(), 0755);
    for (auto& [shape, bytes] : Shapes()) {
        ok &= Put(root + "/fuzz_browse", shape + ".pak", {}, bytes);
        // Byte 8, which no reader looks at, asks for the split destination.
        Bytes split = bytes;
        split[8] = 1;
        ok &= Put(root + "/fuzz_browse", shape + "-split.pak", {}, split);
        split[8] = 3;
        ok &= Put(root + "/fuzz_browse", shape + "-split-separator.pak", {}, split);

        std::vector<std::string> paths = PathsOf(bytes);
        for (auto& [what, control] : deletes) ok &= Put(root + "/fuzz_delete", shape + "-" + what, control, bytes);
        for (auto& [forShape, what, names] : namedDeletes) {
            Bytes control = {0};
            if (forShape != shape) continue;
            if (!Picks(fuzzdrive::DeleteName, names, paths, &control)) {
                fprintf(stderr, "no picks for delete seed %s-%s\n", shape.c_str(), what.c_str());
                ok = false;
                continue;
            }
            ok &= Put(root + "/fuzz_delete", shape + "-" + what, control, bytes);
        }
        std::vector<PackCase> cases = packs;
        for (auto& [forShape, c] : namedPacks)
            if (forShape == shape) cases.push_back(c);
        for (const PackCase& c : cases) {
            Bytes control;
            if (!PackControl(c, paths, &control)) {
                fprintf(stderr, "no picks for pack seed %s-%s\n", shape.c_str(), c.name.c_str());
                ok = false;
                continue;
            }
            ok &= Put(root + "/fuzz_pack", shape + "-" + c.name, control, bytes);
        }
    }
    for (const PackCase& c : packs) {
        Bytes control;
        ok &= PackControl(c, {}, &control) && Put(root + "/fuzz_pack", "new-archive-" + c.name, control, {});
    }
    if (!ok) fprintf(stderr, "cannot write every seed into %s\n", root.c_str());
    return ok ? 0 : 1;
}
