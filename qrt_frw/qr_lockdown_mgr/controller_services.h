#pragma once
// The small controller services the flows use besides the brand record.
#include <string>

// Puts the message of the last activation rule that held into `message`;
// leaves it alone when there is none.
void get_activation_rule_msg(std::string& message);

// Asks the management controller for a cold reset; true when the command was
// sent. Failures are only logged.
bool send_bmc_reset_cmd();

// True on a server of the "17G" generation; false also when the controller
// cannot be reached. Asks the controller on every call.
bool get_is_system_17g();

// Starts the controller library (InitIPMILibrary). Where no controller
// answers, every start waits seconds for module loading and device opens, so
// a failed start is remembered for the rest of the process: later calls
// return false at once.
bool init_controller_library();
