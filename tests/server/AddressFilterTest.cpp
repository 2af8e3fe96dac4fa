/*
 * Checks which peers a comma-separated list of addresses and prefix ranges lets in. A list is
 * parsed into a filter, which is then asked about peers given as text or as raw address bytes. A
 * blank list admits everyone, and a malformed entry makes parsing throw instead of being skipped.
 */
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "server/AddressFilter.h"

namespace {

TEST(AddressFilter, MatchesAddressesAndRanges) {
  const struct {
    const char* list;
    const char* peer;
    bool allowed;
  } cases[] = {
      {"", "203.0.113.9", true},
      {" \t ", "2001:db8::1", true},
      {"192.168.1.20", "192.168.1.20", true},
      {"192.168.1.20", "192.168.1.21", false},
      {"10.0.0.0/8, 192.168.1.0/24", "192.168.1.200", true},
      {"10.0.0.0/8, 192.168.1.0/24", "192.168.2.1", false},
      {"10.0.0.0/8", "10.255.255.255", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.1.2.3/8", "10.200.0.1", true},  // bits after the prefix do not count
      {"192.168.1.128/25", "192.168.1.127", false},
      {"192.168.1.128/25", "192.168.1.128", true},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"127.0.0.1/32", "127.0.0.1", true},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"fe80::/10", "febf::1", true},
      {"fe80::/10", "fec0::1", false},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},
      {"2001:DB8::A", "2001:db8::a", true},
      // IPv4 peers reaching an IPv6 socket as IPv4-mapped addresses.
      {"192.168.1.0/24", "::ffff:192.168.1.7", true},
      {"192.168.1.0/24", "::ffff:192.168.2.7", false},
      {"::ffff:192.168.1.7", "192.168.1.7", true},
      // Not the IPv4-compatible or other IPv6 forms of an IPv4 address.
      {"192.168.1.7", "::192.168.1.7", false},
      {"192.168.1.7", "64:ff9b::192.168.1.7", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.peer);
    const TAddressFilter filter = TAddressFilter::Parse(c.list);
    EXPECT_EQ(filter.AllowsEveryone(),
              std::string(c.list).find_first_not_of(" \t") == std::string::npos);
    EXPECT_EQ(filter.Allows(std::string_view(c.peer)), c.allowed);
  }
}

TEST(AddressFilter, MatchesPeersGivenAsBytes) {
  const TAddressFilter filter = TAddressFilter::Parse("192.168.1.0/24, 2001:db8::/32");
  const std::array<unsigned char, 4> inside{192, 168, 1, 9};
  const std::array<unsigned char, 4> outside{192, 168, 3, 9};
  std::array<unsigned char, 16> mapped{};
  mapped[10] = mapped[11] = 0xFF;
  mapped[12] = 192;
  mapped[13] = 168;
  mapped[14] = 1;
  mapped[15] = 9;
  // The bytes not listed are zero, which makes this 2001:db8::, the first address of the listed
  // range.
  std::array<unsigned char, 16> v6{0x20, 0x01, 0x0d, 0xb8};
  const std::array<unsigned char, 5> odd{192, 168, 1, 9, 0};
  EXPECT_TRUE(filter.Allows(std::span<const unsigned char>(inside)));
  EXPECT_FALSE(filter.Allows(std::span<const unsigned char>(outside)));
  EXPECT_TRUE(filter.Allows(std::span<const unsigned char>(mapped)));
  EXPECT_TRUE(filter.Allows(std::span<const unsigned char>(v6)));
  EXPECT_FALSE(filter.Allows(std::span<const unsigned char>(odd)));
  // A default-built filter has no entries and admits even a peer of impossible length.
  EXPECT_TRUE(TAddressFilter().Allows(std::span<const unsigned char>(odd)));
  // Text that is no address is refused without an exception when the filter has entries.
  EXPECT_FALSE(filter.Allows(std::string_view("not an address")));
}

TEST(AddressFilter, InvalidEntryIsAnErrorNamingIt) {
  const struct {
    const char* list;
    const char* entry;
  } cases[] = {
      {"192.168.1.300", "192.168.1.300"},
      {"10.0.0.1, 10.0.0", "10.0.0"},
      {"10.0.0.0/33", "10.0.0.0/33"},
      {"2001:db8::/129", "2001:db8::/129"},
      {"10.0.0.0/", "10.0.0.0/"},
      {"10.0.0.0/-1", "10.0.0.0/-1"},
      {"10.0.0.0/8x", "10.0.0.0/8x"},
      {"10.0.0.0 /8", "10.0.0.0 /8"},
      {"hotel-pms.local", "hotel-pms.local"},
      {"10.0.0.1;10.0.0.2", "10.0.0.1;10.0.0.2"},
      {"10.0.0.1,,10.0.0.2", ""},
      {"10.0.0.1,", ""},
      {"2001:db8:::1", "2001:db8:::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    try {
      TAddressFilter::Parse(c.list);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(std::string("\"") + c.entry + "\""),
                std::string::npos)
          << error.what();
    }
  }
}

}  // namespace
