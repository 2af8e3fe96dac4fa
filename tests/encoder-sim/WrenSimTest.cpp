// The simulated encoder library, copied into a temporary run folder and loaded from
// there into this process, on its own and under the driver. (The program runs it in
// the encoder host: tests/device/EncoderHostClientTest.cpp.)
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoder/WrenDll.h"
#include "encoder/WrenDoorlockUnit.h"
#include "platform/IniFile.h"
#include "platform/SharedLibrary.h"
#include "platform/TextEncoding.h"
#include "support/BuildFiles.h"
#include "support/RunFolder.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Results of the five library functions; 0 is success. kNoCard and kBlankCard differ: the first
// means that no card lies on the encoder (NoCard=1 in the settings), the second that a card is
// there but holds no data.
constexpr std::int32_t kBadPort = -1, kPortNotOpen = -2, kNoCard = -3, kBlankCard = -4,
                       kOtherHotel = -5, kBadArgument = -6;

// The library loaded into this process: its five functions as they are, and as the
// driver's binding.
class InProcessLibrary final : public TWrenLibrary {
 public:
  // The five functions are looked up once, here; the overrides below only pass their arguments on,
  // null pointers included.
  explicit InProcessLibrary(const fs::path& path)
      : library_(path),
        opencomm_(library_.Function<TWrenOpencomm>("opencomm")),
        closecomm_(library_.Function<TWrenClosecomm>("closecomm")),
        makecard_(library_.Function<TWrenMakecard>("makecard")),
        readcard_(library_.Function<TWrenReadcard>("readcard")),
        deletecard_(library_.Function<TWrenDeletecard>("deletecard")) {}

  std::int32_t opencomm(std::int32_t port) override { return opencomm_(port); }
  std::int32_t closecomm() override { return closecomm_(); }
  std::int32_t makecard(const char* flag, const char* cardNo, const char* room, const char* start,
                        const char* end, const char* field, const char* hotel) override {
    return makecard_(flag, cardNo, room, start, end, field, hotel);
  }
  std::int32_t readcard(char* buffer, const char* hotel) override {
    return readcard_(buffer, hotel);
  }
  std::int32_t deletecard(const char* hotel) override { return deletecard_(hotel); }

 private:
  // Declared before the function pointers because members are initialised in declaration order,
  // and each lookup needs the loaded library.
  SharedLibrary library_;
  TWrenOpencomm opencomm_;
  TWrenClosecomm closecomm_;
  TWrenMakecard makecard_;
  TWrenReadcard readcard_;
  TWrenDeletecard deletecard_;
};

// Gives each test its own run folder, library copy and driver, so that no card, setting or journal
// carries over from one test to the next. Tests reach the library through device_, which adds the
// driver's log lines and card numbers, or through Lib(), which does neither.
class WrenSimTest : public ::testing::Test {
 protected:
  WrenSimTest() : run_("[DoorlockOption]\r\nHotelID=酒店A\r\n") {
    // The copy must exist before it is loaded. The simulator's settings and journals are then
    // looked for beside it, in the run folder.
    fs::copy_file(BuildFiles::kWrenDll, run_.Path() / TWrenLibrary::FileName);
    dll_ = std::make_unique<InProcessLibrary>(run_.Path() / TWrenLibrary::FileName);
    device_ = std::make_unique<TWrenDoorlock>(*dll_);
  }

  TWrenLibrary& Lib() const { return *dll_; }

  // Replaces WrenSim.ini; `utf8` is stored in GBK.
  void SetSimIni(const std::string& utf8) {
    // The whole file is replaced, so a card stored in it goes too: SetSimIni("") leaves a blank
    // card and no settings.
    WriteBytes(run_.Path() / "WrenSim.ini", Utf8ToGbk(utf8));
  }
  // A key of WrenSim.ini, or of the settings file `ini` of another port.
  std::string SimValue(std::string_view key, std::string_view ini = "WrenSim.ini") const {
    // The default is an empty text, so a missing file or key reads the same as an empty value. The
    // file is opened anew at each call and shows what the library last stored.
    return IniFile(run_.Path() / ini).ReadString("Encoder", key, "");
  }
  // WrenSim.log's lines, or those of the journal `log` of another port, in UTF-8.
  Lines Journal(std::string_view log = "WrenSim.log") const {
    const std::string text = GbkToUtf8(ReadBytes(run_.Path() / log));
    Lines lines;
    std::size_t start = 0;
    // Each pass takes the text up to the next line feed and goes on just behind it. Text after the
    // last line feed is not added to the result.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    // After a complete last line, start equals the size of the text. Tests that take back() of the
    // result need at least one journalled call before.
    EXPECT_EQ(start, text.size()) << "the journal ends in half a line";
    return lines;
  }

