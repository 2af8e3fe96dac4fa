// The states a service reports to its manager, in the order the manager takes them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ServiceStatus.h"

namespace {

using namespace std::chrono_literals;
using State = TServiceState;

std::string Text(const TServiceStatusReport& r) {
  const char* names[] = {"StartPending", "Running", "StopPending", "Stopped"};
  return std::string(names[static_cast<int>(r.State)]) + (r.AcceptsStop ? " accepts-stop" : "") +
         " cp=" + std::to_string(r.CheckPoint) + " hint=" + std::to_string(r.WaitHint.count()) +
         " exit=" + std::to_string(r.ExitStatus);
}

TEST(ServiceStatus, ReportsEachRunInTheOrderTheManagerTakes) {
  struct Case {
    const char* name;
    std::function<void(TServiceStatus&)> steps;
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {"served, then stopped",
       [](TServiceStatus& s) {
         s.Starting(180s);
         s.Running();
         s.Stopping(30s);  // the manager's stop control
         s.Stopping(30s);  // the service sees the request
         s.Stopping(10s);  // the server
         s.Stopping(75s);  // the encoder's port
         s.Stopped(0);
       },
       {"StartPending cp=1 hint=180000 exit=0", "Running accepts-stop cp=0 hint=0 exit=0",
        "StopPending cp=1 hint=30000 exit=0", "StopPending cp=2 hint=30000 exit=0",
        "StopPending cp=3 hint=10000 exit=0", "StopPending cp=4 hint=75000 exit=0",
        "Stopped cp=0 hint=0 exit=0"}},
      {"a failed start: its exit status, never Running",
       [](TServiceStatus& s) {
         s.Starting(180s);
         s.Stopping(10s);  // the shut-down of what had started
         s.Running();      // too late: stopping already
         s.Stopped(1);
       },
       {"StartPending cp=1 hint=180000 exit=0", "StopPending cp=1 hint=10000 exit=0",
        "Stopped cp=0 hint=0 exit=1"}},
      {"nothing after Stopped",
       [](TServiceStatus& s) {
         s.Starting(1s);
         s.Stopped(1);
         s.Running();
         s.Stopping(1s);
         s.Starting(1s);
         s.Stopped(0);
       },
       {"StartPending cp=1 hint=1000 exit=0", "Stopped cp=0 hint=0 exit=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> reports;
    TServiceStatus status([&](const TServiceStatusReport& r) { reports.push_back(Text(r)); });
    c.steps(status);
    EXPECT_EQ(reports, c.reports);
  }
}

TEST(ServiceStatus, StopControlsFromAnotherThreadKeepTheCheckPointsInOrder) {
  // The manager's control handler runs on a thread of its own, beside the service's
  // shut-down: every report is whole, and the check points count up without a gap.
  std::vector<TServiceStatusReport> reports;
  TServiceStatus status([&](const TServiceStatusReport& r) { reports.push_back(r); });
  status.Starting(1s);
  status.Running();
  std::thread manager([&] {
    for (int i = 0; i < 200; ++i)
      status.Stopping(30s);
  });
  for (int i = 0; i < 200; ++i)
    status.Stopping(10s);
  manager.join();
  status.Stopped(0);
  ASSERT_EQ(reports.size(), 2u + 400u + 1u);
  for (std::size_t i = 2; i < 402; ++i) {
    EXPECT_EQ(reports[i].State, State::StopPending);
    EXPECT_EQ(reports[i].CheckPoint, i - 1);
  }
  EXPECT_EQ(reports.back().State, State::Stopped);
  EXPECT_EQ(status.State(), State::Stopped);
}

}  // namespace
