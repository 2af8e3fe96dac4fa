#pragma once

#include <string>

// The main window's text panel, as the core sees it: a handler stores it but writes
// nothing to it. Appending hands the line to the UI thread and never waits for it.
class TInfoMemo {
 public:
  virtual ~TInfoMemo() = default;
  virtual void AppendLine(const std::string& line) = 0;
};
