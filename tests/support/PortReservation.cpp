#include "support/PortReservation.h"

#include <asio.hpp>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <cstdio>
#endif

namespace loopback {
namespace {

#ifdef _WIN32
// A process's creation time in 100 ns steps; empty when it has ended.
std::string StartTime(unsigned long pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr)
    return {};
  FILETIME created{}, exited{}, kernel{}, user{};
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                       GetProcessTimes(process, &created, &exited, &kernel, &user);
  CloseHandle(process);
  if (!running)
    return {};
  return std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) |
                        created.dwLowDateTime);
}

unsigned long ThisProcessId() {
  return GetCurrentProcessId();
}

// Renames a whole folder or file into place; a folder fails when `to` exists, a file
// replaces it.
bool RenameInto(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) {
  return MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
}
#else
// Field 22 of /proc/PID/stat, the start time in clock ticks after boot (read after the
// name in parentheses, which may hold spaces); empty when the process has ended, a
// zombie too (an orphan's, where nobody reaps them, stays one).
std::string StartTime(unsigned long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos)
    return {};
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string field;
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    if (number == 3 && (field == "Z" || field == "X"))
      return {};
    if (number == 22)
      return field;
  }
  return {};
}

unsigned long ThisProcessId() {
  return static_cast<unsigned long>(getpid());
}

// A folder renamed onto one that holds files fails; a file replaces its target.
bool RenameInto(const std::filesystem::path& from, const std::filesystem::path& to, bool) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}
#endif

std::string ReadOwner(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return line;
}

bool WriteOwner(const std::filesystem::path& file, const std::string& owner) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << owner << '\n';
  out.close();
  return static_cast<bool>(out);
}

bool Runs(const std::string& owner) {
  std::istringstream fields(owner);
  unsigned long pid = 0;
  std::string start;
  if (!(fields >> pid >> start))
    return false;
  return StartTime(pid) == start;
}

// Shared by the test's threads.
std::uint32_t Random() {
  static std::mutex lock;
  static std::mt19937 random(std::random_device{}());
  const std::lock_guard<std::mutex> hold(lock);
  return random();
}

}  // namespace

std::filesystem::path PortReservations() {
#ifdef _WIN32
  return std::filesystem::temp_directory_path() / "doorlock-ports";
#else
  return "/tmp/doorlock-ports";
#endif
}

std::string ThisProcessOwner() {
  const unsigned long pid = ThisProcessId();
  return std::to_string(pid) + " " + StartTime(pid);
}

bool ReservePort(std::uint16_t port) {
  const std::filesystem::path reservations = PortReservations();
  const std::filesystem::path folder = reservations / std::to_string(port);
  const std::string me = ThisProcessOwner();
  std::error_code error;
  if (std::filesystem::create_directory(reservations, error))
    std::filesystem::permissions(
        reservations, std::filesystem::perms::all | std::filesystem::perms::sticky_bit, error);

  // Made whole beside it, then renamed into place: of two processes at once, one gets
  // the port.
  std::filesystem::path fresh;
  for (int attempt = 0; attempt < 100 && fresh.empty(); ++attempt) {
    const auto candidate = reservations / (".new." + std::to_string(Random()));
    if (std::filesystem::create_directory(candidate, error))
      fresh = candidate;
  }
  if (fresh.empty())
    throw std::runtime_error("cannot make a folder in " + reservations.string());
  const bool made = WriteOwner(fresh / "owner", me) && RenameInto(fresh, folder, false);
  if (made)
    return true;
  std::filesystem::remove_all(fresh, error);

  const std::string owner = ReadOwner(folder / "owner");
  if (owner.empty() || Runs(owner))
    return false;
  // Its owner has ended: the one who makes `takeover` (at most one) checks again that
  // nobody took it over meanwhile and puts itself in as the owner.
  if (!std::filesystem::create_directory(folder / "takeover", error))
    return false;
  bool taken = false;
  if (ReadOwner(folder / "owner") == owner)
    taken = WriteOwner(folder / "owner.new", me) &&
            RenameInto(folder / "owner.new", folder / "owner", true);
  std::filesystem::remove(folder / "takeover", error);
  return taken;
}

std::uint16_t FreePort() {
  asio::io_context io;
  for (int attempt = 0; attempt < 500; ++attempt) {
    const auto port = static_cast<std::uint16_t>(20000 + Random() % 12000);
    if (!ReservePort(port))
      continue;
    asio::ip::tcp::acceptor probe(io);
    std::error_code ec;
    probe.open(asio::ip::tcp::v4(), ec);
    probe.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    probe.bind({asio::ip::address_v4::any(), port}, ec);
    if (!ec)
      return port;
  }
  throw std::runtime_error("no free TCP port found");
}

}  // namespace loopback
