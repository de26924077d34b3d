// The package and inventory readers apply the brand substitution, which on
// first use asks the management controller for the brand record (loading the
// IPMI kernel modules). Every test runs with the record already filled as on
// a machine without identity module, so no test ever reaches a controller.
#include <gtest/gtest.h>

#include "process_records.h"
#include "qr_lockdown_mgr/qr_pm_module/sebrand_info.h"

namespace
{

class NoControllerEnvironment : public testing::Environment
{
  public:
    void SetUp() override
    {
        SEBrandInfo info;
        info.is_initialized = true;
        replace_brand_info(info);
    }
};

testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new NoControllerEnvironment);

} // namespace
