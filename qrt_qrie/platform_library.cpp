// Anchor unit of the platform library; the subsystems add their own sources.
#include "qr_platform.h"
