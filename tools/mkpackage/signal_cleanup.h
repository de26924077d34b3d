#pragma once
// What a mkpackage ended by SIGINT, SIGTERM or SIGHUP undoes before the signal
// ends it as it would have: its temporary files are removed (a build or a
// signature that is killed leaves nothing behind) and a terminal whose echo a
// passphrase prompt turned off gets it back.
#include <termios.h>

#include <string>

#include "util/unique_fd.h"

// mkstemp(*name_template) for a file that a terminating signal removes until
// the TemporaryFile ends; the descriptor is invalid when mkstemp failed (errno).
class TemporaryFile
{
  public:
    explicit TemporaryFile(std::string* name_template);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    util::UniqueFd& fd() { return fd_; }

  private:
    int slot_ = -1;
    util::UniqueFd fd_;
};

// Puts `saved` back on the terminal of `fd` should a terminating signal come
// while this lives.
class TerminalRestoredOnSignal
{
  public:
    TerminalRestoredOnSignal(int fd, const termios& saved);
    ~TerminalRestoredOnSignal();
    TerminalRestoredOnSignal(const TerminalRestoredOnSignal&) = delete;
    TerminalRestoredOnSignal& operator=(const TerminalRestoredOnSignal&) = delete;
};
