// The driver against a stand-in library that records how it was called.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoder/UiHooks.h"
#include "encoder/WrenDoorlockUnit.h"
#include "platform/ScopedInstall.h"
#include "platform/TextEncoding.h"
#include "support/RunFolder.h"

namespace {

// The stand-in library: every call is recorded as "name arg|arg|..." with the bytes
// received and "(null)" for a null pointer; each function returns its set status.
class FakeLibrary final : public TWrenLibrary {
 public:
  std::vector<std::string> calls;
  std::int32_t opencommStatus = 0;
  std::int32_t closecommStatus = 0;
  std::int32_t makecardStatus = 0;
  std::int32_t readcardStatus = 0;
  std::int32_t deletecardStatus = 0;
  // What readcard copies into the buffer (zero bytes included), at most 70 bytes.
  std::string cardData;
  bool bufferWasBlank = false;

  // Assigns a new object to this one: calls, statuses and card data return to their defaults,
  // while the device keeps working with the same library object.
  void Reset() { *this = FakeLibrary(); }

  std::int32_t opencomm(std::int32_t port) override {
    calls.push_back("opencomm " + std::to_string(port));
    return opencommStatus;
  }
  std::int32_t closecomm() override {
    calls.push_back("closecomm");
    return closecommStatus;
  }
  std::int32_t makecard(const char* flag, const char* cardNo, const char* room, const char* start,
                        const char* end, const char* field, const char* hotel) override {
    calls.push_back("makecard " + Text(flag) + "|" + Text(cardNo) + "|" + Text(room) + "|" +
                    Text(start) + "|" + Text(end) + "|" + Text(field) + "|" + Text(hotel));
    return makecardStatus;
  }
  std::int32_t readcard(char* buffer, const char* hotel) override {
    calls.push_back("readcard " + Text(hotel));
    // This must come before the copy, which overwrites the start of the buffer.
    bufferWasBlank =
        std::all_of(buffer, buffer + WrenReadcardBufferSize, [](char c) { return c == ' '; });
    // No terminating zero is added: a test that wants one puts it into cardData, and otherwise the
    // caller's spaces follow the data.
    std::memcpy(buffer, cardData.data(), std::min(cardData.size(), WrenReadcardBufferSize));
    return readcardStatus;
  }
  std::int32_t deletecard(const char* hotel) override {
    calls.push_back("deletecard " + Text(hotel));
    return deletecardStatus;
  }

 private:
  // A std::string can't be built from a null pointer, so null gets a text of its own. An empty
  // string stays empty, which leaves "deletecard " with its trailing space.
  static std::string Text(const char* text) { return text == nullptr ? "(null)" : text; }
};

using Calls = std::vector<std::string>;
using Lines = std::vector<std::string>;

class WrenDoorlockTest : public ::testing::Test {
 protected:
  // Issues a card for room 01 from 2008-05-01 14:30:59 to 2008-05-03 12:00:00.
  bool Issue(TWrenDoorlock& device, std::int64_t& cardNo, const std::string& room = "01") {
    // The same value serves as date and as time. The 59 seconds are there to show that they are
    // cut off, not rounded: makecard gets 200805011430.
    const DateTime start = *MakeDateTime(2008, 5, 1, 14, 30, 59);
    const DateTime end = *MakeDateTime(2008, 5, 3, 12, 0, 0);
    return device.WriteCard("R1", "1", "2", room, "Test", start, start, end, end, false, cardNo);
  }

  // Loads the settings file into a new TOption, so the answer is what was saved and not what the
  // running program holds in memory.
  static std::int64_t StoredCardNo(const RunFolder& run) {
    TOption stored(run.IniPath());
    stored.Load();
    return stored.CurrentCardNo;
  }

