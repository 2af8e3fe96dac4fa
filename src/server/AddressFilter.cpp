/*
 * Decides whether a peer may connect by comparing its address with a list of ranges. Parse turns
 * each list entry into 16 bytes and a prefix length, with IPv4 moved into the IPv4-mapped part of
 * IPv6, so one comparison serves both families. A peer's address, given as bytes or text, is
 * brought into the same form before it is compared. The first matching range admits it.
 */
#include "server/AddressFilter.h"

#include <algorithm>
#include <asio/ip/address.hpp>
#include <charconv>
#include <optional>
#include <stdexcept>

namespace {

using TBytes = std::array<unsigned char, 16>;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// The IPv6 form of an address: IPv4 as IPv4-mapped.
TBytes Mapped(const asio::ip::address& address) {
  if (address.is_v4())
    return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
  return address.to_v6().to_bytes();
}

// An IPv4 address in full dotted-quad form: four decimal parts of one to three digits.
// (Windows' own parser also takes the short forms "10.1" and "10.0.0".)
bool IsDottedQuad(std::string_view text) {
  int parts = 0;
  std::size_t digits = 0;
  for (const char c : text) {
    if (c == '.') {
      if (digits == 0)
        return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3)
        return false;
    } else {
      return false;
    }
  }
  // The last part has no dot after it, so three dots mean four parts. Values above 255 pass here
  // and are left to make_address.
  return parts == 3 && digits > 0;
}

}  // namespace

std::optional<asio::ip::address> ParseIpAddress(std::string_view text) {
  // A text with a colon goes straight to the IPv6 parser; without one it must be a full dotted
  // quad.
  if (text.find(':') == std::string_view::npos && !IsDottedQuad(text))
    return std::nullopt;
  std::error_code ec;
  const asio::ip::address address = asio::ip::make_address(std::string(text), ec);
  if (ec)
    return std::nullopt;
  return address;
}

namespace {

// Compares only the first prefixBits bits, whole bytes first. A prefix of 0 matches every address.
bool InRange(const TBytes& address, const TBytes& range, unsigned prefixBits) {
  for (unsigned i = 0; i < 16 && prefixBits > 0; ++i) {
    const unsigned bits = prefixBits >= 8 ? 8 : prefixBits;
    // The cast keeps the low byte: for 4 remaining bits, 0xFF00 >> 4 is 0x0FF0, giving the mask
    // 0xF0.
    const auto mask = static_cast<unsigned char>(0xFF00u >> bits);
    if (((address[i] ^ range[i]) & mask) != 0)
      return false;
    prefixBits -= bits;
  }
  return true;
}

}  // namespace

TAddressFilter TAddressFilter::Parse(std::string_view list) {
  TAddressFilter filter;
  if (Trim(list).empty())
    return filter;
  // Runs once more after a trailing comma, so the empty entry there is refused like one in the
  // middle.
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view entry = Trim(list.substr(0, comma));
    const auto invalid = [&] {
      return std::invalid_argument("Not an IPv4 or IPv6 address or address range: \"" +
                                   std::string(entry) + "\"");
    };
    const std::size_t slash = entry.find('/');
    const std::optional<asio::ip::address> address = ParseIpAddress(entry.substr(0, slash));
    if (!address)
      throw invalid();
    const unsigned maxBits = address->is_v4() ? 32 : 128;
    unsigned bits = maxBits;
    if (slash != std::string_view::npos) {
      const std::string_view digits = entry.substr(slash + 1);
      // from_chars takes no sign or leading blank and reports overflow; the end check refuses
      // trailing characters, as in "/24x".
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
          bits > maxBits)
        throw invalid();
    }
    filter.ranges_.push_back({Mapped(*address), address->is_v4() ? bits + 96 : bits});
    if (comma == std::string_view::npos)
      break;
    list.remove_prefix(comma + 1);
  }
  return filter;
}

bool TAddressFilter::Allows(std::span<const unsigned char> address) const {
  if (AllowsEveryone())
    return true;
  TBytes mapped{};
  if (address.size() == 4) {
    // Bytes 10 and 11 set to 0xFF after ten zeros form the mapped prefix that Parse stored.
    mapped[10] = mapped[11] = 0xFF;
    std::copy(address.begin(), address.end(), mapped.begin() + 12);
  } else if (address.size() == 16) {
    std::copy(address.begin(), address.end(), mapped.begin());
  } else {
    return false;
  }
  for (const TRange& range : ranges_)
    if (InRange(mapped, range.bytes, range.prefixBits))
      return true;
  return false;
}

bool TAddressFilter::Allows(std::string_view address) const {
  if (AllowsEveryone())
    return true;
  const std::optional<asio::ip::address> parsed = ParseIpAddress(address);
  if (!parsed)
    return false;
  const TBytes bytes = Mapped(*parsed);
  return Allows(std::span<const unsigned char>(bytes));
}
