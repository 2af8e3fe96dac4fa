#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/BuildFiles.h"
#include "support/PortReservation.h"
#include "support/TempDir.h"

#ifndef _WIN32
#include <cstdio>
#include <sstream>
#endif

namespace {

using loopback::FreePort;
using loopback::PortReservations;
using loopback::ReservePort;
using loopback::ThisProcessOwner;

std::filesystem::path OwnerFile(std::uint16_t port) {
  return PortReservations() / std::to_string(port) / "owner";
}

TEST(PortReservation, APortIsReservedOnceWhileItsOwnerRuns) {
  std::set<std::uint16_t> ports;
  for (int i = 0; i < 200; ++i) {
    const std::uint16_t port = FreePort();  // never bound: only the reservation keeps it
    EXPECT_TRUE(ports.insert(port).second) << "port " << port << " given twice";
    EXPECT_FALSE(ReservePort(port));
    EXPECT_EQ(ReadBytes(OwnerFile(port)), ThisProcessOwner() + "\n");
  }
}

TEST(PortReservation, AnEndedOwnersPortIsTakenOver) {
  const std::uint16_t port = FreePort();
  // This process's number with another start time: a process that had the number once.
  const std::string me = ThisProcessOwner();
  const std::string ended = me.substr(0, me.find(' ')) + " 1";
  for (const std::string& owner : {ended, std::string("4194999 77")}) {
    WriteBytes(OwnerFile(port), owner + "\n");
    EXPECT_TRUE(ReservePort(port)) << owner;
    EXPECT_EQ(ReadBytes(OwnerFile(port)), me + "\n");
    EXPECT_FALSE(ReservePort(port));
  }
}

#ifndef _WIN32
// The output of a shell command that sources the shell tests' helpers.
std::string Shell(const std::string& command) {
  const std::string line =
      "bash -c 'source " + std::string(BuildFiles::kProgramRunScript) + "; " + command + "'";
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr)
    return {};
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  pclose(pipe);
  return output;
}

// Twelve shell scripts at once, each taking 40 ports with free_port, and this process
// taking 40 with FreePort meanwhile: 520 ports, none twice. Each script runs until all
// have taken theirs (a script that has ended gives its ports up).
TEST(PortReservation, ShellScriptsAndTestsRunningAtOnceNeverShareAPort) {
  const TempDir folder;
  const std::string script = "helpers='" + std::string(BuildFiles::kProgramRunScript) + "'" + R"(
take() {
  source "$helpers"
  for _ in $(seq 40); do free_port && echo $port; done >ports.$1
  touch taken.$1
  while [ ! -e done ]; do sleep 0.05; done
}
for s in $(seq 12); do (bash -c "helpers='$helpers'; $(declare -f take); take $s" &); done
while [ $(ls | grep -c taken) -lt 12 ]; do sleep 0.05; done
cat ports.*
touch done
)";
  WriteBytes(folder / "scripts.sh", script);
  FILE* scripts = popen(("cd '" + folder.Path().string() + "' && bash scripts.sh").c_str(), "r");
  ASSERT_NE(scripts, nullptr);
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < 40; ++i)
    ports.push_back(FreePort());
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, scripts)) > 0;)
    output.append(buffer, n);
  ASSERT_EQ(pclose(scripts), 0);
  std::istringstream lines(output);
  for (unsigned port; lines >> port;)
    ports.push_back(static_cast<std::uint16_t>(port));
  ASSERT_EQ(ports.size(), 520u) << output;
  const std::set<std::uint16_t> distinct(ports.begin(), ports.end());
  EXPECT_EQ(distinct.size(), ports.size());

  // The scripts have ended: their ports are free to take over. This process's are not
  // free to a script, an ended owner's are.
  EXPECT_TRUE(ReservePort(ports.back())) << "owner: " << ReadBytes(OwnerFile(ports.back()));
  EXPECT_EQ(Shell("reserve_port " + std::to_string(ports.front()) + " && echo taken"), "");
  const std::uint16_t ended = FreePort();
  WriteBytes(OwnerFile(ended), "4194999 77\n");
  EXPECT_EQ(Shell("reserve_port " + std::to_string(ended) + " && echo taken"), "taken\n");
  EXPECT_TRUE(ReservePort(ended));  // from the script, which has ended
}
#endif

}  // namespace
