/*
 * Answers each question about an interface kind from one constant table. The title, start line,
 * port and handler lookups all go through FindInterfaceKind, so a kind counts as known exactly
 * when it has a row. Ports are read from SysOption at the time of the call, not stored in the
 * table.
 */
#include "app/InterfaceKindUnit.h"

#include <stdexcept>
#include <string>

#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "kinds/HandMessageHandlerUnit.h"
#include "kinds/MemberMessageHandlerUnit.h"
#include "kinds/PoliceMessageHandlerUnit.h"

int InterfaceKind = 0;

namespace {

// Gives every handler class the same signature, so that a row can hold its address as a plain
// function pointer.
template <typename Handler>
std::unique_ptr<TMessageHandler> NewHandler(TInfoMemo* memo) {
  return std::make_unique<Handler>(memo);
}

// PortNo is a pointer to member: it names the setting without needing a TSysOption object when the
// table is built.
constexpr TInterfaceKindInfo kKinds[] = {
    {kDoorlockInterface, "岚序PMS门锁接口", "门锁接口监听服务器已经启动...",
     &TSysOption::DoorlockPortNo, &NewHandler<TDoorlockMessageHandler>, true},
    {kPoliceInterface, "岚序PMS公安接口", "公安接口监听服务器已经启动...",
     &TSysOption::PolicePortNo, &NewHandler<TPoliceMessageHandler>, false},
    {kMemberInterface, "岚序PMS会员卡接口", "会员卡接口监听服务器已经启动...",
     &TSysOption::MemberPortNo, &NewHandler<TMemberMessageHandler>, false},
    {kHandInterface, "岚序PMS手牌接口", "手牌接口监听服务器已经启动...", &TSysOption::HandPortNo,
     &NewHandler<THandMessageHandler>, false},
};

}  // namespace

const TInterfaceKindInfo* FindInterfaceKind(int kind) {
  for (const TInterfaceKindInfo& info : kKinds)
    if (info.Kind == kind)
      return &info;
  return nullptr;
}

bool IsInterfaceKind(int kind) {
  return FindInterfaceKind(kind) != nullptr;
}

std::string_view InterfaceTitle(int kind) {
  const TInterfaceKindInfo* info = FindInterfaceKind(kind);
  return info != nullptr ? info->Title : std::string_view();
}

std::string_view InterfaceStartLine(int kind) {
  const TInterfaceKindInfo* info = FindInterfaceKind(kind);
  return info != nullptr ? info->StartLine : std::string_view();
}

std::optional<std::int32_t> InterfacePortNo(int kind) {
  const TInterfaceKindInfo* info = FindInterfaceKind(kind);
  // Checked before SysOption, so kind 7 gives nullopt even while no settings are loaded.
  if (info == nullptr)
    return std::nullopt;
  if (SysOption == nullptr)
    throw std::logic_error("The system settings are not loaded");
  return SysOption->*(info->PortNo);
}

THandlerFactory InterfaceHandlerFactory(int kind) {
  const TInterfaceKindInfo* info = FindInterfaceKind(kind);
  if (info == nullptr)
    throw std::invalid_argument("No message handler for interface kind " + std::to_string(kind));
  return info->NewHandler;
}
