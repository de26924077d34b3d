#pragma once
// Tests log into a folder of their own each, so they drop the process Logger
// between cases; a run never does (its Logger lives until the process ends).

// Drops the Logger: every logging call is a no-op again until the next
// init_logger.
void drop_logger();