  // Declared before device_, which is built on it: members are constructed in this order and
  // destroyed in reverse.
  FakeLibrary library_;
  TWrenDoorlock device_{library_};
};

// The counter starts at 1, so the first card gets 1 + 1 = 2, sent as 00002. The number is saved
// and handed out even when makecard returns -7, so a failed write uses it up.
TEST_F(WrenDoorlockTest, FirstIssueErasesThenWritesCardTwoAndKeepsTheNumberEvenWhenItFails) {
  const struct {
    std::int32_t status;
    bool result;
    const char* line;
  } cases[] = {{0, true, "写卡成功, CardNo=2"}, {-7, false, "写卡失败, r=-7"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    library_.Reset();
    library_.makecardStatus = c.status;
    // A new run folder for each case brings the counter back to 1 and the log back to empty.
    RunFolder run;
    std::int64_t cardNo = 0;
    EXPECT_EQ(Issue(device_, cardNo), c.result);
    EXPECT_EQ(cardNo, 2);
    EXPECT_EQ(library_.calls, (Calls{"deletecard (null)",
                                     "makecard 0|00002|01|200805011430|200805031200|00|(null)"}));
    EXPECT_EQ(StoredCardNo(run), 2);
    EXPECT_EQ(run.LogEntries(), (Lines{"注销成功", c.line}));
  }
}

TEST_F(WrenDoorlockTest, MakecardTakesTheDateFromOneArgumentAndTheTimeFromTheOther) {
  RunFolder run("[DoorlockOption]\r\nLLock=1\r\nHotelID=酒店A\r\n");
  // The unused half of each argument is set to something that would show. The start is 2008-05-01
  // from startDate with 08:05 from startTime, giving 200805010805; the year 1999 and the 23:59
  // must not appear.
  const DateTime startDate = *MakeDateTime(2008, 5, 1, 23, 59, 59);
  const DateTime startTime = *MakeDateTime(1999, 12, 31, 8, 5, 30);
  const DateTime endDate = *MakeDateTime(2008, 5, 3, 0, 0, 0);
  const DateTime endTime = *MakeDateTime(2008, 5, 3, 12, 0, 59);
  std::int64_t cardNo = 0;
  ASSERT_TRUE(device_.WriteCard("R1", "3", "4", "一楼01", "张三", startDate, startTime, endDate,
                                endTime, true, cardNo));
  // The settings hold UTF-8, but the library gets the hotel identity and the room as GBK bytes.
  const std::string hotel = Utf8ToGbk("酒店A");
  EXPECT_EQ(library_.calls,
            (Calls{"deletecard " + hotel, "makecard 1|00002|" + Utf8ToGbk("一楼01") +
                                              "|200805010805|200805031200|00|" + hotel}));
}

// The next number is the stored one plus 1, modulo 1048574 (FFFFD + 1), written as five
// hexadecimal digits. 254 gives 255 or 000FF, and 1048573 gives 0. From -5 comes -4, which must
// wrap to 1048570 or FFFFA; the % operator alone would leave it negative.
TEST_F(WrenDoorlockTest, CardNumbersWrapAfterFFFFD) {
  const struct {
    const char* stored;
    const char* written;
    std::int64_t next;
  } cases[] = {{"254", "000FF", 255},
               {"1048572", "FFFFD", 1048573},
               {"1048573", "00000", 0},
               {"-5", "FFFFA", 1048570}};  // a hand-edited negative counter
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    library_.Reset();
    RunFolder run((std::string("[DoorlockOption]\r\nCurrentCardNo=") + c.stored).c_str());
    std::int64_t cardNo = 0;
    ASSERT_TRUE(Issue(device_, cardNo));
    EXPECT_EQ(cardNo, c.next);
    EXPECT_EQ(library_.calls.back(),
              std::string("makecard 0|") + c.written + "|01|200805011430|200805031200|00|(null)");
    EXPECT_EQ(StoredCardNo(run), c.next);
    EXPECT_EQ(run.LogEntries().back(), "写卡成功, CardNo=" + std::to_string(c.next));
  }
}

// The order is erase, save the counter, then makecard. When saving fails, the card is already
// erased but nothing is written to it, and both the caller's number and the counter in memory stay
// as they were.
TEST_F(WrenDoorlockTest, CounterThatCannotBeSavedFailsTheWriteBeforeMakecard) {
  RunFolder run;
  const std::filesystem::path unwritable = run.Path() / "no such folder" / "Option.ini";
  // The folder doesn't exist, so the settings file can't be created there. Only the name in memory
  // changes; the run folder and its log go on working.
  run.Opt().FileName = unwritable;
  std::int64_t cardNo = 77;
  EXPECT_FALSE(Issue(device_, cardNo));
  EXPECT_EQ(cardNo, 77);
  EXPECT_EQ(run.Opt().CurrentCardNo, 1) << "a number not saved is not handed out";
  EXPECT_EQ(library_.calls, (Calls{"deletecard (null)"}));
  const Lines log = run.LogEntries();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "注销成功");
  // Only the beginning is compared, because the system's own words for the error follow.
  EXPECT_TRUE(log[1].starts_with("写卡失败, Cannot write the settings file \"" +
                                 unwritable.string() + "\": "))
      << log[1];
}

