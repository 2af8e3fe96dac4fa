// Door-lock requests from text to reply, with a device that always succeeds, the
// local database on (SQLite in a temporary run folder) and both database settings
// chosen by the input. A request may be refused (an exception leaves the handler, as
// the server expects), but nothing may crash, and every reply written is one
// DoorResponse document in UTF-8 followed by one NUL.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "config/LogFileUnit.h"
#include "config/OptionUnit.h"
#include "config/SysOptionUnit.h"
#include "database/DoorlockRecordManagerUnit.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "encoder/BaseDoorlockUnit.h"
#include "server/RequestDecoder.h"

namespace {

class AlwaysWorks : public TBaseDoorlock {
 public:
  bool WriteCard(const std::string&, const std::string&, const std::string&, const std::string&,
                 const std::string&, DateTime, DateTime, DateTime, DateTime, bool,
                 std::int64_t& CardNo) override {
    CardNo = ++last_;
    return true;
  }
  bool ReadCard(std::int64_t& CardNo) override {
    CardNo = last_;
    return true;
  }
  bool EraseCard() override { return true; }

 private:
  std::int64_t last_ = 0;
};

struct System {
  System() : sysOption(FuzzFolder() / "Option.ini"), option(FuzzFolder() / "Option.ini") {
    SysOption = &sysOption;
    Option = &option;
    Doorlock = &device;
    // No log: a long run would fill the disk; the log's text path is plain string work.
    sysOption.WriteLog = false;
    const auto db = FuzzFolder() / "Client.db";
    manager = std::make_unique<TDoorlockRecordManager>("sqlite3://db=" + db.string() +
                                                       " synchronous=off");
    DoorlockRecordManager = manager.get();
  }
  TSysOption sysOption;
  TOption option;
  AlwaysWorks device;
  std::unique_ptr<TDoorlockRecordManager> manager;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The empty database, as the build ships it.
  const std::string schema = DOORLOCK_SCHEMA_FILE;
  const auto db = FuzzFolder() / "Client.db";
  const std::string command = "sqlite3 '" + db.string() + "' < '" + schema + "'";
  return std::system(command.c_str()) == 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static System system;
  static bool opened = (system.manager->Open(), true);
  (void)opened;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty())
    return 0;
  system.sysOption.UseNativeDoorlockDb = (input[0] & 1) != 0;
  system.sysOption.SaveDoorlockRecord = (input[0] & 2) != 0;
  system.sysOption.DelayMinutes = (input[0] >> 2) - 16;
  input.remove_prefix(1);

  TDoorlockMessageHandler handler(nullptr);
  const std::string root = HandleAndCheck(handler, DecodeRequest(input), input);
  if (!root.empty() && root != "DoorResponse")
    FuzzFailure("the reply is not a DoorResponse", input);
  return 0;
}
