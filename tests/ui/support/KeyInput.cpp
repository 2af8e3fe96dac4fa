/*
 * Turns keys and texts into press and release events sent straight to a widget, and runs the event
 * loop while a test waits. Delivery is synchronous, so a key that opens a modal dialog returns
 * only after that dialog has closed.
 */
#include "KeyInput.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

namespace {

// The text a key gives without modifiers: its character for the keys that have one.
QString KeyText(Qt::Key key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return QStringLiteral("\r");
    case Qt::Key_Escape:
      return QStringLiteral("\x1b");
    case Qt::Key_Tab:
      return QStringLiteral("\t");
    case Qt::Key_Backspace:
      return QStringLiteral("\b");
    default:
      // Key codes of letters are those of the capitals, so Key_A gives "a". Keys outside printable
      // ASCII give no text.
      if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return QString(QChar(static_cast<char16_t>(key))).toLower();
      return {};
  }
}

// The events can live on the stack because sendEvent handles them before it returns.
void Send(QWidget* widget, Qt::Key key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &release);
}

}  // namespace

void KeyClick(QWidget* widget, Qt::Key key) {
  Send(widget, key, KeyText(key));
}

void KeyClicks(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    // Letters are keyed by their upper-case key code and typed as themselves.
    const auto key = static_cast<Qt::Key>(c.toUpper().unicode());
    Send(widget, key, QString(c));
  }
}

void WaitEvents(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool WaitForWindowActive(QWidget* window, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  // Looks again every 10 ms, so the wait ends soon after activation. The state is read once more
  // at the end, so that an activation in the last step counts.
  while (!window->isActiveWindow() && !deadline.hasExpired())
    WaitEvents(10);
  return window->isActiveWindow();
}
