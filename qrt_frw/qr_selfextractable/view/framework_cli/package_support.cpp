// Answers from the package description that the dispatcher needs.
#include "action_controller.h"
#include "flows.h"

bool package_supports_selective_update()
{
    return parse_package_xml().description.supportsSelectiveUpdate;
}
