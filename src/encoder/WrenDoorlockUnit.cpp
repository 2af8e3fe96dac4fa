#include "encoder/WrenDoorlockUnit.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "config/LogFileUnit.h"
#include "config/OptionUnit.h"
#include "encoder/UiHooks.h"
#include "platform/AsciiText.h"
#include "platform/TextEncoding.h"
#include "status/RunStatus.h"

namespace {

// Card numbers run from 0 to 1048573 (FFFFD); the encoder reserves FFFFE and FFFFF.
constexpr std::int64_t kCardNoModulus = 1048574;

TOption& Options() {
  if (Option == nullptr)
    throw std::logic_error("The door-lock options are not loaded");
  return *Option;
}

// The fields a card operation reads, taken whole under the options' lock.
struct TCardSettings {
  std::string HotelID;
  bool LLock = false;
};

TCardSettings CardSettings() {
  const TOption& option = Options();
  std::lock_guard lock(TOption::FieldLock());
  return {option.HotelID, option.LLock};
}

// A text for the library: GBK, and a null pointer for an empty text.
class LibraryText {
 public:
  explicit LibraryText(std::string_view utf8) : gbk_(Utf8ToGbk(utf8)) {}
  const char* Get() const { return gbk_.empty() ? nullptr : gbk_.c_str(); }

 private:
  std::string gbk_;
};

std::string CardNoText(std::int64_t cardNo) {
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "%05llX", static_cast<unsigned long long>(cardNo));
  return text.data();
}

std::string ValidityText(DateTime date, DateTime time) {
  const DateTimeParts d = SplitDateTime(date);
  const DateTimeParts t = SplitDateTime(time);
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), "%04d%02d%02d%02d%02d", d.year, d.month, d.day, t.hour,
                t.minute);
  return text.data();
}

// The card number at characters 3 to 7 of the card's data (fewer when the data ends
// earlier), read as hexadecimal.
std::int64_t CardNoFromCardData(std::string_view data) {
  const std::string_view digits = data.size() > 2 ? data.substr(2, 5) : std::string_view();
  std::int64_t value = 0;
  for (const char c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0) {
      value = -1;
      break;
    }
    value = value * 16 + digit;
  }
  if (digits.empty() || value < 0)
    throw std::invalid_argument("'" + GbkToUtf8(digits) +
                                "' is not a valid card number: characters 3 to 7 of the card "
                                "data must be hexadecimal digits");
  return value;
}

}  // namespace

TWrenDoorlock::TWrenDoorlock(TWrenLibrary& dll, std::optional<std::string> portName,
                             TEncoderStatus* status)
    : dll_(dll), portName_(std::move(portName)), status_(status) {}

void TWrenDoorlock::Fail(std::string text) {
  Log(text);
  lastFailure_ = std::move(text);
}

std::string TWrenDoorlock::PortName() const {
  if (portName_)
    return *portName_;
  const TOption& option = Options();
  std::lock_guard lock(TOption::FieldLock());
  return option.PortName;
}

void TWrenDoorlock::ShowOptionDialog() {
  if (UiHooks != nullptr)
    UiHooks->ShowDoorlockOptionDialog();
}

bool TWrenDoorlock::OpenPort() {
  const std::string port = PortName();
  const std::int32_t r = dll_.opencomm(TOption::PortIndexOf(port));
  if (status_ != nullptr)
    status_->PortOpened(port, r == 0, "串口打开失败 r=" + std::to_string(r));
  if (r == 0) {
    Log("串口打开成功" + port);
    return true;
  }
  Log("串口打开失败 r=" + std::to_string(r));
  return false;
}

void TWrenDoorlock::Beep() {}

bool TWrenDoorlock::ClosePort() {
  const std::string port = PortName();
  const std::int32_t r = dll_.closecomm();
  if (status_ != nullptr && r == 0)
    status_->PortClosed();
  if (r == 0) {
    Log("串口关闭成功" + port);
    return true;
  }
  Log("串口关闭失败 r=" + std::to_string(r));
  return false;
}

