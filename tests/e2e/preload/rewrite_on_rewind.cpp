// Each time the program seeks a file back to its start, the file named by
// E2E_REWRITE_FILE gets other first bytes (same size), as when an editor
// saves over a file while a build reads it.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>

extern "C" off_t lseek(int fd, off_t offset, int whence)
{
    using Lseek = off_t (*)(int, off_t, int);
    static const Lseek real = reinterpret_cast<Lseek>(dlsym(RTLD_NEXT, "lseek"));
    const char* victim = getenv("E2E_REWRITE_FILE");
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (victim && offset == 0 && whence == SEEK_SET && n > 0) {
        path[n] = '\0';
        if (strcmp(path, victim) == 0) {
            const int w = open(victim, O_RDWR | O_CLOEXEC);
            unsigned char head[8];
            const ssize_t got = w < 0 ? -1 : pread(w, head, sizeof head, 0);
            for (ssize_t i = 0; i < got; ++i)
                head[i] ^= 0xFF;
            if (got > 0 && pwrite(w, head, static_cast<size_t>(got), 0) != got)
                std::fputs("rewrite_on_rewind: cannot rewrite the file\n", stderr);
            if (w >= 0)
                close(w);
        }
    }
    return real(fd, offset, whence);
}
