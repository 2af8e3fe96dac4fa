#include "ui/InterfaceApplicationUnit.h"

#include <QWidget>
#include <exception>

#include "ui/DialogSupportUnit.h"

TInterfaceApplication::TInterfaceApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setFont(DefaultDialogFont());
}

bool TInterfaceApplication::notify(QObject* receiver, QEvent* event) {
  std::exception_ptr error;
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    error = std::current_exception();
  }
  // Shown outside the catch block: the box runs an event loop of its own.
  QWidget* parent = activeModalWidget();
  if (parent == nullptr)
    parent = activeWindow();
  ShowEscapedError(parent, error);
  return false;
}
