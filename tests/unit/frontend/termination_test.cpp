#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "in_child.h"
#include "qr_common_utility/termination.h"

namespace
{

using testsupport::in_child;

// The exit action of these tests: exit code 40 + signal number.
void exit_with_signal(int signal)
{
    std::_Exit(40 + signal);
}

void settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

TEST(Termination, SignalOutsideBusyWorkEndsTheRunThroughTheAction)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        EXPECT_EQ(in_child([sig] {
                      termination_install(exit_with_signal);
                      ::raise(sig);
                      for (int i = 0; i < 100; ++i)
                          settle();
                      return 0; // the action never ran
                  }),
                  40 + sig);
    }
}

// The action waits for the busy section; the section's work sees the request;
// the thread is parked when the section ends, so nothing after it runs.
TEST(Termination, BusyWorkEndsBeforeTheExitAndNothingRunsAfterIt)
{
    EXPECT_EQ(in_child([] {
                  termination_install(exit_with_signal);
                  {
                      TerminationBusy outer;
                      {
                          TerminationBusy inner;
                          ::raise(SIGTERM);
                          settle();
                          if (termination_requested() != SIGTERM)
                              return 1;
                      }
                      settle(); // still inside the outer section: no exit yet
                  }
                  return 2; // parked above, never reached
              }),
              40 + SIGTERM);
}

TEST(Termination, ANewBusySectionAfterTheRequestParksAtOnce)
{
    EXPECT_EQ(in_child([] {
                  termination_install([](int) {
                      settle(); // the main thread may reach the section meanwhile
                      std::_Exit(3);
                  });
                  ::raise(SIGTERM);
                  while (termination_requested() == 0)
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  TerminationBusy late;
                  return 4;
              }),
              3);
}

// A held run: the exit never runs beside its work, only where it waits in a
// window (here: for input that never comes), and at once there.
TEST(Termination, AHeldRunExitsOnlyWhereItWaits)
{
    static std::atomic<bool> working{false};
    EXPECT_EQ(in_child([] {
                  termination_install([](int signal) { std::_Exit(working ? 99 : 40 + signal); });
                  TerminationHold run;
                  working = true;
                  ::raise(SIGTERM);
                  while (termination_requested() == 0)
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  settle(); // the watcher has had every chance to act
                  working = false;
                  int never[2];
                  if (::pipe(never) != 0)
                      return 1;
                  char byte;
                  TerminationWindow waiting;
                  return ::read(never[0], &byte, 1) == 1 ? 2 : 3; // no writer ever writes
              }),
              40 + SIGTERM);
}

TEST(Termination, ANormalExitThatClaimedFirstIsLeftAlone)
{
    EXPECT_EQ(in_child([] {
                  termination_install(exit_with_signal);
                  if (!termination_claim_exit())
                      return 1;
                  ::raise(SIGTERM);
                  settle();
                  return 0;
              }),
              0);
}

} // namespace
