/* Stand-ins for the entry points of libxml2's HTTP and FTP clients that its
 * I/O layer refers to. The packages never read anything from the network, and
 * Debian's libxml2.a offers no build without these clients: left alone, the
 * references from xmlIO.o pull nanohttp.o and nanoftp.o into the program, and
 * with them getaddrinfo and gethostbyname, which a static program could only
 * serve by loading glibc's NSS modules at run time. Being object files that
 * come first on the link line, these definitions satisfy the references
 * before the archive is searched, so neither client is linked in; every call
 * fails like an unreachable server. (Linker garbage collection cannot drop
 * them: the archive is not built with one section per function.) */
#include <libxml/nanoftp.h>
#include <libxml/nanohttp.h>
#include <stddef.h>

void* xmlNanoHTTPOpen(const char* URL, char** contentType)
{
    (void)URL;
    if (contentType)
        *contentType = NULL;
    return NULL;
}

void* xmlNanoHTTPMethod(const char* URL, const char* method, const char* input, char** contentType, const char* headers,
                        int ilen)
{
    (void)method;
    (void)input;
    (void)headers;
    (void)ilen;
    return xmlNanoHTTPOpen(URL, contentType);
}

int xmlNanoHTTPRead(void* ctx, void* dest, int len)
{
    (void)ctx;
    (void)dest;
    (void)len;
    return -1;
}

int xmlNanoHTTPReturnCode(void* ctx)
{
    (void)ctx;
    return -1;
}

const char* xmlNanoHTTPRedir(void* ctx)
{
    (void)ctx;
    return NULL;
}

const char* xmlNanoHTTPEncoding(void* ctx)
{
    (void)ctx;
    return NULL;
}

const char* xmlNanoHTTPMimeType(void* ctx)
{
    (void)ctx;
    return NULL;
}

void xmlNanoHTTPClose(void* ctx)
{
    (void)ctx;
}

void* xmlNanoFTPOpen(const char* URL)
{
    (void)URL;
    return NULL;
}

int xmlNanoFTPRead(void* ctx, void* dest, int len)
{
    return xmlNanoHTTPRead(ctx, dest, len);
}

int xmlNanoFTPClose(void* ctx)
{
    (void)ctx;
    return -1;
}
