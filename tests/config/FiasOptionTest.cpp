/*
 * Loads the [Fias], [FiasRooms] and numbered [Encoder] settings from small INI texts and checks
 * the resulting option or the error. The fixture writes each text as GBK to one Option.ini in a
 * temporary folder, and LoadFiasOption reads it back. A refused value arrives as
 * std::invalid_argument, whose text the error table compares. The last test takes a loaded option
 * further, from a room number to the room's codes and from the card's key back to the number.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/FiasOptionUnit.h"
#include "platform/TextEncoding.h"
#include "support/TempDir.h"

namespace {

class FiasOptionTest : public ::testing::Test {
 protected:
  // Each call replaces the file of the call before, so a test can load many texts in turn; none of
  // them carries over.
  TFiasOption Load(const std::string& ini) {
    WriteBytes(dir_ / "Option.ini", Utf8ToGbk(ini));
    return LoadFiasOption(dir_ / "Option.ini");
  }
  // The start-up error's text for `ini`; empty when it loads.
  std::string Error(const std::string& ini) {
    // Another type of exception is not caught here and fails the test.
    try {
      Load(ini);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    // No expected error in the table is empty, so a bad value that loads after all shows up as a
    // failure.
    return "";
  }

  TempDir dir_;
};

// The least that loads with the link on. It ends inside [Fias], so keys appended to it belong to
// that section until the text opens another one.
const std::string kLink = "[Fias]\nEnabled=1\nHost=pms.local\nPort=5010\n";

TEST_F(FiasOptionTest, DefaultsAndAFullSetting) {
  EXPECT_FALSE(Load("").Enabled);
  // Off, nothing else is read: a bad value elsewhere does not stop the program.
  EXPECT_FALSE(Load("[Fias]\nEnabled=0\nPort=x\n").Enabled);

  // With only the three required keys set, the remaining fields show their defaults.
  const TFiasOption defaults = Load(kLink);
  EXPECT_TRUE(defaults.Enabled);
  EXPECT_EQ(defaults.Host, "pms.local");
  EXPECT_EQ(defaults.Port, 5010);
  EXPECT_EQ(defaults.RetrySeconds, 5);
  EXPECT_EQ(defaults.LinkTimeoutSeconds, 30);
  EXPECT_EQ(defaults.AliveMinutes, 5);
  EXPECT_EQ(defaults.CodePage, TFiasCodePage::Gbk);
  EXPECT_EQ(defaults.DepartureHour, 12);
  EXPECT_EQ(defaults.DepartureMinute, 0);
  EXPECT_EQ(defaults.KeyCoder, "1");
  EXPECT_TRUE(defaults.Rooms.empty());
  EXPECT_TRUE(defaults.Encoders.empty());
  EXPECT_EQ(defaults.ClockToleranceMinutes, 5);
  EXPECT_TRUE(defaults.AuthKey.empty());

  // Holds the less usual spellings too: a code page in lower case, spaces around a room's codes,
  // an empty floor code, and [Encoder3] ahead of [Encoder2].
  const TFiasOption full = Load(
      kLink +
      "RetrySeconds=2\nLinkTimeoutSeconds=10\nAliveMinutes=7\nCodePage=utf-8\n"
      "DepartureTime=11:30\nKeyCoder=01\nClockToleranceMinutes=0\n"
      "AuthKey=FidCrypt0S|GVAdIwm3rHqXYBJSVdXlwn==\n[FiasRooms]\n1012=01,01,12\n0101 = A , 1 , 01\n"
      "贵宾1=B,,8\n[Encoder3]\nKeyCoder=3\nPortName=COM3\n[Encoder2]\nKeyCoder=2\n"
      "PortName=COM2\nLibrary=OtherDll.dll\n[Encoder]\nCallTimeoutSeconds=5\n");
  EXPECT_EQ(full.RetrySeconds, 2);
  EXPECT_EQ(full.LinkTimeoutSeconds, 10);
  EXPECT_EQ(full.AliveMinutes, 7);
  EXPECT_EQ(full.CodePage, TFiasCodePage::Utf8);
  EXPECT_EQ(full.DepartureHour, 11);
  EXPECT_EQ(full.DepartureMinute, 30);
  // The key coder is kept as text, so its leading zero stays.
  EXPECT_EQ(full.KeyCoder, "01");
  EXPECT_EQ(full.ClockToleranceMinutes, 0);
  // The option holds the key's decoded bytes without the prefix. The expected string is built from
  // a plain literal and would end at a zero byte, so a key with one needs an explicit length.
  EXPECT_EQ(full.AuthKey,
            std::string("\x19\x50\xe9\x56\x79\x7a\xa9\x89\x53\x41\x74\x09\x67\x15\xdd\x6f"));
  ASSERT_EQ(full.Rooms.size(), 3u);
  EXPECT_EQ(full.Rooms.at("0101").BuildingCode, "A");
  EXPECT_EQ(full.Rooms.at("0101").FloorCode, "1");
  EXPECT_EQ(full.Rooms.at("0101").RoomCode, "01");
  EXPECT_EQ(full.Rooms.at("贵宾1").FloorCode, "");
  // Stops the test on a wrong count, before the elements are indexed. The plain [Encoder] section
  // is not counted among these.
  ASSERT_EQ(full.Encoders.size(), 2u);  // in their numbers' order
  EXPECT_EQ(full.Encoders[0].KeyCoder, "2");
  EXPECT_EQ(full.Encoders[0].Library, "OtherDll.dll");
  EXPECT_EQ(full.Encoders[1].PortName, "COM3");
  EXPECT_EQ(full.Encoders[1].Library, "");
}

TEST_F(FiasOptionTest, ABadValueIsAnErrorNamingItsKey) {
  struct Case {
    std::string ini;
    std::string error;  // the start of the error's text
  };
  // Where two entries clash, the error names the later one. Rooms "1=,0,112" and "2=,01,12" have
  // different room codes, but 0+112 and 01+12 both join to 0112. KeyCoder=1 in [Encoder2] clashes
  // with the default in [Fias], which the text does not set.
  const Case cases[] = {
      {"[Fias]\nEnabled=yes\n", "Enabled in [Fias]"},
      {"[Fias]\nEnabled=1\nPort=5010\n", "Host in [Fias]"},
      {"[Fias]\nEnabled=1\nHost=h\n", "Port in [Fias]"},
      {"[Fias]\nEnabled=1\nHost=h\nPort=70000\n", "Port in [Fias]"},
      {kLink + "RetrySeconds=0\n", "RetrySeconds in [Fias]"},
      {kLink + "LinkTimeoutSeconds=abc\n", "LinkTimeoutSeconds in [Fias]"},
      {kLink + "AliveMinutes=-1\n", "AliveMinutes in [Fias]"},
      {kLink + "CodePage=Big5\n", "CodePage in [Fias]"},
      {kLink + "DepartureTime=24:00\n", "DepartureTime in [Fias]"},
      {kLink + "DepartureTime=9:00\n", "DepartureTime in [Fias]"},
      {kLink + "KeyCoder=\n", "KeyCoder in [Fias]"},
      {kLink + "KeyCoder=123456789\n", "KeyCoder in [Fias]"},
      {kLink + "KeyCoder=a|b\n", "KeyCoder in [Fias]"},
      {kLink + "ArrivalTime=7:00\n", "ArrivalTime in [Fias]"},
      {kLink + "KeptAnswerSeconds=0\n", "KeptAnswerSeconds in [Fias]"},
      {kLink + "KeyDelete=Wipe\n", "KeyDelete in [Fias]"},
      {kLink + "ClockToleranceMinutes=1441\n", "ClockToleranceMinutes in [Fias]"},
      {kLink + "AuhgSry=SSVaWpu8rGnLTGJPLpZwey==\n", "AuthKey in [Fias]"},
      {kLink + "AuthKey=FidCrypt0S|GVDpVnl6qYlTQXQJZxXd\n", "AuthKey in [Fias]"},
      {kLink + "RoomDigits=7\n", "RoomDigits in [Fias]"},
      {kLink + "RoomDigits=2\nFloorDigits=x\n", "FloorDigits in [Fias]"},
      {kLink + "RoomDigits=2\nFloorDigits=0\n", "FloorDigits in [Fias]"},
      {kLink + "DayUseTime=24:00\n", "DayUseTime in [Fias]"},
      // Only the room code reaches the card: two rooms with one code open each other.
      {kLink + "[FiasRooms]\n101=A,1,01\n201=B,2,01\n",
       "201 in [FiasRooms]: room code \"01\" is also room 101's"},
      {kLink + "[FiasRooms]\n1=,0,112\n2=,01,12\n",
       "2 in [FiasRooms]: building, floor and room codes join to \"0112\""},
      {kLink + "RoomDigits=2\n[FiasRooms]\nVIP=A,1,0512\n",
       "VIP in [FiasRooms]: room code \"0512\" is also room 512's by the rule"},
      {kLink + "RoomDigits=2\nBuilding=0|1\n", "Building in [Fias]"},
      {kLink + "[FiasRooms]\n1012=01,12\n", "1012 in [FiasRooms]"},
      {kLink + "[FiasRooms]\n1012=01,01,\n", "1012 in [FiasRooms]"},
      {kLink + "[FiasRooms]\n10|12=01,01,12\n", "\"10|12\" in [FiasRooms]"},
      {kLink + "[Encoder2]\nPortName=COM2\n", "KeyCoder in [Encoder2]"},
      {kLink + "[Encoder2]\nKeyCoder=1\nPortName=COM2\n", "KeyCoder in [Encoder2]"},
      {kLink + "[Encoder2]\nKeyCoder=2\nPortName=COM9\n", "PortName in [Encoder2]"},
      {kLink + "[Encoder2]\nKeyCoder=2\nPortName=COM1\n", "PortName in [Encoder2]"},
      {kLink + "[Encoder2]\nKeyCoder=2\nPortName=COM2\n[Encoder3]\nKeyCoder=3\nPortName=COM2\n",
       "PortName in [Encoder3]"},
      {kLink + "[Encoder2]\nKeyCoder=2\nPortName=COM2\nLibrary=../x.dll\n",
       "Library in [Encoder2]"},
      {kLink + "[Encoder2]\nKeyCoder=2\nPortName=COM2\nLibrary=C:\\x.dll\n",
       "Library in [Encoder2]"},
  };
  for (const Case& c : cases) {
    const std::string error = Error(c.ini);
    // Comparing only the start ties the test to the key and section, and leaves the rest of most
    // messages free to change.
    EXPECT_TRUE(error.starts_with(c.error)) << c.ini << "\n-> " << error;
  }
  // The key is a secret: the error never shows it.
  const std::string error = Error(kLink + "AuthKey=FidCrypt0S|GVDpVnl6qYlTQXQJZxXd\n");
  // An empty text would pass here as well; the same setting in the table above proves that there
  // is an error.
  EXPECT_EQ(error.find("GVDpVnl6"), std::string::npos) << error;
}

// Rooms not listed follow the rule: the room code is the whole number, so no two
// doors share one, and a number longer than the rule's width is no room; listed ones
// win, by their number without letter case; the rule gives the PMS's number back for a
// card's room.
TEST_F(FiasOptionTest, TheRoomRuleNamesRoomsTheListDoesNot) {
  // With two digits each, 512 splits into floor 5, padded to 05, and room 12. The code is 0512 and
  // the key is B, 05 and 0512 joined: B050512. The listed 1203 gets A1299 from its own entry, not
  // B121203 from the rule.
  const TFiasOption option = Load(kLink +
                                  "RoomDigits=2\nFloorDigits=2\nBuilding=B\n[FiasRooms]\n"
                                  "1203=A,12,99\nVip1=C,1,V1\n");
  struct Case {
    std::string number;
    std::string code;  // the room code the encoder gets; empty: no room
    // Building, floor and room code joined, as Key() returns them.
    std::string key;
    // Can differ from the number asked for: 0512 comes back as 512, and VIP1 in the list's
    // spelling, Vip1.
    std::string back;  // the number a card of the room reads back as
  };
  // The last four give no room: 12 leaves no digit for the floor, 12345 exceeds the four digits of
  // the rule, 5a2 is not a number, and the last is empty.
  const Case cases[] = {{"512", "0512", "B050512", "512"},
                        {"2012", "2012", "B202012", "2012"},
                        {"1212", "1212", "B121212", "1212"},
                        {"0512", "0512", "B050512", "512"},
                        {"1203", "99", "A1299", "1203"},
                        {"VIP1", "V1", "C1V1", "Vip1"},
                        {"12", "", "", ""},
                        {"12345", "", "", ""},
                        {"5a2", "", "", ""},
                        {"", "", "", ""}};
  for (const Case& c : cases) {
    const std::optional<TFiasRoom> room = FiasRoomOf(option, c.number);
    EXPECT_EQ(room ? room->RoomCode : "", c.code) << c.number;
    EXPECT_EQ(room ? room->Key() : "", c.key) << c.number;
    // Numbers without a room have no key to read back.
    if (room)
      EXPECT_EQ(FiasRoomNumberOf(option, c.key), c.back) << c.number;
  }
  // Building C is not the rule's B and the list has no such key, so the key itself comes back
  // unchanged.
  EXPECT_EQ(FiasRoomNumberOf(option, "C0101"), "C0101");
  // Without RoomDigits there is no rule, and a number that is not listed has no room.
  EXPECT_FALSE(FiasRoomOf(Load(kLink), "1204"));
}

}  // namespace
