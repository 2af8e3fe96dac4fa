/*
 * Picks the message handler class for an interface kind number and returns a factory that builds a
 * new handler of that class on each call.
 */
#include "app/InterfaceHandlerUnit.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "app/InterfaceKindUnit.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "kinds/HandMessageHandlerUnit.h"
#include "kinds/MemberMessageHandlerUnit.h"
#include "kinds/PoliceMessageHandlerUnit.h"

namespace {

template <typename Handler>
TInterfaceServer::THandlerFactory FactoryOf() {
  // Captures nothing: the panel comes with each call, so one factory can serve any panel.
  return [](TInfoMemo* memo) -> std::unique_ptr<TMessageHandler> {
    return std::make_unique<Handler>(memo);
  };
}

}  // namespace

TInterfaceServer::THandlerFactory InterfaceHandlerFactory(int kind) {
  switch (kind) {
    case kDoorlockInterface:
      return FactoryOf<TDoorlockMessageHandler>();
    case kPoliceInterface:
      return FactoryOf<TPoliceMessageHandler>();
    case kMemberInterface:
      return FactoryOf<TMemberMessageHandler>();
    case kHandInterface:
      return FactoryOf<THandMessageHandler>();
    default:
      // Thrown while choosing, so kind 0 (none selected) fails here and not at the first request.
      throw std::invalid_argument("No message handler for interface kind " + std::to_string(kind));
  }
}