// The result of the erase doesn't decide whether the card is written: both calls are made, and
// WriteCard reports what makecard returned.
TEST_F(WrenDoorlockTest, FailedEraseIsLoggedAndTheWriteGoesOn) {
  RunFolder run;
  library_.deletecardStatus = -3;
  std::int64_t cardNo = 0;
  EXPECT_TRUE(Issue(device_, cardNo));
  EXPECT_EQ(library_.calls.size(), 2u);
  EXPECT_EQ(run.LogEntries(), (Lines{"注销失败, r=-3", "写卡成功, CardNo=2"}));
}

// The number is at indexes 2 to 6 of the buffer: "xx0001F" gives 0001F, which is 31. It may be
// shorter when a zero byte ends the text, as 0A2 gives 162, and upper and lower case count alike.
TEST_F(WrenDoorlockTest, ReadCardTakesCharactersThreeToSevenAsHexadecimal) {
  const std::string spaces63(63, ' ');
  // 7 + 63 = 70 characters fill the buffer and leave no room for a terminating zero, so its text
  // has to be bounded by the buffer's size.
  const std::string full70 = "AB0000F" + std::string(63, 'Z');
  const struct {
    std::string data;  // what the library puts into the buffer
    std::int64_t cardNo;
    std::string buff;  // the buffer's text as logged (UTF-8)
  } cases[] = {
      {"xx0001F", 31, "xx0001F" + spaces63},
      {std::string("xx0A2\0yyyyy", 11), 162, "xx0A2"},
      {std::string("00fffFd\0", 8), 1048573, "00fffFd"},
      {full70, 15, full70},
      {std::string("xx0001F\xD6\xD0\0", 10), 31, "xx0001F中"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buff);
    library_.Reset();
    library_.cardData = c.data;
    RunFolder run("[DoorlockOption]\r\nHotelID=H1\r\n");
    // No case expects -1, so a number that was never set would be noticed.
    std::int64_t cardNo = -1;
    EXPECT_TRUE(device_.ReadCard(cardNo));
    EXPECT_EQ(cardNo, c.cardNo);
    // The device must fill the buffer with spaces before the call, because bytes the library
    // doesn't write end up in the logged text.
    EXPECT_TRUE(library_.bufferWasBlank);
    EXPECT_EQ(library_.calls, (Calls{"readcard H1"}));
    EXPECT_EQ(run.LogEntries(),
              (Lines{"buff=" + c.buff, "读卡成功, CardNo=" + std::to_string(c.cardNo)}));
  }
}