  // Issues a card through the driver, which picks the number and erases the card before it writes.
  // cardNo may change even when this returns false.
  bool Issue(std::int64_t& cardNo) {
    // The 59 seconds show that the card's time is cut to the minute, not rounded: it holds
    // 200805011430.
    const DateTime start = *MakeDateTime(2008, 5, 1, 14, 30, 59);
    const DateTime end = *MakeDateTime(2008, 5, 3, 12, 0, 0);
    return device_->WriteCard("R1", "1", "2", "01", "Test", start, start, end, end, false, cardNo);
  }

  // Calls makecard directly, with no deletecard before it, so makecard itself meets whatever card
  // is there. cardNo must be five hexadecimal digits.
  std::int32_t Makecard(const char* hotel, const char* cardNo = "00002", const char* room = "01") {
    return Lib().makecard("0", cardNo, room, "200805011430", "200805031200", "00", hotel);
  }

  RunFolder run_;
  std::unique_ptr<InProcessLibrary> dll_;
  std::unique_ptr<TWrenDoorlock> device_;
};

TEST_F(WrenSimTest, CardWrittenReadsBackWithTheSameNumberUntilErased) {
  ASSERT_TRUE(device_->OpenPort());
  std::int64_t written = 0;
  ASSERT_TRUE(Issue(written));
  // The first number issued in a fresh run folder is 2.
  EXPECT_EQ(written, 2);
  // field, card number, flag, start, end, room code
  EXPECT_EQ(SimValue("Card"),
            "00"
            "00002"
            "0"
            "200805011430"
            "200805031200"
            "01");
  EXPECT_EQ(SimValue("CardHotel"), "酒店A");

  std::int64_t read = -1;
  ASSERT_TRUE(device_->ReadCard(read));
  EXPECT_EQ(read, written);
  ASSERT_TRUE(device_->EraseCard());
  EXPECT_EQ(SimValue("Card"), "");
  // An erased card is still a card, so this read fails as blank, with -4.
  EXPECT_FALSE(device_->ReadCard(read));
  EXPECT_TRUE(device_->ClosePort());

  // The first 注销成功 belongs to WriteCard, which erases before it writes; the second to EraseCard.
  // The buff line is the card data in full: 00, 00002, 0, the two times and 01, 34 characters.
  EXPECT_EQ(run_.LogEntries(),
            (Lines{"串口打开成功COM1", "注销成功", "写卡成功, CardNo=2",
                   "buff=0000002020080501143020080503120001", "读卡成功, CardNo=2", "注销成功",
                   "读卡失败, r=-4", "串口关闭成功COM1"}));
  // opencomm counts ports from 0, so COM1 is journalled as 0.
  EXPECT_EQ(Journal(), (Lines{"opencomm 0 -> 0", "deletecard 酒店A -> 0",
                              "makecard 0|00002|01|200805011430|200805031200|00|酒店A -> 0",
                              "readcard 酒店A -> 0", "deletecard 酒店A -> 0",
                              "readcard 酒店A -> -4", "closecomm -> 0"}));
  // The journal holds the hotel identity as the GBK bytes received.
  EXPECT_NE(ReadBytes(run_.Path() / "WrenSim.log").find(Utf8ToGbk("酒店A")), std::string::npos);
}