bool TWrenDoorlock::WriteCard(const std::string& RegisterId, const std::string& BuildingCode,
                              const std::string& FloorCode, const std::string& RoomCode,
                              const std::string& GuestName, DateTime StartDate, DateTime StartTime,
                              DateTime EndDate, DateTime EndTime, bool IsCopy,
                              std::int64_t& CardNo) {
  (void)RegisterId, (void)BuildingCode, (void)FloorCode, (void)GuestName, (void)IsCopy;

  Erase(false);  // every card is erased before it is written, whatever the outcome
  if (status_ != nullptr)
    status_->OperationStarted("makecard", RoomCode);
  const bool written = Write(StartDate, StartTime, EndDate, EndTime, RoomCode, CardNo);
  if (status_ != nullptr)
    status_->OperationEnded(written, lastFailure_);
  return written;
}

bool TWrenDoorlock::Write(DateTime StartDate, DateTime StartTime, DateTime EndDate,
                          DateTime EndTime, const std::string& RoomCode, std::int64_t& CardNo) {
  const std::string start = ValidityText(StartDate, StartTime);
  const std::string end = ValidityText(EndDate, EndTime);
  const TCardSettings settings = CardSettings();
  const char* flag = settings.LLock ? "1" : "0";

  // The number is the caller's from here on, even when the write fails. A number
  // that cannot be saved is not handed out: no card is written without it.
  std::int64_t cardNo = 0;
  try {
    cardNo = NextCardNo();
  } catch (const std::exception& e) {
    Fail(std::string("写卡失败, ") + e.what());
    return false;
  }
  CardNo = cardNo;

  const LibraryText room(RoomCode);
  const LibraryText hotel(settings.HotelID);
  const std::int32_t r = dll_.makecard(flag, CardNoText(CardNo).c_str(), room.Get(), start.c_str(),
                                       end.c_str(), "00", hotel.Get());
  if (r == 0) {
    Log("写卡成功, CardNo=" + std::to_string(CardNo));
    return true;
  }
  Fail("写卡失败, r=" + std::to_string(r));
  return false;
}

bool TWrenDoorlock::ReadCard(std::int64_t& CardNo) {
  std::array<char, WrenReadcardBufferSize> buffer;
  buffer.fill(' ');
  const LibraryText hotel(CardSettings().HotelID);
  if (status_ != nullptr)
    status_->OperationStarted("readcard", "");
  const std::int32_t r = dll_.readcard(buffer.data(), hotel.Get());
  if (r != 0) {
    Fail("读卡失败, r=" + std::to_string(r));
    if (status_ != nullptr)
      status_->OperationEnded(false, lastFailure_);
    return false;
  }
  if (status_ != nullptr)
    status_->OperationEnded(true, "");
  // The card's data runs to the first zero byte, or fills the whole buffer.
  std::string_view data(buffer.data(), buffer.size());
  data = data.substr(0, data.find('\0'));
  Log("buff=" + GbkToUtf8(data));

  const std::int64_t cardNo = CardNoFromCardData(data);
  CardNo = cardNo;
  Log("读卡成功, CardNo=" + std::to_string(cardNo));
  return true;
}

bool TWrenDoorlock::EraseCard() {
  return Erase(true);
}

bool TWrenDoorlock::Erase(bool counted) {
  const LibraryText hotel(CardSettings().HotelID);
  if (status_ != nullptr)
    status_->OperationStarted("deletecard", "");
  const std::int32_t r = dll_.deletecard(hotel.Get());
  if (r == 0) {
    Log("注销成功");
  } else {
    Fail("注销失败, r=" + std::to_string(r));
  }
  if (status_ != nullptr)
    status_->OperationEnded(r == 0, lastFailure_, counted);
  return r == 0;
}

std::int64_t TWrenDoorlock::NextCardNo() {
  TOption& option = Options();
  std::lock_guard lock(TOption::FieldLock());
  // A counter made negative by hand still yields a number the encoder can write.
  std::int64_t next = (option.CurrentCardNo + 1) % kCardNoModulus;
  if (next < 0)
    next += kCardNoModulus;
  const std::int64_t previous = option.CurrentCardNo;
  option.CurrentCardNo = next;
  try {
    option.Save();
  } catch (...) {
    option.CurrentCardNo = previous;  // nothing was saved
    throw;
  }
  return next;
}
