#pragma once

// Checks a form's controls against their designed names, texts and places, and the
// window facts that every dialog shares: fixed size, no minimise or maximise button,
// centred where it opens.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <cstdlib>
#include <initializer_list>
#include <string>

// One control as designed.
struct DesignedControl {
  const char* name;
  const char* text;  // caption or initial text (UTF-8); nullptr: not checked
  QRect geometry;    // an empty size: the position alone (a label as large as its caption)
};

// The caption or text of a button, label or edit box.
inline QString ControlText(const QWidget* control) {
  if (const auto* button = qobject_cast<const QAbstractButton*>(control))
    return button->text();
  if (const auto* label = qobject_cast<const QLabel*>(control))
    return label->text();
  if (const auto* edit = qobject_cast<const QLineEdit*>(control))
    return edit->text();
  return {};
}

// `form` has exactly the `controls`, each at its place with its text.
inline void ExpectDesignedLayout(const QWidget& form,
                                 std::initializer_list<DesignedControl> controls) {
  EXPECT_EQ(form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(),
            static_cast<qsizetype>(controls.size()));
  for (const DesignedControl& c : controls) {
    const auto* control =
        form.findChild<QWidget*>(QString::fromLatin1(c.name), Qt::FindDirectChildrenOnly);
    if (control == nullptr) {
      ADD_FAILURE() << "no control " << c.name;
      continue;
    }
    EXPECT_EQ(control->pos(), c.geometry.topLeft()) << c.name;
    if (!c.geometry.size().isEmpty()) {
      EXPECT_EQ(control->size(), c.geometry.size()) << c.name;
    }
    if (c.text != nullptr) {
      EXPECT_EQ(ControlText(control), QString::fromUtf8(c.text)) << c.name;
    }
  }
}

// A window that cannot be resized and offers neither minimise nor maximise, with a
// close button.
inline void ExpectFixedWithoutMinimiseOrMaximise(Qt::WindowFlags flags, bool fixedSize,
                                                 const std::string& what) {
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint)) << what;
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint)) << what;
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint)) << what;
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog) << what;
  EXPECT_TRUE(fixedSize) << what;
}

// Whether `frame`'s centre lies within 2 pixels of `around`'s centre.
inline bool CentredOn(const QRect& frame, const QRect& around) {
  const QPoint offset = frame.center() - around.center();
  return std::abs(offset.x()) <= 2 && std::abs(offset.y()) <= 2;
}

// The available area of the primary screen (the offscreen platform has one).
inline QRect AvailableScreen() {
  return QGuiApplication::primaryScreen()->availableGeometry();
}
