#pragma once

// What the core asks of the windows. The desktop program installs its implementation
// at start-up; without one (tests, a server without a window) nothing is shown.
class TUiHooks {
 public:
  virtual ~TUiHooks() = default;
  // Shows the door-lock options dialog modally. UI thread only.
  virtual void ShowDoorlockOptionDialog() = 0;
};

// The installed hooks, or nullptr. Not owned.
extern TUiHooks* UiHooks;
