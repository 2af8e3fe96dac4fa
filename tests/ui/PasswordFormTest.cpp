/*
 * Tests checking and changing the administrator password through their two modal dialogs.
 * CheckAdminPassword and ChangeAdminPassword return only when their dialog has closed, so a test
 * queues the user's actions first, then makes the call, and afterwards looks at the result, the
 * recorded message boxes and the settings file. A refused entry leaves the dialog open, and the
 * next queued action is played on it. The fixture's run folder has no settings file, so each test
 * starts from the default password.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "KeyInput.h"
#include "ModalDriver.h"
#include "platform/ScopedInstall.h"
#include "support/RunFolder.h"
#include "ui/ChangePasswordFormUnit.h"
#include "ui/CheckPasswordFormUnit.h"

namespace {

// A missing box is reported by its name, but null is still returned: ASSERT_NE cannot be used in a
// function that returns a value.
QLineEdit* Box(QDialog& dialog, const char* name) {
  auto* box = dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
  EXPECT_NE(box, nullptr) << name;
  return box;
}

// Types the new password and its confirmation and presses Enter.
ModalDriver::Action EnterNew(QString password, QString confirmation) {
  // The texts are captured by value because the action runs later, when the arguments of EnterNew
  // are gone.
  return [password, confirmation](QDialog& dialog) {
    Box(dialog, "edtPswd")->setText(password);
    Box(dialog, "edtConfirmPswd")->setText(confirmation);
    KeyClick(&dialog, Qt::Key_Return);
  };
}

class PasswordTest : public ::testing::Test {
 protected:
  // Asks a new object loaded from the file, so the answer shows what was saved and not what the
  // running program holds in memory.
  bool ReloadedAccepts(const std::string& password) {
    TSysOption reloaded(run_.IniPath());
    reloaded.Load();
    return reloaded.IsPassword(password);
  }

  RunFolder run_;  // no Option.ini: the default password "mekvir"
  ModalDriver driver_;
};

TEST_F(PasswordTest, AcceptsTheExactPasswordWithBlanksAroundIt) {
  // Blanks, tabs and line ends around the password are ignored, but a blank inside it counts, and
  // so does case.
  const struct {
    const char* typed;
    bool accepted;
  } cases[] = {{"mekvir", true},  {"  mekvir ", true}, {"\tmekvir\r\n", true},
               {"MEKVIR", false}, {"mek vir", false},  {"", false}};
  for (const auto& c : cases) {
    // This driver takes over from the fixture's for one row, so that each row has a box list of
    // its own.
    ModalDriver driver;
    driver.OnDialog(Enter(QString::fromUtf8(c.typed)));
    // A refused entry leaves the dialog open, and without this second action the driver would
    // report it as unexpected.
    if (!c.accepted)
      driver.OnDialog(PressEscape());
    EXPECT_EQ(CheckAdminPassword(nullptr), c.accepted) << c.typed;
    EXPECT_EQ(driver.Boxes().size(), c.accepted ? 0u : 1u) << c.typed;
    EXPECT_FALSE(driver.ActionsLeft());
  }
}

TEST_F(PasswordTest, WrongPasswordKeepsTheDialogOpenUntilCancel) {
  QString shown;
  driver_.OnDialog([](QDialog& dialog) {
    Box(dialog, "edtPswd")->setText(QStringLiteral("wrong"));
    dialog.findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
  });
  driver_.OnDialog([&shown](QDialog& dialog) {
    EXPECT_TRUE(dialog.isVisible());
    QLineEdit* box = Box(dialog, "edtPswd");
    EXPECT_EQ(box->text(), QStringLiteral("wrong"));
    EXPECT_EQ(dialog.focusWidget(), box);
    // displayText is what the box draws, while text is what it holds: five letters give five
    // stars.
    shown = box->displayText();
    dialog.findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
  });
  EXPECT_FALSE(CheckAdminPassword(nullptr));

  ASSERT_EQ(driver_.Boxes().size(), 1u);
  EXPECT_EQ(driver_.Boxes()[0].caption, QStringLiteral("提示"));
  EXPECT_EQ(driver_.Boxes()[0].text, QStringLiteral("密码错误 ！"));
  EXPECT_EQ(driver_.Boxes()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(shown, QStringLiteral("*****"));  // masked
}

// Both entries go to one dialog within a single call; the first fails only by its capital M.
TEST_F(PasswordTest, TheUserMayTryAgainAfterAWrongPassword) {
  driver_.OnDialog(Enter(QStringLiteral("Mekvir")));
  driver_.OnDialog(Enter(QStringLiteral("mekvir")));
  EXPECT_TRUE(CheckAdminPassword(nullptr));
  EXPECT_EQ(Texts(driver_.Boxes()), std::vector<QString>{QStringLiteral("密码错误 ！")});
}

TEST_F(PasswordTest, ChangedPasswordIsSavedAtOnce) {
  // Texts that differ only by blanks at their ends are the same password.
  driver_.OnDialog(EnterNew(QStringLiteral(" Neu-Pass7"), QStringLiteral("Neu-Pass7\t")));
  ChangeAdminPassword(nullptr);

  ASSERT_EQ(driver_.Boxes().size(), 1u);
  EXPECT_EQ(driver_.Boxes()[0].caption, QStringLiteral("提示"));
  EXPECT_EQ(driver_.Boxes()[0].text, QStringLiteral("管理员密码更改成功！"));
  EXPECT_EQ(driver_.Boxes()[0].icon, QMessageBox::Information);

  EXPECT_TRUE(ReloadedAccepts("Neu-Pass7"));
  EXPECT_FALSE(ReloadedAccepts("mekvir"));
  // The password must not stand in the file as readable text.
  EXPECT_EQ(ReadBytes(run_.IniPath()).find("Neu-Pass7"), std::string::npos);

  // The options in memory have changed too, so the new password works without a reload.
  driver_.OnDialog(Enter(QStringLiteral("Neu-Pass7")));
  EXPECT_TRUE(CheckAdminPassword(nullptr));
}

// Two blanks and an empty text are equal once the blanks are taken off, so the new password is
// empty. A single blank then passes the check, which the default password would refuse.
TEST_F(PasswordTest, EmptyNewPasswordIsAccepted) {
  driver_.OnDialog(EnterNew(QStringLiteral("  "), QString()));
  ChangeAdminPassword(nullptr);
  EXPECT_EQ(Texts(driver_.Boxes()), std::vector<QString>{QStringLiteral("管理员密码更改成功！")});
  EXPECT_TRUE(ReloadedAccepts(""));

  driver_.OnDialog(Enter(QStringLiteral(" ")));
  EXPECT_TRUE(CheckAdminPassword(nullptr));
}

TEST_F(PasswordTest, MismatchKeepsBothTextsAndChangesNothing) {
  driver_.OnDialog(EnterNew(QStringLiteral("abc"), QStringLiteral("abd")));
  driver_.OnDialog([](QDialog& dialog) {
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(Box(dialog, "edtPswd")->text(), QStringLiteral("abc"));
    EXPECT_EQ(Box(dialog, "edtConfirmPswd")->text(), QStringLiteral("abd"));
    EXPECT_EQ(Box(dialog, "edtConfirmPswd")->displayText(), QStringLiteral("***"));
    KeyClick(&dialog, Qt::Key_Escape);
  });
  ChangeAdminPassword(nullptr);

  ASSERT_EQ(driver_.Boxes().size(), 1u);
  EXPECT_EQ(driver_.Boxes()[0].caption, QStringLiteral("提示"));
  EXPECT_EQ(driver_.Boxes()[0].text, QStringLiteral("您两次输入的密码不一致，请重新输入！"));
  EXPECT_EQ(driver_.Boxes()[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(run_.Sys().IsPassword("mekvir"));
  // The run started without the file, so its mere existence would betray a save.
  EXPECT_FALSE(std::filesystem::exists(run_.IniPath()));
}

TEST_F(PasswordTest, FailedSaveIsShownAndTheDialogStaysOpen) {
  // A settings file in a folder that does not exist cannot be written.
  TSysOption unwritable(run_.Path() / "missing" / "Option.ini");
  TScopedInstall<TSysOption*> installed(SysOption, &unwritable);
  // The two texts agree, so the entry passes the comparison and gets as far as the save.
  driver_.OnDialog(EnterNew(QStringLiteral("secret"), QStringLiteral("secret")));
  // Is played only if the dialog is still open after the error box; otherwise nothing would be
  // there to receive it.
  driver_.OnDialog([](QDialog& dialog) {
    EXPECT_TRUE(dialog.isVisible());
    KeyClick(&dialog, Qt::Key_Escape);
  });
  ChangeAdminPassword(nullptr);

  ASSERT_EQ(driver_.Boxes().size(), 1u);  // no success message
  EXPECT_EQ(driver_.Boxes()[0].caption, QStringLiteral("提示"));
  EXPECT_EQ(driver_.Boxes()[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(driver_.Boxes()[0].text.contains(QStringLiteral("Option.ini")))
      << driver_.Boxes()[0].text.toStdString();
}

}  // namespace
