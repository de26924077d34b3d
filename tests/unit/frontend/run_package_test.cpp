#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "log_capture.h"
#include "qr_selfextractable/controller/selfextractable_controller/selfextractable_controller.h"

namespace
{

// An exception escaping a flow becomes status 1, logged, so that the exit
// sequence still releases the lock and cleans up.
TEST(RunFlowGuarded, ExceptionsFromAFlowBecomeStatusOne)
{
    testsupport::LogCapture logs;
    EXPECT_EQ(run_flow_guarded([] { return StatusCode{13}; }), 13);
    EXPECT_EQ(run_flow_guarded([]() -> StatusCode { throw std::runtime_error("document vanished"); }), 1);
    EXPECT_TRUE(logs.has_entry("main() - Unexpected error: document vanished"));
    EXPECT_NE(logs.main_log().find("main() - Unexpected error: document vanished"), std::string::npos);
    EXPECT_EQ(run_flow_guarded([]() -> StatusCode { throw std::bad_alloc(); }), 1);
    EXPECT_EQ(run_flow_guarded([]() -> StatusCode { throw 42; }), 1);
    EXPECT_TRUE(logs.has_entry("main() - Unexpected error: an exception of unknown kind"));
}

} // namespace
