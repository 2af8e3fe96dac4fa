#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "config/SysOptionUnit.h"
#include "messages/InfoMemo.h"
#include "server/MessageHandler.h"

// The interface kind this process serves: 1 door lock, 2 police, 3 member card, 4 hand
// tag; 0 until it is set. Set once (TInterfaceSystem::SelectKind) on the UI thread
// before the server starts and only read afterwards.
extern int InterfaceKind;

inline constexpr int kDoorlockInterface = 1;
inline constexpr int kPoliceInterface = 2;
inline constexpr int kMemberInterface = 3;
inline constexpr int kHandInterface = 4;

// Makes the kind's handler for one request, given the main window's text panel (which
// may be null when there is no window).
using THandlerFactory = std::function<std::unique_ptr<TMessageHandler>(TInfoMemo* memo)>;

// What the core knows of one interface kind.
struct TInterfaceKindInfo {
  int Kind;
  std::string_view Title;      // the window's and the application's title
  std::string_view StartLine;  // shown when its server starts
  std::int32_t TSysOption::*PortNo;
  std::unique_ptr<TMessageHandler> (*NewHandler)(TInfoMemo* memo);
  // Whether a connection stays open after a reply when its handler asks for it.
  bool HonoursKeepConnection;
};

// The row of `kind`; nullptr for any other kind.
const TInterfaceKindInfo* FindInterfaceKind(int kind);

// Whether `kind` is one of the four interface kinds.
bool IsInterfaceKind(int kind);

// The window and application title of `kind`; empty for any other kind.
std::string_view InterfaceTitle(int kind);

// The line shown when the server of `kind` starts; empty for any other kind.
std::string_view InterfaceStartLine(int kind);

// The TCP port setting of `kind` in SysOption (DoorlockPortNo, PolicePortNo,
// MemberPortNo, HandPortNo); std::nullopt for any other kind. Needs SysOption.
std::optional<std::int32_t> InterfacePortNo(int kind);

// The factory of the message handlers of `kind`: each call makes a fresh handler
// holding the given text panel. Throws std::invalid_argument for a kind that has none.
THandlerFactory InterfaceHandlerFactory(int kind);

// The line shown when the server has stopped, the same for every kind.
inline constexpr std::string_view kInterfaceStoppedLine = "接口监听服务器已经停止。";
