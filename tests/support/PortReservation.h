#pragma once

// Ports for the servers that tests start. Tests run many at a time, in this build and
// in others on the same machine, so a port that nobody listens on is not enough: two
// tests probing at once would both take it. Each port a test takes is reserved first,
// in a folder shared by every test of the machine (the shell tests' free_port in
// scripts/lib/program-run.sh reserves the same way, in the same folder on Linux): the
// folder <reservations>/<port>, made whole and renamed into place, with the file
// `owner` naming the reserving process by its number and start time. A reservation
// lasts as long as its owner; the next one to find its owner ended takes it over.

#include <cstdint>
#include <filesystem>
#include <string>

namespace loopback {

// The folder of the reservations: /tmp/doorlock-ports on Linux (whatever TMPDIR says,
// so that every test run shares it), the temporary folder's doorlock-ports on Windows.
std::filesystem::path PortReservations();

// This process as an owner: "<number> <start time>".
std::string ThisProcessOwner();

// True when `port` is now reserved for this process: it was free, or its owner has
// ended. False while another process that runs, or this one, holds it.
bool ReservePort(std::uint16_t port);

// A port nobody listens on at the moment, reserved for this process. It lies below the
// system's range of ephemeral ports (32768 and up on Linux), so that no client socket
// of a test running alongside is given it between this probe and the server's bind.
std::uint16_t FreePort();

}  // namespace loopback
