// Benchmark-only preload: notes when the framework writes one of its
// "... Begin" / "... End" log lines, so the time of a whole update can be split
// into phases without tracing every call. Each note is "PID SECONDS TEXT" on
// its own line in the file named by PHASE_CLOCK_LOG; "start" and "exit" mark
// the life of each process that carries the preload.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static void note(const char* text, size_t len)
{
    const char* path = getenv("PHASE_CLOCK_LOG");
    if (!path)
        return;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char line[256];
    int n = snprintf(line, sizeof line, "%d %ld.%09ld %.*s\n", (int)getpid(), (long)ts.tv_sec, ts.tv_nsec,
                     (int)(len > 120 ? 120 : len), text);
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    syscall(SYS_write, fd, line, (size_t)n);
    syscall(SYS_close, fd);
}

__attribute__((constructor)) static void on_start(void)
{
    note("start", 5);
}

__attribute__((destructor)) static void on_exit_(void)
{
    note("exit", 4);
}

ssize_t write(int fd, const void* buf, size_t count)
{
    static ssize_t (*real)(int, const void*, size_t);
    if (!real)
        real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    const char* text = buf;
    size_t len = count;
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == ' '))
        --len;
    if (len > 3 && len < 80 &&
        (memmem(text, len, "Begin", 5) || memmem(text, len, "End", 3) ||
         memmem(text, len, "update_brand_details", 20) || memmem(text, len, "validation started", 18)))
        note(text, len);
    return real(fd, buf, count);
}
