#pragma once
// The small controller services the flows use besides the brand record.
#include <string>

// Puts the message of the last activation rule that held into `message`;
// leaves it alone when there is none.
void get_activation_rule_msg(std::string& message);

// Asks the management controller for a cold reset; failures are only logged.
void send_bmc_reset_cmd();

// True on a server of the "17G" generation; false also when the controller
// cannot be reached. Asks the controller on every call.
bool get_is_system_17g();
