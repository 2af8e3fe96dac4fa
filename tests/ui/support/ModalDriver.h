#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <vector>

class QDialog;
class QWindow;

// A message box as the user saw it, with its window as it was shown.
struct ShownBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon;
  Qt::WindowFlags flags;
  bool fixedSize;  // minimumSize == maximumSize == size
  QRect frame;     // frameGeometry
  const QWindow* transientParent;
};

// Plays the user for the modal windows that a test's steps open, since each of them
// blocks in an event loop of its own: every message box is recorded and closed with
// its OK button, and every other modal dialog is handed to the next queued action. A
// dialog without an action left is a test failure and is cancelled. Only the driver
// created last plays; an earlier one takes over again when it goes.
class ModalDriver : public QObject {
 public:
  using Action = std::function<void(QDialog&)>;

  ModalDriver();
  ~ModalDriver() override;
  ModalDriver(const ModalDriver&) = delete;
  ModalDriver& operator=(const ModalDriver&) = delete;

  // Queues `action` for the next modal dialog that is waiting for the user. An action
  // may press buttons that open further modal windows.
  void OnDialog(Action action);

  const std::vector<ShownBox>& Boxes() const { return boxes_; }
  bool ActionsLeft() const { return !actions_.empty(); }

 private:
  void Poll();

  QTimer timer_;
  std::deque<Action> actions_;
  std::vector<ShownBox> boxes_;
  QPointer<QWidget> lastBox_;
  bool acting_ = false;
  ModalDriver* previous_;
  static ModalDriver* playing_;
};

// Types `text` into the dialog's password box edtPswd and presses Enter (the
// default button).
ModalDriver::Action Enter(QString text);
// Presses Escape (the cancel button).
ModalDriver::Action PressEscape();

// Message box texts and captions, for comparisons in tests.
std::vector<QString> Texts(const std::vector<ShownBox>& boxes);
