#pragma once
// The per-flow state of plugin execution: one command context per operation
// kind and the applicability state, created once per run by the flow.
#include <cstdint>
#include <string>
#include <vector>

#include "qr_action_invoker/qr_validation_module/validation_state.h"

struct CommandContext {
    std::string pass_through;              // pass-through text of the command
    std::string install_path_command;      // update only: complete command from form_application_install_path
    std::string selective_update_argument; // update only: feature value followed by the selected items
    uint64_t cli_timeout = 0;              // seconds, from the command line
    bool cli_timeout_given = false;
    std::vector<std::string> redirect_tokens{">", ">>", "|"}; // tried in this order
    uint32_t ret_code = 0; // outcome code of the last run (30, 31, 35, or 1), 0 before any
    // Facts of the last run that ret_code can hide (a missing document turns 31 into 1).
    uint64_t time_limit = 0;         // seconds the run had
    bool timed_out = false;          // the time limit ended it
    std::string unreadable_document; // inventory only: why its document cannot be read; empty when it can
};

struct InvokerContext {
    CommandContext inventory;
    CommandContext update;
    ValidationState validation;

    // Stores text as the inventory pass-through when inventory is true, else as the update's.
    void set_pass_through(const std::string& text, bool inventory);
    void set_install_path_command(const std::string& text);
};
