#include "release_mode.h"

#include "own_executable.h"

bool is_release_mode()
{
    return own_executable_name() != "SelfExtractable_deb";
}
