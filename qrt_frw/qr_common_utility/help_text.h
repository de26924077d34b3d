#pragma once
// The command-line usage text, exactly as users and scripts see it.
extern const char kHelpText[];

// Prints the help text followed by a newline on standard output.
void print_help_text();
