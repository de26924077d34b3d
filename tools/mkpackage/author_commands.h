#pragma once
// The package author's commands of mkpackage besides building.

// The usage lines of these commands, shown by mkpackage --help.
extern const char kAuthorUsage[];

// mkpackage check FOLDER [--inventory FILE] [--execution FILE]: prints one
// line per problem; 0 when the package would run (warnings allowed).
int run_check_command(int argc, char** argv);

// mkpackage try PACKAGE [...]: hands over to the lab script, which runs the
// package inside the test sandbox. Returns only when it cannot be started.
int run_try_command(int argc, char** argv);
