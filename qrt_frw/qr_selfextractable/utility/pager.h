#pragma once
// Shows a text from the package page by page, its control characters other
// than line feeds and tabs escaped (util::printable_lines): "less" with the
// package's prompts reads it from a file without a name; where less cannot be
// started, the text goes to standard output.
#include <string>

void show_in_pager(const std::string& text);

// Ends a pager that is showing a text (termination: the run is ended while
// the pager waits for its reader), so that it gives the terminal back before
// the run exits instead of holding it for good. Waits up to a second.
void end_pager();
