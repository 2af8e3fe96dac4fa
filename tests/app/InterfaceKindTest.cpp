/*
 * Checks that InterfaceHandlerFactory gives each interface kind a factory whose handlers are of
 * the expected class, keep the memo they are given and are new objects at each call.
 * ExpectHandlerOf does this for one kind, and the one test runs it per kind and then asks for
 * kinds that do not exist.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "app/InterfaceKindUnit.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "kinds/HandMessageHandlerUnit.h"
#include "kinds/MemberMessageHandlerUnit.h"
#include "kinds/PoliceMessageHandlerUnit.h"
#include "messages/InfoMemo.h"

namespace {

class NoMemo : public TInfoMemo {
 public:
  void AppendLine(const std::string&) override {}
};

// The panel a handler keeps.
template <typename Handler>
const TInfoMemo* PanelOf(const Handler& handler) {
  return handler.InfoMemo;
}

template <typename Handler>
void ExpectHandlerOf(int kind) {
  NoMemo memo;
  const THandlerFactory factory = InterfaceHandlerFactory(kind);
  const std::unique_ptr<TMessageHandler> first = factory(&memo);
  // Both handlers live at once, so different addresses prove two objects; a freed first one could
  // lend its address to the second.
  const std::unique_ptr<TMessageHandler> second = factory(&memo);
  const auto* handler = dynamic_cast<const Handler*>(first.get());
  ASSERT_NE(handler, nullptr) << kind;
  EXPECT_EQ(PanelOf(*handler), &memo);
  EXPECT_NE(first.get(), second.get());  // a fresh handler per request
}

TEST(InterfaceHandlerTest, EachKindMakesFreshHandlersOfItsOwn) {
  ExpectHandlerOf<TDoorlockMessageHandler>(kDoorlockInterface);
  ExpectHandlerOf<TPoliceMessageHandler>(kPoliceInterface);
  ExpectHandlerOf<TMemberMessageHandler>(kMemberInterface);
  ExpectHandlerOf<THandMessageHandler>(kHandInterface);
  EXPECT_THROW(InterfaceHandlerFactory(0), std::invalid_argument);
  EXPECT_THROW(InterfaceHandlerFactory(5), std::invalid_argument);
}

}  // namespace
