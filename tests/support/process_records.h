#pragma once
// A run fills the brand record once and remembers a failed controller start
// for the rest of the process; tests run many cases in one process, so they
// put both back (or fill the record with the case's content) between cases.
#include "qr_lockdown_mgr/qr_pm_module/sebrand_info.h"

// Back to the defaults: not filled, nothing known.
void reset_brand_info();
// Any content, is_initialized as given.
void replace_brand_info(const SEBrandInfo& info);
// The next init_controller_library() tries InitIPMILibrary again.
void forget_controller_start_failure();
