#pragma once

#include <array>
#include <asio/ip/address.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// `text` as an IP address: IPv4 in full dotted-quad form only, or IPv6; std::nullopt
// for anything else. The same on every system.
std::optional<asio::ip::address> ParseIpAddress(std::string_view text);

// Which peers may connect to the request server: a list of IPv4 and IPv6 addresses and
// address ranges (CIDR, "192.168.1.0/24", "fd00::/8"). An empty list allows everyone.
// An IPv4 peer that reaches an IPv6 socket as an IPv4-mapped address
// (::ffff:192.168.1.5) is the IPv4 peer, and so matches IPv4 entries.
class TAddressFilter {
 public:
  // Allows everyone.
  TAddressFilter() = default;

  // The entries of a comma-separated list; blanks around an entry are ignored, and a
  // list of nothing but blanks allows everyone. A range's bits after its prefix are
  // ignored (10.1.2.3/8 is 10.0.0.0/8). Throws std::invalid_argument, naming the entry
  // in quotes, for an entry that is no address or range (an empty one among others
  // too).
  static TAddressFilter Parse(std::string_view list);

  bool AllowsEveryone() const { return ranges_.empty(); }
  // Whether the peer with this address may connect: 4 bytes (IPv4) or 16 bytes
  // (IPv6), in network order; any other length is refused unless everyone is allowed.
  bool Allows(std::span<const unsigned char> address) const;
  // The same for an address in its text form; a text that is no address is refused
  // unless everyone is allowed.
  bool Allows(std::string_view address) const;

 private:
  // Every range is kept in IPv6 form, an IPv4 one as its mapped range (::ffff:0:0/96).
  struct TRange {
    std::array<unsigned char, 16> bytes{};
    unsigned prefixBits = 0;
  };
  std::vector<TRange> ranges_;
};