TEST_F(WrenSimTest, EachPortHasAnEncoderOfItsOwn) {
  // Through the driver on COM2: the card and every call in COM2's files.
  run_.Opt().PortName = "COM2";
  // The port name is taken from the options when the port is opened, so it has to be set before
  // this call.
  ASSERT_TRUE(device_->OpenPort());
  std::int64_t written = 0;
  ASSERT_TRUE(Issue(written));
  std::int64_t read = -1;
  ASSERT_TRUE(device_->ReadCard(read));
  EXPECT_EQ(read, written);
  EXPECT_TRUE(device_->ClosePort());
  const std::string card = "00" + std::string("00002") + "0" + "200805011430200805031200" + "01";
  EXPECT_EQ(SimValue("Card", "WrenSim-COM2.ini"), card);
  EXPECT_EQ(SimValue("CardHotel", "WrenSim-COM2.ini"), "酒店A");
  EXPECT_EQ(Journal("WrenSim-COM2.log"),
            (Lines{"opencomm 1 -> 0", "deletecard 酒店A -> 0",
                   "makecard 0|00002|01|200805011430|200805031200|00|酒店A -> 0",
                   "readcard 酒店A -> 0", "closecomm -> 0"}));
  EXPECT_FALSE(fs::exists(run_.Path() / "WrenSim.ini"));
  EXPECT_FALSE(fs::exists(run_.Path() / "WrenSim.log"));

  // Closed again: COM1's files, as before any opencomm.
  std::array<char, 70> buffer{};
  const std::string hotel = Utf8ToGbk("酒店A");
  EXPECT_EQ(Lib().readcard(buffer.data(), hotel.c_str()), kPortNotOpen);
  EXPECT_EQ(Journal(), (Lines{"readcard 酒店A -> -2"}));

  // COM1 has a blank card of its own, in WrenSim.ini; COM2's card stays as it was.
  ASSERT_EQ(Lib().opencomm(0), 0);
  EXPECT_EQ(Lib().readcard(buffer.data(), hotel.c_str()), kBlankCard);
  ASSERT_EQ(Makecard("H", "00003"), 0);
  // Characters 0 and 1 of the card data are the field, the next five the card number.
  EXPECT_EQ(SimValue("Card").substr(2, 5), "00003");
  EXPECT_EQ(SimValue("Card", "WrenSim-COM2.ini"), card);
  EXPECT_EQ(Journal().back(), "makecard 0|00003|01|200805011430|200805031200|00|H -> 0");

  // An opencomm of another port while one is open moves to that port's encoder; its
  // settings are read from its own file, also when they make it fail.
  WriteBytes(run_.Path() / "WrenSim-COM8.ini", "[Encoder]\r\nStatus.opencomm=-15\r\n");
  // Port 7 is COM8. Its failure goes to COM8's journal, and COM1 stays the open port, as the next
  // read shows.
  EXPECT_EQ(Lib().opencomm(7), -15);
  EXPECT_EQ(Lib().readcard(buffer.data(), "H"), 0);  // still COM1's card
  EXPECT_EQ(Lib().opencomm(1), 0);
  EXPECT_EQ(Lib().readcard(buffer.data(), "H"), kOtherHotel);  // COM2's card, 酒店A's
  EXPECT_EQ(Lib().opencomm(8), kBadPort);                      // journalled with COM2's
  EXPECT_EQ(Lib().closecomm(), 0);
  EXPECT_EQ(Journal("WrenSim-COM8.log"), (Lines{"opencomm 7 -> -15"}));
  const Lines com2 = Journal("WrenSim-COM2.log");
  // Five calls from the driver's round and four since. This must hold before begin() + 5 is used
  // below.
  ASSERT_EQ(com2.size(), 9u);
  EXPECT_EQ(Lines(com2.begin() + 5, com2.end()),
            (Lines{"opencomm 1 -> 0", "readcard H -> -5", "opencomm 8 -> -1", "closecomm -> 0"}));
  // Moving from COM1 to COM2 leaves no closecomm line here: the change appears only as an opencomm
  // in COM2's journal.
  EXPECT_EQ(Journal(),
            (Lines{"readcard 酒店A -> -2", "opencomm 0 -> 0", "readcard 酒店A -> -4",
                   "makecard 0|00003|01|200805011430|200805031200|00|H -> 0", "readcard H -> 0"}));
}

TEST_F(WrenSimTest, StatusSetInTheIniIsReturnedAtOnceAndLogged) {
  SetSimIni("[Encoder]\r\nStatus.makecard=-9\r\nStatus.opencomm=-15\r\n");
  EXPECT_FALSE(device_->OpenPort());
  // This call bypasses the driver, so the log expected below has one line for a failed opening,
  // not two.
  EXPECT_EQ(Lib().opencomm(0), -15);
  SetSimIni("[Encoder]\r\nStatus.makecard=-9\r\n");  // read again at the next call
  ASSERT_TRUE(device_->OpenPort());

  std::int64_t cardNo = 0;
  EXPECT_FALSE(Issue(cardNo));
  // The number was handed out before makecard failed, and the caller gets it all the same.
  EXPECT_EQ(cardNo, 2);
  // The set status is returned before anything is stored; the card stays blank after the erase
  // that WriteCard did first.
  EXPECT_EQ(SimValue("Card"), "");
  EXPECT_EQ(run_.LogEntries(),
            (Lines{"串口打开失败 r=-15", "串口打开成功COM1", "注销成功", "写卡失败, r=-9"}));
  EXPECT_EQ(Journal().back(), "makecard 0|00002|01|200805011430|200805031200|00|酒店A -> -9");
}

