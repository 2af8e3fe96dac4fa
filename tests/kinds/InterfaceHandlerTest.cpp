/*
 * Checks that InterfaceHandlerFactory gives each of three interface kinds its own handler class,
 * passes the memo on to it, and refuses the kinds 0 and 5.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "app/InterfaceHandlerUnit.h"
#include "app/InterfaceKindUnit.h"
#include "kinds/HandMessageHandlerUnit.h"
#include "kinds/MemberMessageHandlerUnit.h"
#include "kinds/PoliceMessageHandlerUnit.h"

namespace {

class NoMemo : public TInfoMemo {
 public:
  void AppendLine(const std::string&) override {}
};

template <typename Handler>
void ExpectHandlerOf(int kind) {
  NoMemo memo;
  const TInterfaceServer::THandlerFactory factory = InterfaceHandlerFactory(kind);
  // Both handlers are alive together, so their addresses cannot match through reuse of freed
  // memory.
  const std::unique_ptr<TMessageHandler> first = factory(&memo);
  const std::unique_ptr<TMessageHandler> second = factory(&memo);
  // The cast gives null for a handler of another class, and the assertion then stops before the
  // pointer is used.
  const auto* handler = dynamic_cast<const Handler*>(first.get());
  ASSERT_NE(handler, nullptr) << kind;
  EXPECT_EQ(handler->InfoMemo, &memo);
  EXPECT_NE(first.get(), second.get());  // a fresh handler per request
}

TEST(InterfaceHandlerTest, EachKindMakesFreshHandlersOfItsOwn) {
  ExpectHandlerOf<TPoliceMessageHandler>(kPoliceInterface);
  ExpectHandlerOf<TMemberMessageHandler>(kMemberInterface);
  ExpectHandlerOf<THandMessageHandler>(kHandInterface);
  // The error comes from asking for the factory, before any handler is made.
  EXPECT_THROW(InterfaceHandlerFactory(0), std::invalid_argument);
  EXPECT_THROW(InterfaceHandlerFactory(5), std::invalid_argument);
}

}  // namespace
