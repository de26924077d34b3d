#pragma once
// The attributes of an OperatingSystem element, shared by the package and
// inventory readers.
#include <string_view>

#include "qr_context_evaluator/document_reader/attribute_values.h"
#include "qr_context_evaluator/package_update_elements/operating_system.h"

// Stores one attribute; false when `name` is not an OperatingSystem attribute.
bool set_operating_system_attribute(OperatingSystem& os, std::string_view name, std::string_view value,
                                    AttributeValues& values);
