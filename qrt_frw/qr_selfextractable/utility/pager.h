#pragma once
// Shows a text page by page: "echo" piped into "less" with the package's
// prompts; where either program cannot be started, the text goes to standard
// output as it is.
#include <string>

void show_in_pager(const std::string& text);
