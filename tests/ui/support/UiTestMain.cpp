// The dialogs' test program: every test runs under Qt's offscreen platform, with the
// program's own application object, so windows need no display.

#include <gtest/gtest.h>

#include <QByteArray>

#include "ui/InterfaceApplicationUnit.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TInterfaceApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