TEST_F(WrenSimTest, CardDataThatIsNotANumberRaisesFromReadCard) {
  // CardHotel has to match the fixture's HotelID, or the read would end with kOtherHotel before
  // the data is looked at. The number's place holds ZZZZZ, which are no hexadecimal digits.
  SetSimIni("[Encoder]\r\nCard=xxZZZZZ\r\nCardHotel=酒店A\r\n");
  ASSERT_TRUE(device_->OpenPort());
  std::int64_t cardNo = 77;
  EXPECT_THROW(device_->ReadCard(cardNo), std::invalid_argument);
  EXPECT_EQ(cardNo, 77);
  // The data is logged before it is converted, so the log shows what could not be read.
  EXPECT_EQ(run_.LogEntries().back(), "buff=xxZZZZZ");
}

TEST_F(WrenSimTest, PortMustBeOpenForCardOperations) {
  std::array<char, 70> buffer{};
  EXPECT_EQ(Lib().closecomm(), kPortNotOpen);
  EXPECT_EQ(Makecard("H"), kPortNotOpen);
  EXPECT_EQ(Lib().readcard(buffer.data(), "H"), kPortNotOpen);
  EXPECT_EQ(Lib().deletecard("H"), kPortNotOpen);
  // Ports run from 0 to 7. A refused opencomm opens nothing, as the deletecard after it shows.
  EXPECT_EQ(Lib().opencomm(8), kBadPort);
  EXPECT_EQ(Lib().opencomm(-1), kBadPort);
  EXPECT_EQ(Lib().deletecard("H"), kPortNotOpen);
  EXPECT_EQ(Lib().opencomm(7), 0);
  EXPECT_EQ(Lib().deletecard("H"), 0);  // a blank card erases fine
  EXPECT_EQ(Lib().closecomm(), 0);
  EXPECT_EQ(Lib().deletecard("H"), kPortNotOpen);
}

TEST_F(WrenSimTest, CardOperationsFailWithoutACardOrOnAnotherHotelsCard) {
  std::array<char, 70> buffer{};
  ASSERT_EQ(Lib().opencomm(0), 0);
  EXPECT_EQ(Lib().readcard(buffer.data(), "H"), kBlankCard);

  SetSimIni("[Encoder]\r\nNoCard=1\r\n");
  EXPECT_EQ(Makecard("H"), kNoCard);
  EXPECT_EQ(Lib().readcard(buffer.data(), "H"), kNoCard);
  EXPECT_EQ(Lib().deletecard("H"), kNoCard);

  // Takes NoCard away again; the port stays open, since only the settings file changed.
  SetSimIni("");
  ASSERT_EQ(Makecard("H"), 0);
  EXPECT_EQ(Lib().readcard(buffer.data(), "G"), kOtherHotel);
  // A null identity is compared like any other and does not match H; it is not refused as a bad
  // argument.
  EXPECT_EQ(Lib().readcard(buffer.data(), nullptr), kOtherHotel);
  EXPECT_EQ(Lib().deletecard("G"), kOtherHotel);
  // The refusal leaves H's card in place, which the next write relies on.
  EXPECT_EQ(Makecard("G", "00003"), kOtherHotel);
  EXPECT_EQ(Makecard("H", "00004"), 0);  // the same hotel may write over its card
  EXPECT_EQ(SimValue("Card").substr(2, 5), "00004");

  // Blanks around the identity are part of it.
  ASSERT_EQ(Lib().deletecard("H"), 0);
  ASSERT_EQ(Makecard(" H "), 0);
  // Would return 0 if the identity were trimmed when it is stored or compared.
  EXPECT_EQ(Lib().readcard(buffer.data(), "H"), kOtherHotel);
  EXPECT_EQ(Lib().readcard(buffer.data(), " H "), 0);
}

