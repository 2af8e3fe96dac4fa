/*
 * Answers modal windows from a timer, since the test's own call is blocked while they are open.
 * Every 5 ms Poll looks at the active modal widget and either records and closes a message box or
 * hands another dialog to the next queued action. Drivers form a stack through playing_ and
 * previous_, so they have to be destroyed in the reverse order of their creation.
 */
#include "ModalDriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>

#include "KeyInput.h"

ModalDriver* ModalDriver::playing_ = nullptr;

ModalDriver::ModalDriver() : previous_(playing_) {
  playing_ = this;
  timer_.setInterval(5);
  connect(&timer_, &QTimer::timeout, this, &ModalDriver::Poll);
  timer_.start();
}

ModalDriver::~ModalDriver() {
  playing_ = previous_;
}

void ModalDriver::OnDialog(Action action) {
  actions_.push_back(std::move(action));
}

void ModalDriver::Poll() {
  if (playing_ != this)
    return;
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || !modal->isVisible())
    return;

  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    // A box still visible at the next tick is not recorded twice. The QPointer turns null when the
    // box is destroyed, so a later box at the same address still counts.
    if (box == lastBox_)
      return;
    lastBox_ = box;
    const bool fixedSize =
        box->minimumSize() == box->maximumSize() && box->size() == box->minimumSize();
    // Recorded before the click, which closes the box.
    boxes_.push_back({box->windowTitle(), box->text(), box->icon(), box->windowFlags(), fixedSize,
                      box->frameGeometry(), box->windowHandle()->transientParent()});
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
      ok->click();
    else
      box->reject();
    return;
  }

  auto* dialog = qobject_cast<QDialog*>(modal);
  // Message boxes are handled above this test, so they are answered even while an action is
  // running.
  if (dialog == nullptr || acting_)
    return;
  if (actions_.empty()) {
    ADD_FAILURE() << "a dialog nobody expected: " << dialog->windowTitle().toStdString();
    dialog->reject();
    return;
  }
  // The action runs from the dialog's own event loop rather than from this timer, so
  // that the message boxes it opens are answered by this timer in turn.
  acting_ = true;
  Action action = std::move(actions_.front());
  actions_.pop_front();
  // With the dialog as context, the call is dropped if the dialog is destroyed first.
  QTimer::singleShot(0, dialog, [this, dialog, action = std::move(action)] {
    action(*dialog);
    acting_ = false;
  });
}

std::vector<QString> Texts(const std::vector<ShownBox>& boxes) {
  std::vector<QString> texts;
  for (const ShownBox& box : boxes)
    texts.push_back(box.text);
  return texts;
}

ModalDriver::Action Enter(QString text) {
  return [text](QDialog& dialog) {
    auto* box = dialog.findChild<QLineEdit*>(QStringLiteral("edtPswd"));
    if (box == nullptr) {
      ADD_FAILURE() << "no password box in " << dialog.windowTitle().toStdString();
      // Closes the dialog, so that the blocked test can go on and end.
      dialog.reject();
      return;
    }
    box->setText(text);
    KeyClick(&dialog, Qt::Key_Return);
  };
}

ModalDriver::Action PressEscape() {
  return [](QDialog& dialog) { KeyClick(&dialog, Qt::Key_Escape); };
}
