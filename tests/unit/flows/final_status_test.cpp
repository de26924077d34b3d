// Each flow's final status from the update's result, the activation rules'
// demands, the configuration and the consent to reboot.
#include <gtest/gtest.h>

#include "qr_selfextractable/controller/action_controller/flow_steps.h"

namespace
{

// The demand enum values become plain integers so a row can OR them into one mask, such as
// kRuleReboot | kRulePowerCycle, which facts() wraps in ActivationDemands.
constexpr uint32_t kRuleReboot = static_cast<uint32_t>(ActivationDemand::Reboot);
constexpr uint32_t kRulePowerCycle = static_cast<uint32_t>(ActivationDemand::PowerCycle);
constexpr uint32_t kRuleControllerReset = static_cast<uint32_t>(ActivationDemand::ControllerReset);

// One table row: the name that SCOPED_TRACE shows when the row fails, the facts passed in, and the
// end and status that the decision function must return.
struct Case {
    const char* name;
    UpdateFacts facts;
    FinalStatus expected;
};

// update status, soft, demands, configuration reboot, package power cycle, reboot now
UpdateFacts facts(StatusCode update, bool soft, uint32_t demands, bool config_reboot, bool power_cycle, bool now)
{
    // The six values fill UpdateFacts in the order given in the comment above, so each row reads
    // as one short call.
    return {update, soft, ActivationDemands{demands}, config_reboot, power_cycle, now};
}

// Taking the array by reference lets N be deduced, and taking the decision as a function pointer
// lets the silent and interactive tables share this runner; only end and status are compared.
template <size_t N> void check(const Case (&cases)[N], FinalStatus (*decide)(const UpdateFacts&))
{
    for (const Case& c : cases) {
        // All rows run inside one test, so the trace is what tells which row failed.
        SCOPED_TRACE(c.name);
        const FinalStatus got = decide(c.facts);
        EXPECT_EQ(got.end, c.expected.end);
        EXPECT_EQ(got.status, c.expected.status);
    }
}

} // namespace

// A failed update ends Failed whatever else is set. In the silent flow, -r turns kRebootRequired
// into kRebooting only with a configuration reboot, or into kRebootingSoftDependency when soft. A
// rule reboot outranks a power cycle. A configuration reboot on its own still ends Applied. A soft
// update with nothing pending reports kSameOrOlder.
TEST(FinalStatusTest, SilentFlow)
{
    using namespace status;
    const Case cases[] = {
        {"failed update asks for nothing",
         facts(kFailure, true, kRuleReboot | kRulePowerCycle, true, true, true),
         {RunEnd::Failed, kFailure}},
        {"document asks for a reboot, no -r",
         facts(kRebootRequired, false, 0, true, false, false),
         {RunEnd::Reboot, kRebootRequired}},
        {"-r without configuration or rule reboot keeps 2",
         facts(kRebootRequired, false, 0, false, false, true),
         {RunEnd::Reboot, kRebootRequired}},
        {"-r with configuration reboot",
         facts(kRebootRequired, false, 0, true, false, true),
         {RunEnd::Reboot, kRebooting}},
        {"-r with configuration reboot, soft",
         facts(kRebootRequired, true, 0, true, false, true),
         {RunEnd::Reboot, kRebootingSoftDependency}},
        {"rule reboot without -r keeps the update's status",
         facts(kSuccess, true, kRuleReboot, false, false, false),
         {RunEnd::Reboot, kSuccess}},
        {"rule reboot with -r", facts(kSuccess, false, kRuleReboot, false, false, true), {RunEnd::Reboot, kRebooting}},
        {"reboot before power cycle",
         facts(kSuccess, false, kRuleReboot | kRulePowerCycle, false, true, true),
         {RunEnd::Reboot, kRebooting}},
        {"configuration reboot alone is no reboot",
         facts(kSuccess, false, 0, true, false, true),
         {RunEnd::Applied, kSuccess}},
        {"rule power cycle",
         facts(kSuccess, false, kRulePowerCycle, false, false, false),
         {RunEnd::PowerCycle, kPowerCycle}},
        {"package power cycle, soft",
         facts(kSuccess, true, 0, false, true, true),
         {RunEnd::PowerCycle, kPowerCycleSoftDependency}},
        {"controller reset changes nothing",
         facts(kSuccess, false, kRuleControllerReset, false, false, false),
         {RunEnd::Applied, kSuccess}},
        {"soft dependency", facts(kSuccess, true, 0, false, false, false), {RunEnd::Applied, kSameOrOlder}},
    };
    // The silent rules are checked against silent_final_status.
    check(cases, silent_final_status);
}

// Unlike the silent flow, a configuration reboot with consent on a successful update ends in
// Reboot with kRebooting. A declined reboot reports kRebootRequired even when soft. A rule reboot
// still outranks a package power cycle.
TEST(FinalStatusTest, InteractiveFlow)
{
    using namespace status;
    const Case cases[] = {
        {"failed update asks for nothing",
         facts(kFailure, false, kRuleReboot | kRulePowerCycle, true, true, true),
         {RunEnd::Failed, kFailure}},
        {"document reboot declined",
         facts(kRebootRequired, false, 0, false, false, false),
         {RunEnd::Reboot, kRebootRequired}},
        {"declined reboot is 2 also when soft",
         facts(kRebootRequired, true, 0, false, false, false),
         {RunEnd::Reboot, kRebootRequired}},
        {"configuration reboot accepted", facts(kSuccess, false, 0, true, false, true), {RunEnd::Reboot, kRebooting}},
        {"rule reboot accepted, soft",
         facts(kSuccess, true, kRuleReboot, false, false, true),
         {RunEnd::Reboot, kRebootingSoftDependency}},
        {"reboot before power cycle",
         facts(kSuccess, false, kRuleReboot, false, true, false),
         {RunEnd::Reboot, kRebootRequired}},
        {"package power cycle", facts(kSuccess, false, 0, false, true, false), {RunEnd::PowerCycle, kPowerCycle}},
        {"rule power cycle, soft",
         facts(kSuccess, true, kRulePowerCycle, false, false, false),
         {RunEnd::PowerCycle, kPowerCycleSoftDependency}},
        {"controller reset changes nothing",
         facts(kSuccess, false, kRuleControllerReset, false, false, false),
         {RunEnd::Applied, kSuccess}},
        {"soft dependency", facts(kSuccess, true, 0, false, false, true), {RunEnd::Applied, kSameOrOlder}},
    };
    // The same runner checks the interactive rules against interactive_final_status.
    check(cases, interactive_final_status);
}
