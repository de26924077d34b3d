/*
 * Maps one OperatingSystem attribute name to its field by exact, case-sensitive comparison. Text
 * attributes go through values.text. The flag and the mask go through strict converters, which
 * also receive the attribute name. An unknown name returns false, so for_each_attribute logs it. A
 * failed strict conversion is recorded in values, which the inventory reader checks after each
 * start element to stop and return nullopt.
 */
#include "qr_context_evaluator/package_update_elements/operating_system_attributes.h"

bool set_operating_system_attribute(OperatingSystem& os, std::string_view name, std::string_view value,
                                    AttributeValues& values)
{
    if (name == "osCode")
        return values.text(os.osCode, value);
    if (name == "osVendor")
        return values.text(os.osVendor, value);
    if (name == "osArch")
        return values.text(os.osArch, value);
    if (name == "osType")
        return values.text(os.osType, value);
    if (name == "majorVersion")
        return values.text(os.majorVersion, value);
    if (name == "minorVersion")
        return values.text(os.minorVersion, value);
    if (name == "spMajorVersion")
        return values.text(os.spMajorVersion, value);
    if (name == "spMinorVersion")
        return values.text(os.spMinorVersion, value);
    if (name == "buildNumber")
        return values.text(os.buildNumber, value);
    if (name == "revisionNumber")
        return values.text(os.revisionNumber, value);
    // Strict, unlike every field above: a bad value marks values as failed instead of falling back
    // to a default.
    if (name == "preinstallationEnvironment")
        return values.strict_flag(os.preinstallationEnvironment, name, value);
    if (name == "suiteMask")
        return values.u32(os.suiteMask, name, value);
    return false;
}
