// Extracting as a Linux host does: on a thread of its own with a handle of its
// own while the panel's listing is still open, DestName an absolute "/" path,
// folders made by the host and given FileAttr and FileTime afterwards.
#include <thread>

#include "tests/abi/harness.h"
#include "tests/linux_host/linux_host.h"
#include "tests/support/payloads.h"

using namespace abi;
using namespace linux_host;
using fixture::Archive;
using fixture::Bytes;

ABI_TEST(extracts_on_another_thread_with_times_and_folder_modes) {
    TempDir dir;
    std::string path = dir / "a.pak";
    const int64_t offset = UtcOffsetMinutes() * 60;
    auto at = [&](int64_t utc) { return fixture::Times{0, 0, fixture::TicksFromUnix(utc + offset)}; };
    const Bytes notes = fixture::Text(5000), deep = fixture::Noise(1000, 3), top = fixture::Text(70);
    const Bytes notesZ = fixture::Zlib(notes), topZ = fixture::Zlib(top);
    Archive a;
    uint64_t n = a.AddData(notesZ), d = a.AddData(deep), t = a.AddData(topZ), s = a.AddData("skip");
    a.directory.Root("", 3)
        .Dir("docs", 2, at(1500000000))
        .File("notes.txt", n, uint32_t(notesZ.size()), uint32_t(notes.size()), 2, at(1600000000), 0x20)
        .Dir("sub", 1, at(1500000100), 0x11)
        .File("deep.bin", d, uint32_t(deep.size()), uint32_t(deep.size()), 0, at(1600000100), 0x20)
        .File("top.txt", t, uint32_t(topZ.size()), uint32_t(top.size()), 2, at(1600000200), 0x21)
        .File("skipped.txt", s, 4, 4, 0, at(1600000300), 0x20);
    CHECK(fixture::WriteFile(path, a.Build()));

    // The panel's listing stands open on its second entry meanwhile.
    WcxHandle panel = Open(path);
    CHECK(panel != nullptr);
    if (!panel) return;
    HeaderBlock header;
    for (int i = 0; i < 2; ++i) CHECK_EQ(wcx.ReadHeader(panel, reinterpret_cast<tHeaderData*>(&header)), 0);

    std::string out = dir / "out";
    CHECK(MakeDir(out));
    int result = -1;
    std::thread worker([&] { result = Extract(path, out, [](const std::string& name) { return name != "skipped.txt"; }); });
    worker.join();
    CHECK_EQ(result, 0);

    CHECK_EQ(std::string(header.FileName), std::string("docs/notes.txt"));
    int rest = 0;
    while (wcx.ReadHeader(panel, reinterpret_cast<tHeaderData*>(&header)) == 0) ++rest;
    CHECK_EQ(rest, 4);
    wcx.CloseArchive(panel);

    CHECK(FolderNames(out) == (std::vector<std::string>{"docs", "top.txt"}));
    struct {
        const char* name;
        const Bytes* contents;  // none for a folder
        int64_t time;
    } expected[] = {
        {"docs", nullptr, 1500000000},
        {"docs/notes.txt", &notes, 1600000000},
        {"docs/sub", nullptr, 1500000100},
        {"docs/sub/deep.bin", &deep, 1600000100},
        {"top.txt", &top, 1600000200},
    };
    for (auto& e : expected) {
        std::string dest = out + "/" + e.name;
        CHECK_EQ(IsDir(dest), e.contents == nullptr);
        if (e.contents) CHECK(Contents(dest) == *e.contents);
        if (!e.contents) CHECK_EQ(Permissions(dest), 0755);
        CHECK_EQ(LastWriteUnix(dest), e.time);
    }
}
