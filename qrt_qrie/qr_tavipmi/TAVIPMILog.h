#pragma once
// Diagnostic lines of the controller library; silent unless the log was started.
#include "qr_QRBaseUtils/IPMILibraryLog.h"
#include "qr_QRBaseUtils/TAVString.h"

#define TAVIPMI_LOG(level, ...)                                                                                        \
    ::IPMILibraryLog(TAVString(__func__), TAVString(__FILE__), __LINE__, (level), __VA_ARGS__)
