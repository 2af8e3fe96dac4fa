// Hand-tag, member-card and police requests from text to reply, with devices whose
// values come from the input (so that they hold "<", "&" and anything else). A
// request may be refused (an exception leaves the handler, as the server expects),
// but nothing may crash, and every reply written is one well-formed element in UTF-8
// followed by one NUL.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "app/InterfaceKindUnit.h"
#include "config/SysOptionUnit.h"
#include "kinds/BaseHandUnit.h"
#include "kinds/BaseMemberUnit.h"
#include "kinds/BasePoliceUnit.h"
#include "server/RequestDecoder.h"

namespace {

// What the fake devices hand out this time, and whether they succeed.
struct DeviceValues {
  std::string text;
  bool succeed = true;
};
DeviceValues values;

class FakeHand : public TBaseHand {
 public:
  void ShowOptionDialog() override {}
  bool OpenPort() override { return true; }
  void Beep() override {}
  bool ClosePort() override { return true; }
  bool IssueHand(std::string& HandNo) override { return Give(HandNo); }
  bool ReadHand(std::string& HandNo) override { return Give(HandNo); }
  bool EraseHand(std::string& HandNo) override { return Give(HandNo); }

 private:
  static bool Give(std::string& HandNo) {
    HandNo = values.text;
    return values.succeed;
  }
};

class FakeMember : public TBaseMember {
 public:
  void ShowOptionDialog() override {}
  bool OpenPort() override { return true; }
  bool ClosePort() override { return true; }
  void Beep() override {}
  bool WriteMemberCard(const std::string&, const std::string&, const std::string&,
                       const std::string&, int) override {
    return values.succeed;
  }
  bool ReadMemberCard(bool, std::string& CardNo, std::string& Password, std::string& ExpireDate,
                      std::string& GuestName, std::string& Score, int) override {
    CardNo = Password = ExpireDate = GuestName = Score = values.text;
    return values.succeed;
  }
  bool PrintMemberCard(const std::string&, const std::string&) override { return values.succeed; }
};

class FakePolice : public TBasePolice {
 public:
  void ShowOptionDialog() override {}
  const TGuest* GetGuest() override {
    if (!values.succeed)
      return nullptr;
    guest_ = TGuest{values.text,
                    values.text,
                    values.text,
                    values.text,
                    values.text,
                    values.text,
                    values.text.substr(0, 3),
                    values.text,
                    values.text,
                    values.text,
                    values.text,
                    values.text};
    return &guest_;
  }

 private:
  TGuest guest_;
};

struct Devices {
  Devices() {
    sysOption.WriteLog = false;
    SysOption = &sysOption;
    Hand = &hand;
    Member = &member;
    Police = &police;
  }
  TSysOption sysOption{FuzzFolder() / "Option.ini"};
  FakeHand hand;
  FakeMember member;
  FakePolice police;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Devices devices;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 2)
    return 0;
  // Byte 0: the kind and whether the device succeeds; then the device's value up to
  // the first NUL, then the request.
  const int kind = kPoliceInterface + (input[0] & 3) % 3;
  values.succeed = (input[0] & 4) == 0;
  input.remove_prefix(1);
  const std::size_t nul = input.find('\0');
  // Device values are text: no NUL inside (a NUL would end the reply on the wire).
  values.text = DecodeRequest(input.substr(0, nul));
  std::erase(values.text, '\0');
  const std::string_view request = nul == std::string_view::npos ? "" : input.substr(nul + 1);

  const std::unique_ptr<TMessageHandler> handler = InterfaceHandlerFactory(kind)(nullptr);
  HandleAndCheck(*handler, DecodeRequest(request), input);
  return 0;
}
