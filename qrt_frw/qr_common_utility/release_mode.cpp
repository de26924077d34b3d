/*
 * Decides the run mode from the file name of the running program alone.
 */
#include "qr_common_utility/release_mode.h"

#include "qr_common_utility/own_executable.h"

bool is_release_mode()
{
    return own_executable_name() != "SelfExtractable_deb";
}
