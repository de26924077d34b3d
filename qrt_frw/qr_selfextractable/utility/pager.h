#pragma once
// Shows a text page by page: "echo" piped into "less" with the package's prompts.
#include <string>

void show_in_pager(const std::string& text);
