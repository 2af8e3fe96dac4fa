#pragma once

// Fakes of the hand-tag, member-card and police devices, which have no real
// implementation in this system. Each records its calls as texts ("IssueHand()",
// "WriteMemberCard(C1|a|b|c|11)"), notes whether DeviceLock was held during every one,
// and answers as the test sets it up. Calls may come from server threads; the test
// reads them through the recorder's lock.

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kinds/BaseHandUnit.h"
#include "kinds/BaseMemberUnit.h"
#include "kinds/BasePoliceUnit.h"
#include "support/DeviceLockProbe.h"

class CallRecorder {
 public:
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // True when DeviceLock was held during every call so far.
  bool LockAlwaysHeld() const {
    std::lock_guard lock(mutex_);
    return lockAlwaysHeld_;
  }

  // Set by the test before the device is used: a device operation throws this.
  const char* error = nullptr;

 protected:
  void Record(std::string call) {
    const bool held = DeviceLockHeldElsewhere();
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      lockAlwaysHeld_ = lockAlwaysHeld_ && held;
    }
    if (error != nullptr)
      throw std::runtime_error(error);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  bool lockAlwaysHeld_ = true;
};

// The hand number an operation receives is recorded between the brackets, so a test
// sees that it came in empty.
class FakeHand : public TBaseHand, public CallRecorder {
 public:
  void ShowOptionDialog() override { Record("ShowOptionDialog()"); }
  bool OpenPort() override { return Port("OpenPort()"); }
  void Beep() override { Record("Beep()"); }
  bool ClosePort() override { return Port("ClosePort()"); }
  bool IssueHand(std::string& HandNo) override { return Act("IssueHand", HandNo); }
  bool ReadHand(std::string& HandNo) override { return Act("ReadHand", HandNo); }
  bool EraseHand(std::string& HandNo) override { return Act("EraseHand", HandNo); }

  // What the tag operations answer: their result, and the number they leave behind
  // (after a failure too).
  bool succeeds = true;
  std::string handNo = "H1";

 private:
  bool Port(const char* call) {
    Record(call);
    return true;
  }
  bool Act(const char* operation, std::string& HandNo) {
    Record(std::string(operation) + "(" + HandNo + ")");
    HandNo = handNo;
    return succeeds;
  }
};

class FakeMember : public TBaseMember, public CallRecorder {
 public:
  struct Card {
    std::string CardNo, Password, ExpireDate, GuestName, Score;
  };

  void ShowOptionDialog() override { Record("ShowOptionDialog()"); }
  bool OpenPort() override { return Port("OpenPort()"); }
  bool ClosePort() override { return Port("ClosePort()"); }
  void Beep() override { Record("Beep()"); }
  bool WriteMemberCard(const std::string& CardNo, const std::string& Text1,
                       const std::string& Text2, const std::string& Text3, int Channel) override {
    Record("WriteMemberCard(" + CardNo + "|" + Text1 + "|" + Text2 + "|" + Text3 + "|" +
           std::to_string(Channel) + ")");
    return succeeds;
  }
  // Records the outputs as they came in ("" each when the caller passed them empty).
  bool ReadMemberCard(bool Flag, std::string& CardNo, std::string& Password,
                      std::string& ExpireDate, std::string& GuestName, std::string& Score,
                      int Channel) override {
    Record(std::string("ReadMemberCard(") + (Flag ? "true" : "false") + "|" + CardNo + Password +
           ExpireDate + GuestName + Score + "|" + std::to_string(Channel) + ")");
    CardNo = card.CardNo;
    Password = card.Password;
    ExpireDate = card.ExpireDate;
    GuestName = card.GuestName;
    Score = card.Score;
    return succeeds;
  }
  bool PrintMemberCard(const std::string& CardNo, const std::string& Text) override {
    Record("PrintMemberCard(" + CardNo + "|" + Text + ")");
    return succeeds;
  }

  // What the card operations answer; a read leaves `card` in its outputs, after a
  // failure too.
  bool succeeds = true;
  Card card{"M001", "pw123", "2030-12-31", "张三", "42"};

 private:
  bool Port(const char* call) {
    Record(call);
    return true;
  }
};

class FakePolice : public TBasePolice, public CallRecorder {
 public:
  void ShowOptionDialog() override { Record("ShowOptionDialog()"); }
  const TGuest* GetGuest() override {
    Record("GetGuest()");
    return guest ? &*guest : nullptr;
  }

  std::optional<TGuest> guest;  // none: no current guest
};
