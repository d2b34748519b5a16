// DLL half of the Windows environment smoke test.  Uses zlib, std::vector,
// std::mutex (winpthread in the posix toolchain) and exceptions (libgcc's
// unwinder), so a wrong link shows up as an extra DLL import.
#include <windows.h>
#include <zlib.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace {
std::mutex g_mutex;

int roundtrip(const unsigned char *data, int len) {
    if (!data || len < 0) throw std::invalid_argument("bad buffer");
    std::vector<unsigned char> packed(compressBound(static_cast<uLong>(len)));
    uLongf packed_len = static_cast<uLongf>(packed.size());
    if (compress2(packed.data(), &packed_len, data, static_cast<uLong>(len), 9) != Z_OK)
        throw std::runtime_error("compress2");
    std::vector<unsigned char> back(static_cast<size_t>(len) + 1);
    uLongf back_len = static_cast<uLongf>(back.size());
    if (uncompress(back.data(), &back_len, packed.data(), packed_len) != Z_OK ||
        back_len != static_cast<uLongf>(len) ||
        !std::equal(data, data + len, back.begin()))
        throw std::runtime_error("uncompress");
    return static_cast<int>(packed_len);
}
} // namespace

extern "C" {

// No __declspec(dllexport) here: with it the linker also exports the
// decorated name (StRoundTrip@8 on i686) besides the .def file's plain one.
//
// __stdcall, as the WCX functions: on i686 the object symbol is
// _StRoundTrip@8; the .def file exports it as "StRoundTrip".
// Returns the compressed size, or -1 when the round trip fails.
int __stdcall StRoundTrip(const unsigned char *data, int len) {
    std::lock_guard<std::mutex> lock(g_mutex);
    try {
        return roundtrip(data, len);
    } catch (const std::exception &) {
        return -1;
    }
}

// cdecl.
const char *StZlibVersion(void) { return zlibVersion(); }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
}
