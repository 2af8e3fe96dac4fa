#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The interface kind this process serves: 1 door lock, 2 police, 3 member card, 4 hand
// tag; 0 until it is set. Set once on the UI thread before the server starts and only
// read afterwards.
extern int InterfaceKind;

inline constexpr int kDoorlockInterface = 1;
inline constexpr int kPoliceInterface = 2;
inline constexpr int kMemberInterface = 3;
inline constexpr int kHandInterface = 4;

// Whether `kind` is one of the four interface kinds.
bool IsInterfaceKind(int kind);

// The window and application title of `kind`; empty for any other kind.
std::string_view InterfaceTitle(int kind);

// The line shown when the server of `kind` starts; empty for any other kind.
std::string_view InterfaceStartLine(int kind);

// The TCP port setting of `kind` in SysOption (DoorlockPortNo, PolicePortNo,
// MemberPortNo, HandPortNo); std::nullopt for any other kind. Needs SysOption.
std::optional<std::int32_t> InterfacePortNo(int kind);

// The line shown when the server has stopped, the same for every kind.
inline constexpr std::string_view kInterfaceStoppedLine = "接口监听服务器已经停止。";
