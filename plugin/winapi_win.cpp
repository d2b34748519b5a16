// On Windows the services are the system's own; only the stream functions and
// the test hook live here.
#if defined(_WIN32)

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <sys/stat.h>

#include "plugin/winapi.h"

FILE* OpenStream(const char* path, const char* mode) {
    // The system refuses to write a read-only file, but not every system that
    // runs us does (Wine lets its superuser): refuse it here alike.
    DWORD attributes = GetFileAttributesA(path);
    if (mode[0] == 'w' && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EACCES;
        return nullptr;
    }
    if (!strchr(mode, 'x')) return fopen(path, mode);
    // The C runtime has no exclusive mode letter; the descriptor layer does.
    int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    FILE* stream = _fdopen(fd, "wb");
    if (!stream) _close(fd);
    return stream;
}

bool SyncStream(FILE* stream) { return fflush(stream) == 0 && _commit(_fileno(stream)) == 0; }

void SetWriteFaultCountdown(long) {}
long WriteOperationsCounted() { return 0; }

#endif
