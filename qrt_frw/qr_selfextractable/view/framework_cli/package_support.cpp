// Answers from the package description that the dispatcher needs.
#include "qr_selfextractable/controller/action_controller/action_controller.h"
#include "qr_selfextractable/view/framework_cli/flows.h"

bool package_supports_selective_update()
{
    return parse_package_xml().description.supportsSelectiveUpdate;
}
