// On Windows the services are the system's own; only the stream functions
// live here.
#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <stdint.h>

#include "platform/winapi.h"

FILE* StreamFromHandle(HANDLE file, const char* mode) {
    bool write = mode[0] == 'w';
    int fd = _open_osfhandle(intptr_t(file), _O_BINARY | (write ? 0 : _O_RDONLY));
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    _setmode(fd, _O_BINARY);
    FILE* stream = _fdopen(fd, write ? "wb" : "rb");
    if (!stream) _close(fd);  // closes the handle too
    return stream;
}

bool SyncStream(FILE* stream, HANDLE file) { return fflush(stream) == 0 && FlushFileBuffers(file); }

#endif
