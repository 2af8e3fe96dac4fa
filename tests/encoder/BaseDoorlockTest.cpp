/*
 * Calls the base driver through a reference and expects false from its port and card operations.
 * Starting cardNo at 77 shows that neither a failed write nor a failed read touches it.
 */
#include <gtest/gtest.h>

#include "encoder/BaseDoorlockUnit.h"

namespace {

TEST(BaseDoorlock, EveryOperationFailsAndLeavesTheCardNumberAlone) {
  TBaseDoorlock device;
  TBaseDoorlock& base = device;
  const DateTime when = *MakeDateTime(2008, 5, 1, 14, 30);

  base.ShowOptionDialog();
  base.Beep();
  EXPECT_FALSE(base.OpenPort());
  EXPECT_FALSE(base.ClosePort());
  EXPECT_FALSE(base.EraseCard());

  std::int64_t cardNo = 77;
  EXPECT_FALSE(base.WriteCard("R1", "1", "2", "01", "Test", when, when, when, when, false, cardNo));
  EXPECT_EQ(cardNo, 77);
  EXPECT_FALSE(base.ReadCard(cardNo));
  EXPECT_EQ(cardNo, 77);
}

}  // namespace
