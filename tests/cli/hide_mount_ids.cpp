// Preloaded into pak to stand for a system that reports no mount ids (Linux
// before 5.8 without /proc): statx never reports STATX_MNT_ID and
// /proc/self/fdinfo does not open. pak must then learn a mount point from a
// rename that fails across it.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

namespace {
bool Hidden(const char* path) { return path && strncmp(path, "/proc/self/fdinfo", 17) == 0; }
}  // namespace

extern "C" {

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* out) {
    using Real = int (*)(int, const char*, int, unsigned, struct statx*);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "statx"));
    int r = real(dirfd, path, flags, mask & ~STATX_MNT_ID, out);
    if (r == 0) out->stx_mask &= ~STATX_MNT_ID;
    return r;
}

FILE* fopen(const char* path, const char* mode) {
    using Real = FILE* (*)(const char*, const char*);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fopen"));
    if (Hidden(path)) {
        errno = ENOENT;
        return nullptr;
    }
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) { return fopen(path, mode); }

}  // extern "C"
