#pragma once
// Shows a text page by page: "less" with the package's prompts reads it from
// a file without a name; where less cannot be started, the text goes to
// standard output as it is.
#include <string>

void show_in_pager(const std::string& text);
