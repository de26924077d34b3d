#pragma once
// Termination signals (SIGTERM, SIGINT, SIGHUP) end a run through its exit
// sequence instead of killing the process in the middle of its work.
//
// The signal handler only wakes a watcher thread. The watcher marks the run
// as terminating (termination_requested), waits until every busy section has
// ended, and then runs the exit action on its own thread; the action ends
// the process.
//
// Work that must not be cut off holds a TerminationBusy while it runs:
//  - work that can stop early (extraction) polls termination_requested() and
//    returns a failure, cleaning up what it made;
//  - work that must end by itself (a plugin run) just runs to its end, and the
//    exit waits for it.
// When the outermost busy section of a thread ends while termination is
// requested, that thread is parked for good: nothing after the section races
// with the exit sequence. A thread that enters a busy section after the
// request is parked at once.
//
// The run's own thread also holds the run (TerminationHold) from start-up to
// its exit sequence, so that the exit never runs beside its work (logs,
// documents, the working folder): a signal takes effect where a busy section
// begins or ends outside any other, where the hold ends, or where the thread
// waits for something that may never come (an answer, the pager) in a
// TerminationWindow.
#include <functional>

// Installs the handlers and starts the watcher. exit_action gets the signal
// number, runs on the watcher thread and must end the process. A second call
// only replaces the action. False when no watcher thread can be started (a
// container that refuses clone3, a thread limit): the signals then keep their
// default action, which ends the process at once rather than never.
bool termination_install(std::function<void(int signal)> exit_action);

// The signal that asked for termination; 0 while none did.
int termination_requested();

// Claims the process exit for the caller (the normal exit sequence). False
// when the watcher has already taken it: the caller must then not exit on its
// own (termination_park). Once claimed, later signals are left alone.
bool termination_claim_exit();

// Called inside a busy section whose work has ended while termination is
// requested: the run takes the exit over from the watcher, so that it can
// record what that work did and end through its normal exit sequence,
// skipping every later step (termination_taken_over tells the flows). No
// thread is parked afterwards and later signals are left alone. False when no
// termination is requested or the watcher already took the exit.
bool termination_take_over();
bool termination_taken_over();

// Blocks the calling thread for good; the watcher ends the process.
[[noreturn]] void termination_park();

// Marks a busy section for the lifetime of the object (see above).
class TerminationBusy
{
  public:
    TerminationBusy();
    ~TerminationBusy();
    TerminationBusy(const TerminationBusy&) = delete;
    TerminationBusy& operator=(const TerminationBusy&) = delete;
};

// Holds the run for the lifetime of the object (see above).
class TerminationHold
{
  public:
    TerminationHold();
    ~TerminationHold();
    TerminationHold(const TerminationHold&) = delete;
    TerminationHold& operator=(const TerminationHold&) = delete;
};

// A wait without end in sight inside busy sections (a question, the pager):
// for its length the thread's sections are given up, so that a signal ends
// the run at once; the thread must touch nothing the exit sequence uses
// meanwhile. Once the wait is over the sections are held again, or, when
// termination was requested meanwhile, the thread is parked for good.
class TerminationWindow
{
  public:
    TerminationWindow();
    ~TerminationWindow();
    TerminationWindow(const TerminationWindow&) = delete;
    TerminationWindow& operator=(const TerminationWindow&) = delete;

  private:
    int depth_, held_;
};
