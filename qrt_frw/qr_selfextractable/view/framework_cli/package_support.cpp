// Answers from the package description that the dispatcher needs.
#include "flows.h"
#include "package_description_source.h"

bool package_supports_selective_update()
{
    auto description = parse_package_xml();
    return description && description->supportsSelectiveUpdate;
}
