#pragma once

#include <string>

#include "kinds/BaseDeviceUnit.h"

// The abstract member-card device (see TBaseDevice): writes and reads a guest's
// membership card and prints a text for a card. Texts are UTF-8 inside the process.
// An installation points Member at its device.
//
// Unlike the door-lock and hand-tag devices, the port is closed by the operation
// after OpenPort and Beep comes after a further operation of the device's own, which
// this system never calls and so does not declare.
class TBaseMember : public TBaseDevice {
 public:
  // Writes card CardNo. The three further texts come from the request unread (the
  // test dialog passes them empty); what they mean is the device's business.
  virtual bool WriteMemberCard(const std::string& CardNo, const std::string& Text1,
                               const std::string& Text2, const std::string& Text3, int Channel) = 0;
  // Reads the card on the device. The five texts are output only: callers pass them
  // empty and the device fills in what it read. The password is passed on as read.
  virtual bool ReadMemberCard(bool Flag, std::string& CardNo, std::string& Password,
                              std::string& ExpireDate, std::string& GuestName, std::string& Score,
                              int Channel) = 0;
  virtual bool PrintMemberCard(const std::string& CardNo, const std::string& Text) = 0;
};

// The Channel values: which kind of card is meant. Requests without a usable channel
// ask for the hotel's own card.
inline constexpr int kHotelMemberCardChannel = -1;  // "酒店会员卡"
inline constexpr int kAllianceCardChannel = 11;     // "岚序联盟卡"

// The member-card device of this process, or null when there is none. Not owned:
// whoever sets it owns the device and keeps it alive while the server runs.
extern TBaseMember* Member;
