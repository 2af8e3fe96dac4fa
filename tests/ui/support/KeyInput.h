// Key presses and waits for the dialogs' tests, as a user's keyboard gives them: each
// key a press and a release sent to the widget (which passes what it leaves to its
// parents). The test program needs nothing from Qt but Widgets, so it builds against
// a Qt without its test library too.
#pragma once

#include <QString>
#include <Qt>

class QWidget;

// Presses and releases `key` on `widget`.
void KeyClick(QWidget* widget, Qt::Key key);
// Types `text` into `widget`, one key per character.
void KeyClicks(QWidget* widget, const QString& text);
// Runs the event loop for `ms` milliseconds.
void WaitEvents(int ms);
// Runs the event loop until `window` is the active window or `timeoutMs` have passed;
// whether it became active.
bool WaitForWindowActive(QWidget* window, int timeoutMs = 5000);
