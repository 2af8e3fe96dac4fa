#pragma once

#include <mutex>
#include <string>

#include "messages/InfoMemo.h"

class QPlainTextEdit;
class QThread;

// The main window's text panel as the core's TInfoMemo. A line from the UI thread is
// appended at once; a line from any other thread (a connection thread) is handed to
// the UI thread as a queued call and appended there later: the caller never waits
// for the UI thread.
//
// The server's handler factory keeps this object alive for as long as a connection
// thread may still call it, which can be longer than the window lives; the window
// detaches it before its panel goes, and lines that come later are dropped.
class TInfoMemoLink : public TInfoMemo {
 public:
  // `panel` belongs to the UI thread, the thread that creates this object.
  explicit TInfoMemoLink(QPlainTextEdit* panel);

  void AppendLine(const std::string& line) override;

  // The panel is about to go: drops every later line. UI thread only.
  void Detach();

 private:
  QThread* const uiThread_;
  std::mutex mutex_;  // guards panel_ against Detach while another thread posts
  QPlainTextEdit* panel_;
};
