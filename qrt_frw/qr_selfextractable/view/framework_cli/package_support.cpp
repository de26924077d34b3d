// Answers from the package description that the dispatcher needs.
#include "flows.h"

bool package_supports_selective_update() { return false; }
