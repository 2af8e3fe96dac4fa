#pragma once

#include "encoder/UiHooks.h"

// The windows' side of TUiHooks, installed by the program at start-up so that the
// core (the encoder driver's ShowOptionDialog) can open a dialog without Qt.
class TWindowHooks : public TUiHooks {
 public:
  // Shows TOptionForm modally.
  void ShowDoorlockOptionDialog() override;
};