TEST_F(WrenSimTest, MalformedMakecardArgumentsAreRefusedAndJournalled) {
  ASSERT_EQ(Lib().opencomm(0), 0);
  // The parts before the room code take 2 + 5 + 1 + 12 + 12 = 32 of the card's 70 characters. That
  // leaves 38, so 39 is one too many.
  const std::string longRoom(39, '1');
  const std::string longHotel(5000, 'h');
  // Each row but the one of nulls spoils a single argument, so that no other check can cause the
  // refusal. A null journal means that only the status is compared.
  const struct {
    const char* flag;
    const char* cardNo;
    const char* room;
    const char* start;
    const char* end;
    const char* field;
    const char* hotel;
    const char* journal;
  } cases[] = {
      {"2", "00002", "01", "200805011430", "200805031200", "00", "H",
       "makecard 2|00002|01|200805011430|200805031200|00|H -> -6"},
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
       "makecard (null)|(null)|(null)|(null)|(null)|(null)|(null) -> -6"},
      {"0", "0000a", "01", "200805011430", "200805031200", "00", "H", nullptr},
      {"0", "0002", "01", "200805011430", "200805031200", "00", "H", nullptr},
      {"0", "000002", "01", "200805011430", "200805031200", "00", "H", nullptr},
      {"0", "0000G", "01", "200805011430", "200805031200", "00", "H", nullptr},
      {"0", "00002", "01", "20080501143", "200805031200", "00", "H", nullptr},
      {"0", "00002", "01", "200805011430", "2008050312000", "00", "H", nullptr},
      {"0", "00002", "01", "2008050114:0", "200805031200", "00", "H", nullptr},
      {"0", "00002", "01", "200805011430", "200805031200", "01", "H", nullptr},
      {"0", "00002", "01", "200805011430", "200805031200", nullptr, "H", nullptr},
      {"0", "00002", longRoom.c_str(), "200805011430", "200805031200", "00", "H", nullptr},
      {"0", "00002", "01", "200805011430", "200805031200", "00", "H\r\nCard=x",
       "makecard 0|00002|01|200805011430|200805031200|00|H\\x0D\\x0ACard=x -> -6"},
      {"0", "00002", "01", "200805011430", "200805031200", "00", longHotel.c_str(), nullptr},
  };
  for (const auto& c : cases) {
    // The journal holds the opencomm line and one line for each row done, so the trace is the
    // number of the row, counted from 1.
    SCOPED_TRACE(Journal().size());
    EXPECT_EQ(Lib().makecard(c.flag, c.cardNo, c.room, c.start, c.end, c.field, c.hotel),
              kBadArgument);
    if (c.journal != nullptr) {
      EXPECT_EQ(Journal().back(), c.journal);
    }
  }
  EXPECT_EQ(SimValue("Card"), "");
  // The last row's identity of 5000 characters is journalled as its first 1024 and three dots.
  // Control characters are written as \x0D and \x0A, which keeps each call on one line.
  EXPECT_EQ(Journal().back(), "makecard 0|00002|01|200805011430|200805031200|00|" +
                                  std::string(1024, 'h') + "... -> -6");

  // The longest room code fits the card exactly.
  const std::string room38(38, '9');
  // FFFFD is accepted where 0000a was refused: hexadecimal digits must be capitals.
  ASSERT_EQ(Makecard("H", "FFFFD", room38.c_str()), 0);
  EXPECT_EQ(SimValue("Card").size(), 70u);
}

TEST_F(WrenSimTest, ReadcardNeverWritesPastSeventyBytes) {
  ASSERT_EQ(Lib().opencomm(0), 0);
  // Shorter data gets a closing zero byte; data of 70 characters fills the buffer with none;
  // longer data is cut to 70.
  const struct {
    std::string card;
    std::string expected;  // the buffer's first 71 bytes afterwards
  } cases[] = {
      {"0000002", std::string("0000002\0", 8) + std::string(63, '#')},
      {std::string(70, 'C'), std::string(70, 'C') + "#"},
      {std::string(80, 'D'), std::string(70, 'D') + "#"},
  };
  for (const auto& c : cases) {
    SetSimIni("[Encoder]\r\nCard=" + c.card + "\r\nCardHotel=H\r\n");
    // Ten bytes longer than readcard may fill, so that a write too far lands inside the array and
    // shows as a missing '#'.
    std::array<char, 80> buffer;
    buffer.fill('#');
    ASSERT_EQ(Lib().readcard(buffer.data(), "H"), 0);
    // The length is given because the buffer need not hold a zero byte, and must keep the one it
    // does hold.
    EXPECT_EQ(std::string(buffer.data(), 71), c.expected);
  }
  // The last row's card is still there and belongs to H, so the null buffer alone causes the
  // refusal.
  EXPECT_EQ(Lib().readcard(nullptr, "H"), kBadArgument);
  EXPECT_EQ(Journal().back(), "readcard H -> -6");
}

}  // namespace
