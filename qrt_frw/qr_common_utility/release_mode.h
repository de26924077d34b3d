#pragma once
// False when the running program file is named exactly "SelfExtractable_deb":
// debug mode works from the current directory and skips extraction and cleanup.
bool is_release_mode();
