/*
 * Setters that store given texts into an InvokerContext's inventory or update command context.
 */
#include "qr_action_invoker/qr_cmd_execute/invoker_context.h"

void InvokerContext::set_pass_through(const std::string& text, bool inventory_flag)
{
    (inventory_flag ? inventory : update).pass_through = text;
}

void InvokerContext::set_install_path_command(const std::string& text)
{
    update.install_path_command = text;
}
