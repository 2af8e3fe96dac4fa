// The service manager's parts that run without being a service, under Windows (and
// wine): a console start, the event log entries, the data folder of all users.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ServiceManager.h"
#include "platform/ServiceManagerWindows.h"

namespace {

TEST(ServiceManagerWindows, AConsoleStartRunsNothingUnderTheManager) {
  bool ran = false;
  const std::optional<int> status =
      RunUnderServiceManager({"DoorlockInterfaceTest", "test", "test"}, [&](std::ostream&) {
        ran = true;
        return 0;
      });
  EXPECT_FALSE(status.has_value());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(ServiceCommandsAvailable());
}

TEST(ServiceManagerWindows, TheEventLogTakesTheEntryOfAFailedStart) {
  // Without a registered source too, as after a manual registration went wrong. (wine
  // takes the entry and keeps nothing to read back.)
  EXPECT_TRUE(ReportServiceStartFailure(
      "DoorlockInterfaceTest",
      "提示: Could not listen on TCP port 8886: 通常每个套接字地址只允许使用一次"));
}

TEST(ServiceManagerWindows, TheEventLogTakesTheAlertsAsTheyStartAndEnd) {
  EXPECT_TRUE(ReportServiceAlert("DoorlockInterfaceTest", true,
                                 "doorlock-service: alert: encoder 1 not answering: "
                                 "调用makecard在60秒内未返回"));
  EXPECT_TRUE(ReportServiceAlert("DoorlockInterfaceTest", false,
                                 "doorlock-service: alert ended: encoder 1 answers again"));
}

TEST(ServiceManagerWindows, TheDataFolderOfAllUsersIsTheProgramDataKnownFolder) {
  const std::filesystem::path folder = CommonDataFolder();
  EXPECT_TRUE(folder.is_absolute()) << folder;
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
  EXPECT_EQ(folder.filename(), "ProgramData") << folder;
}

}  // namespace
