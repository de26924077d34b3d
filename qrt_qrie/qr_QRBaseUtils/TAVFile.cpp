#include "qr_QRBaseUtils/TAVFile.h"

#include <sys/stat.h>

bool TAVFile::Exists() const
{
    if (path_.IsEmpty())
        return false;
    struct stat st;
    // lstat: a dangling symbolic link is still an entry.
    return ::lstat(path_.ToUTF8().c_str(), &st) == 0;
}
