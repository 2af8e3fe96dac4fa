#include "app/InterfaceKindUnit.h"

#include <stdexcept>

#include "config/SysOptionUnit.h"

int InterfaceKind = 0;

namespace {

struct TKindInfo {
  std::string_view Title;
  std::string_view StartLine;
  std::int32_t TSysOption::*PortNo;
};

const TKindInfo* KindInfo(int kind) {
  static const TKindInfo kinds[] = {
      {"岚序PMS门锁接口", "门锁接口监听服务器已经启动...", &TSysOption::DoorlockPortNo},
      {"岚序PMS公安接口", "公安接口监听服务器已经启动...", &TSysOption::PolicePortNo},
      {"岚序PMS会员卡接口", "会员卡接口监听服务器已经启动...", &TSysOption::MemberPortNo},
      {"岚序PMS手牌接口", "手牌接口监听服务器已经启动...", &TSysOption::HandPortNo},
  };
  return IsInterfaceKind(kind) ? &kinds[kind - 1] : nullptr;
}

}  // namespace

bool IsInterfaceKind(int kind) {
  return kind >= kDoorlockInterface && kind <= kHandInterface;
}

std::string_view InterfaceTitle(int kind) {
  const TKindInfo* info = KindInfo(kind);
  return info != nullptr ? info->Title : std::string_view();
}

std::string_view InterfaceStartLine(int kind) {
  const TKindInfo* info = KindInfo(kind);
  return info != nullptr ? info->StartLine : std::string_view();
}

std::optional<std::int32_t> InterfacePortNo(int kind) {
  const TKindInfo* info = KindInfo(kind);
  if (info == nullptr)
    return std::nullopt;
  if (SysOption == nullptr)
    throw std::logic_error("The system settings are not loaded");
  return SysOption->*(info->PortNo);
}
