/* The program's own iconv: it knows no conversion at all. glibc's iconv_open
 * loads gconv modules from the system at run time, which a static program on
 * a server with another glibc must never do. Nothing here needs iconv: the
 * documents are UTF-8 or UTF-16, which libxml2 and the project convert
 * themselves, and libarchive only decompresses (the member names are read
 * from the central directory by the project). Asked for anything else,
 * libxml2 reports an unsupported encoding and libarchive falls back to its
 * own best-effort copy. Linked as an object, so glibc's iconv is never pulled
 * from libc.a, and the dynamic twin of the program behaves the same. */
#include <errno.h>
#include <iconv.h>
#include <stddef.h>

iconv_t iconv_open(const char* tocode, const char* fromcode)
{
    (void)tocode;
    (void)fromcode;
    errno = EINVAL;
    return (iconv_t)-1;
}

size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft)
{
    (void)cd;
    (void)inbuf;
    (void)inbytesleft;
    (void)outbuf;
    (void)outbytesleft;
    errno = EBADF;
    return (size_t)-1;
}

int iconv_close(iconv_t cd)
{
    (void)cd;
    errno = EBADF;
    return -1;
}
