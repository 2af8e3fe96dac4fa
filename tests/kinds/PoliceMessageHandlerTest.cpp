/*
 * Checks that the police interface answers with the guest the fake device currently holds,
 * whatever the request says. SomeGuest and kSomeGuestXml are a matching pair of record and
 * expected XML. Some tests go through the loopback server and its log, while others call
 * GuestToXml or CurrentGuestXml directly to check the conversion and the locking. A guest that
 * cannot be converted, or a device error, leaves the client without a reply.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/InterfaceKindUnit.h"
#include "kinds/BasePoliceUnit.h"
#include "kinds/PoliceMessageHandlerUnit.h"
#include "platform/ScopedInstall.h"
#include "support/FakeKindDevices.h"
#include "support/KindServer.h"
#include "support/RunFolder.h"
#include "support/TempDir.h"

namespace {

// A missing guest still gets an answer, namely the root element with nothing inside.
const std::string kNoGuest = "<PoliceResponse></PoliceResponse>";

// DeviceData1 and DeviceData2 are filled so that the comparison with kSomeGuestXml would fail if
// either reached the XML.
TGuest SomeGuest() {
  TGuest guest;
  guest.RoomNo = "A0312";
  guest.EnterTime = "2008-5-1 14:00";
  guest.DeviceData1 = "first further field";
  guest.IdCardNo = "110101199001011234";
  guest.Name = "张三";
  guest.Nationality = "CHN";
  guest.GenderID = "1";
  guest.DeviceData2 = "second further field";
  guest.CountryCode = "156";
  guest.ProvinceCode = "11";
  guest.Address = "北京市东城区1号";
  guest.Birthday = "1990/01/01";
  return guest;
}

// Two elements have no field of their own in the record: IdCardTypeID is the constant 11, and
// SalutationID is GenderID 1 plus one, so 2. EnterTime is copied without being reformatted.
const std::string kSomeGuestXml =
    "<Guest><RoomNo>A0312</RoomNo><EnterTime>2008-5-1 14:00</EnterTime>"
    "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101199001011234</IdCardNo><Name>张三</Name>"
    "<Nationality>CHN</Nationality><GenderID>1</GenderID><SalutationID>2</SalutationID>"
    "<CountryCode>156</CountryCode><ProvinceCode>11</ProvinceCode>"
    "<Address>北京市东城区1号</Address><Birthday>1990/01/01</Birthday></Guest>";

class PoliceMessagesTest : public ::testing::Test {
 protected:
  // The server is declared last so that it is destroyed before the installation and the fake
  // device.
  RunFolder run_;
  FakePolice device_;
  TScopedInstall<TBasePolice*> installed_{Police, &device_};
  KindServer server_{kPoliceInterface};
};

TEST_F(PoliceMessagesTest, AnyRequestIsAnsweredWithTheCurrentGuestAndLogged) {
  device_.guest = SomeGuest();
  const std::string reply = "<PoliceResponse>" + kSomeGuestXml + "</PoliceResponse>";
  // The request is logged but not parsed, so empty text and text that is no XML get the same
  // answer as a proper request.
  for (const char* request : {"", "<PoliceRequest type=\"Anything\"/>", "not xml at all"}) {
    RunFolder run;
    EXPECT_EQ(server_.Ask(request), reply) << request;
    EXPECT_EQ(run.LogEntries(), (std::vector<std::string>{std::string("收到消息: \r\n") + request,
                                                          "返回结果: \r\n" + reply}));
  }
  EXPECT_TRUE(device_.LockAlwaysHeld());
  EXPECT_TRUE(server_.MemoLines().empty());
}

TEST_F(PoliceMessagesTest, WithoutGuestOrDeviceTheResponseIsEmpty) {
  EXPECT_EQ(server_.Ask("<q/>"), kNoGuest);
  EXPECT_EQ(run_.LogEntries(),
            (std::vector<std::string>{"收到消息: \r\n<q/>", "返回结果: \r\n" + kNoGuest}));
  // The device was asked and had no guest, so the empty response is its answer and not a skipped
  // call.
  EXPECT_EQ(device_.Calls(), std::vector<std::string>{"GetGuest()"});

  // The fake now has a guest, so the second empty response can come only from the null
  // installation.
  device_.guest = SomeGuest();
  TScopedInstall<TBasePolice*> none(Police, nullptr);
  EXPECT_EQ(server_.Ask("<q/>"), kNoGuest);
}

// The sum must not be limited to 32 bits: 2147483647 gives 2147483648. A negative gender is
// accepted too, so -1 gives 0.
TEST_F(PoliceMessagesTest, SalutationIsGenderPlusOne) {
  const struct {
    const char* gender;
    const char* salutation;
  } cases[] = {{"0", "1"}, {"1", "2"}, {"2", "3"}, {"-1", "0"}, {"2147483647", "2147483648"}};
  for (const auto& c : cases) {
    TGuest guest = SomeGuest();
    guest.GenderID = c.gender;
    const std::string xml = GuestToXml(guest);
    EXPECT_NE(xml.find(std::string("<GenderID>") + c.gender + "</GenderID><SalutationID>" +
                       c.salutation + "</SalutationID>"),
              std::string::npos)
        << xml;
  }
}

TEST_F(PoliceMessagesTest, GenderThatIsNoWholeNumberGivesNoReply) {
  // Even a leading blank or a decimal part makes the text invalid. GuestToXml then throws, and the
  // handler ends with just the received line in the log.
  for (const char* gender : {"", "M", "1.0", " 1"}) {
    RunFolder run;
    device_.guest = SomeGuest();
    device_.guest->GenderID = gender;
    EXPECT_THROW(GuestToXml(*device_.guest), std::invalid_argument) << gender;
    EXPECT_EQ(server_.Ask("<q/>"), std::nullopt) << gender;
    EXPECT_EQ(run.LogEntries(), std::vector<std::string>{"收到消息: \r\n<q/>"});
  }
  EXPECT_FALSE(DeviceLockHeldElsewhere());
}

TEST_F(PoliceMessagesTest, ValuesAreEscapedAndTheIdCardTypeIsFixed) {
  TGuest guest;  // every field empty, GenderID aside
  // This field cannot stay empty, because GuestToXml would throw.
  guest.GenderID = "2";
  guest.Name = "Tom & Jerry";
  // Markup inside a value must come out as text, or the response would gain a second Address
  // element.
  guest.Address = "<Address>forged</Address>";
  guest.RoomNo = "\"1'";
  EXPECT_EQ(GuestToXml(guest),
            "<Guest><RoomNo>&quot;1&apos;</RoomNo><EnterTime></EnterTime>"
            "<IdCardTypeID>11</IdCardTypeID><IdCardNo></IdCardNo><Name>Tom &amp; Jerry</Name>"
            "<Nationality></Nationality><GenderID>2</GenderID><SalutationID>3</SalutationID>"
            "<CountryCode></CountryCode><ProvinceCode></ProvinceCode>"
            "<Address>&lt;Address&gt;forged&lt;/Address&gt;</Address><Birthday></Birthday>"
            "</Guest>");
}

TEST_F(PoliceMessagesTest, DeviceErrorEndsWithoutReply) {
  device_.error = "reader offline";
  EXPECT_EQ(server_.Ask("<q/>"), std::nullopt);
  // The error comes before a response is built, so no 返回结果 entry follows.
  EXPECT_EQ(run_.LogEntries(), std::vector<std::string>{"收到消息: \r\n<q/>"});
  EXPECT_FALSE(DeviceLockHeldElsewhere());
}

TEST_F(PoliceMessagesTest, CurrentGuestXmlHoldsTheLockWhileTheRecordIsRead) {
  // Without a guest this gives no value, and the handler turns that into the empty root. With one,
  // it gives the Guest element without the PoliceResponse root.
  EXPECT_EQ(CurrentGuestXml(), std::nullopt);
  device_.guest = SomeGuest();
  EXPECT_EQ(CurrentGuestXml(), kSomeGuestXml);
  EXPECT_TRUE(device_.LockAlwaysHeld());
  // The lock is held while the device is read and must be free again once the call has returned.
  EXPECT_FALSE(DeviceLockHeldElsewhere());
}

class BrokenConnection : public TConnection {
 public:
  void Write(std::string_view) override { throw std::runtime_error("Connection reset by peer"); }
};

TEST_F(PoliceMessagesTest, FailedReplyWriteIsDroppedSilently) {
  BrokenConnection connection;
  TPoliceMessageHandler handler(nullptr);
  EXPECT_NO_THROW(handler.HandleRequest(connection, "<q/>"));
  // The request and the result make two entries, which leaves none for the failed write.
  EXPECT_EQ(run_.LogEntries().size(), 2u);
}

}  // namespace
