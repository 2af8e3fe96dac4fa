#pragma once

#include <QApplication>

// The program's application object. Every event passes through its notify: an error
// that escapes an event handler not already guarded by RunHandler (DialogSupportUnit)
// is caught there and shown in the error box, and the program goes on. The default
// font gets WenQuanYi Micro Hei as the fallback for Chinese glyphs.
class TInterfaceApplication : public QApplication {
 public:
  TInterfaceApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};