// All the characters taken must be hexadecimal digits. The space in "xx 0001" isn't skipped, "ab"
// has nothing at the third place, and "abc-" isn't accepted for its leading c. The buffer is
// logged before the number is parsed, so that line is there although the exception ends the call.
TEST_F(WrenDoorlockTest, ReadCardWithoutAHexadecimalNumberRaisesAndLogsOnlyTheBuffer) {
  const struct {
    std::string data;
    std::string buff;
  } cases[] = {
      {"", std::string(70, ' ')},  // success reported, buffer left as spaces
      {"xx00G1F", "xx00G1F" + std::string(63, ' ')},
      {"xx 0001", "xx 0001" + std::string(63, ' ')},
      {std::string("ab\0", 3), "ab"},
      {std::string("abc-\0", 5), "abc-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buff);
    library_.Reset();
    library_.cardData = c.data;
    RunFolder run;
    std::int64_t cardNo = 77;
    EXPECT_THROW(device_.ReadCard(cardNo), std::invalid_argument);
    EXPECT_EQ(cardNo, 77);
    EXPECT_EQ(run.LogEntries(), (Lines{"buff=" + c.buff}));
  }
}

// With a status other than 0 the buffer isn't looked at: the valid number in it is neither
// returned nor logged.
TEST_F(WrenDoorlockTest, FailedReadLeavesTheCardNumberAlone) {
  RunFolder run;
  library_.readcardStatus = -4;
  library_.cardData = "xx0001F";
  std::int64_t cardNo = 77;
  EXPECT_FALSE(device_.ReadCard(cardNo));
  EXPECT_EQ(cardNo, 77);
  EXPECT_EQ(library_.calls, (Calls{"readcard (null)"}));
  EXPECT_EQ(run.LogEntries(), (Lines{"读卡失败, r=-4"}));
}

// The library counts ports from 0, so COM1 is sent as 0 and COM8 as 7. COM9 is sent as -1 and the
// call is still made; it is the library's status that makes it fail. Success logs the port's name,
// failure the status.
TEST_F(WrenDoorlockTest, PortOperationsPassTheIndexAndLogThePortOrTheStatus) {
  const struct {
    const char* portName;
    std::int32_t status;
    const char* call;
    bool result;
    const char* line;
  } opens[] = {{"COM1", 0, "opencomm 0", true, "串口打开成功COM1"},
               {"COM8", 0, "opencomm 7", true, "串口打开成功COM8"},
               {"COM9", -1, "opencomm -1", false, "串口打开失败 r=-1"},
               {"COM2", -5, "opencomm 1", false, "串口打开失败 r=-5"}};
  for (const auto& c : opens) {
    SCOPED_TRACE(c.portName);
    library_.Reset();
    library_.opencommStatus = c.status;
    RunFolder run((std::string("[DoorlockOption]\r\nPortName=") + c.portName).c_str());
    EXPECT_EQ(device_.OpenPort(), c.result);
    EXPECT_EQ(library_.calls, (Calls{c.call}));
    EXPECT_EQ(run.LogEntries(), (Lines{c.line}));
  }

  // closecomm takes no port, so the name in the success line comes from the settings.
  const struct {
    std::int32_t status;
    bool result;
    const char* line;
  } closes[] = {{0, true, "串口关闭成功COM3"}, {-2, false, "串口关闭失败 r=-2"}};
  for (const auto& c : closes) {
    SCOPED_TRACE(c.line);
    library_.Reset();
    library_.closecommStatus = c.status;
    RunFolder run("[DoorlockOption]\r\nPortName=COM3\r\n");
    EXPECT_EQ(device_.ClosePort(), c.result);
    EXPECT_EQ(library_.calls, (Calls{"closecomm"}));
    EXPECT_EQ(run.LogEntries(), (Lines{c.line}));
  }
}

// The first identity comes from the file and the second is set in memory between the calls. Each
// erase has to read the settings anew; an identity kept from the first call would send H1 twice.
TEST_F(WrenDoorlockTest, EraseCardUsesTheHotelIdentityOfTheMoment) {
  RunFolder run("[DoorlockOption]\r\nHotelID=H1\r\n");
  EXPECT_TRUE(device_.EraseCard());
  run.Opt().HotelID = "酒店";
  library_.deletecardStatus = -5;
  EXPECT_FALSE(device_.EraseCard());
  EXPECT_EQ(library_.calls, (Calls{"deletecard H1", "deletecard " + Utf8ToGbk("酒店")}));
  EXPECT_EQ(run.LogEntries(), (Lines{"注销成功", "注销失败, r=-5"}));
}

// Counts the requests for the dialog instead of showing one.
class CountingHooks : public TUiHooks {
 public:
  void ShowDoorlockOptionDialog() override { ++shown; }
  int shown = 0;
};

TEST_F(WrenDoorlockTest, BeepAndOptionDialogNeverCallTheLibrary) {
  RunFolder run;
  device_.Beep();
  device_.ShowOptionDialog();  // no hooks installed: nothing happens
  CountingHooks hooks;
  {
    // The hooks object is declared outside this block, so it outlives its installation.
    TScopedInstall<TUiHooks*> installed(UiHooks, &hooks);
    device_.ShowOptionDialog();
  }
  // The one request made while the hooks were installed.
  EXPECT_EQ(hooks.shown, 1);
  EXPECT_TRUE(library_.calls.empty());
  EXPECT_TRUE(run.LogEntries().empty());
}

}  // namespace
