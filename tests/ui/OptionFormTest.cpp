/*
 * Checks the options dialog against a settings file in a run folder made for each case. Values go
 * from the file through the Option object into the boxes when the form is built, and OK takes them
 * back the same way, so tests look at both ends: the file, read anew by Stored, and the object in
 * memory. The run folder therefore has to exist before the form. Dialogs and message boxes block
 * their caller, so a ModalDriver answers them, and its actions are queued before the dialog opens.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <future>

#include "KeyInput.h"
#include "ModalDriver.h"
#include "encoder/DeviceLock.h"
#include "platform/IniFile.h"
#include "platform/ScopedInstall.h"
#include "support/RunFolder.h"
#include "ui/OptionFormUnit.h"
#include "ui/WindowHooksUnit.h"

namespace {

// A value of [DoorlockOption] as the file holds it now; "(missing)" without the key.
std::string Stored(const RunFolder& run, std::string_view key) {
  // The default text tells a key that is absent from one stored with an empty value, such as
  // HotelID after OK with an empty box.
  return IniFile(run.IniPath()).ReadString("DoorlockOption", key, "(missing)");
}

// Asks from a second thread, because trying a lock that the calling thread may hold itself gives
// no useful answer. The async policy matters: a deferred task would run inside get(), on the
// calling thread. A lock taken here is released again before the answer is returned.
bool DeviceLockIsFree() {
  return std::async(std::launch::async,
                    [] {
                      if (!DeviceLock.try_lock())
                        return false;
                      DeviceLock.unlock();
                      return true;
                    })
      .get();
}

const QString kRestart = QStringLiteral("参数已经发生变化,请重新启动程序");

// The list holds COM1 to COM7. A stored "com3" selects index 2 and is saved as "COM3"; "COM8" is
// not in the list, so the box is empty and OK stores an empty name. Only a missing key falls back
// to COM1.
TEST(OptionFormTest, PortBoxSelectsTheStoredNameWithoutRegardToCaseAndOkSavesWhatItShows) {
  const struct {
    const char* stored;  // nullptr: no key
    int index;
    const char* shown;
  } cases[] = {{"com3", 2, "COM3"},
               {"COM7", 6, "COM7"},
               {"COM8", -1, ""},
               {"", -1, ""},
               {nullptr, 0, "COM1"}};
  for (const auto& c : cases) {
    const std::string ini =
        c.stored ? std::string("[DoorlockOption]\r\nPortName=") + c.stored + "\r\n" : "";
    RunFolder run(ini.c_str());
    ModalDriver driver;
    TOptionForm form;
    EXPECT_EQ(form.PortNameCmb->currentIndex(), c.index) << ini;
    EXPECT_EQ(form.PortNameCmb->currentText(), QString::fromUtf8(c.shown)) << ini;

    // The form is not shown here; the click alone runs the save and sets the result.
    form.OKBtn->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(Stored(run, "PortName"), c.shown) << ini;
    EXPECT_EQ(run.Opt().PortName, c.shown) << ini;
    EXPECT_EQ(Texts(driver.Boxes()), std::vector<QString>{kRestart});
  }
}

TEST(OptionFormTest, TypedValuesAreSavedAsTyped) {
  RunFolder run("[DoorlockOption]\r\nPortName=COM2\r\nHotelID=H1\r\n");
  ModalDriver driver;
  TOptionForm form;
  EXPECT_EQ(form.HotelIDEdit->text(), QStringLiteral("H1"));
  EXPECT_FALSE(form.LLockCheckBox->isChecked());

  // The keys are inserted into what the box holds, so COM2 has to go first.
  form.PortNameCmb->lineEdit()->clear();
  KeyClicks(form.PortNameCmb->lineEdit(), QStringLiteral("COM9"));
  form.HotelIDEdit->setText(QStringLiteral("北京饭店"));
  form.LLockCheckBox->setChecked(true);
  form.OKBtn->click();

  EXPECT_EQ(Stored(run, "PortName"), "COM9");
  EXPECT_EQ(Stored(run, "HotelID"), "北京饭店");
  EXPECT_EQ(Stored(run, "LLock"), "1");
  EXPECT_EQ(form.PortNameCmb->count(), 7);  // a typed name never joins the list
  // A second object loads the file from scratch, which shows that the Chinese text survives both
  // the writing and the reading.
  TOption reloaded(run.IniPath());
  reloaded.Load();
  EXPECT_EQ(reloaded.HotelID, "北京饭店");
}

TEST(OptionFormTest, OkWithoutChangeWritesAllFourKeysAndAsksForARestart) {
  // The section is spelled with a capital L here, unlike in Stored. COM2 is found all the same; if
  // case mattered, the box would fall back to COM1.
  RunFolder run("[DoorLockOption]\r\nPortName=COM2\r\n[Encoder]\r\nCallTimeoutSeconds=7\r\n");
  run.Opt().CurrentCardNo = 77;  // the counter in memory is written too
  ModalDriver driver;
  TOptionForm form;
  form.OKBtn->click();

  EXPECT_EQ(Stored(run, "PortName"), "COM2");
  EXPECT_EQ(Stored(run, "HotelID"), "");
  EXPECT_EQ(Stored(run, "LLock"), "0");
  EXPECT_EQ(Stored(run, "CurrentCardNo"), "77");
  // The encoder host's key, which the dialog does not show, stays.
  EXPECT_EQ(run.Opt().CallTimeoutSeconds(), 7);
  ASSERT_EQ(driver.Boxes().size(), 1u);
  EXPECT_EQ(driver.Boxes()[0].caption, QStringLiteral("提示"));
  EXPECT_EQ(driver.Boxes()[0].text, kRestart);
  EXPECT_EQ(driver.Boxes()[0].icon, QMessageBox::Information);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_TRUE(DeviceLockIsFree());
}

TEST(OptionFormTest, CancelChangesNothing) {
  // The lower-case name makes the byte comparison strict: the box shows COM3, so even a save of
  // untouched values would change the file.
  const char* ini = "[DoorlockOption]\r\nPortName=com3\r\nHotelID=H1\r\n";
  RunFolder run(ini);
  const std::string before = ReadBytes(run.IniPath());

  // Opened the way the encoder driver opens it: through the installed hooks.
  TWindowHooks hooks;
  TScopedInstall<TUiHooks*> installed(UiHooks, &hooks);
  ModalDriver driver;
  driver.OnDialog([](QDialog& dialog) {
    auto& form = dynamic_cast<TOptionForm&>(dialog);
    form.PortNameCmb->setCurrentIndex(4);
    form.HotelIDEdit->setText(QStringLiteral("other"));
    form.LLockCheckBox->setChecked(true);
    form.CancelBtn->click();
  });
  UiHooks->ShowDoorlockOptionDialog();

  // Without this check the test would also pass if no dialog had opened at all.
  EXPECT_FALSE(driver.ActionsLeft());
  EXPECT_TRUE(driver.Boxes().empty());
  EXPECT_EQ(ReadBytes(run.IniPath()), before);
  EXPECT_EQ(run.Opt().PortName, "com3");
  EXPECT_EQ(run.Opt().HotelID, "H1");
  EXPECT_FALSE(run.Opt().LLock);
}

TEST(OptionFormTest, FailedSaveIsShownAndTheDialogStaysOpenWithTheLockReleased) {
  RunFolder run;
  // A settings file in a folder that does not exist cannot be written.
  TOption unwritable(run.Path() / "missing" / "Option.ini");
  // Takes the place of the run folder's own options until the end of the test. It is declared
  // after the object it points to, so it is undone first.
  TScopedInstall<TOption*> installed(Option, &unwritable);
  ModalDriver driver;
  driver.OnDialog([](QDialog& dialog) {
    dynamic_cast<TOptionForm&>(dialog).HotelIDEdit->setText(QStringLiteral("H2"));
    dynamic_cast<TOptionForm&>(dialog).OKBtn->click();
  });
  // Runs once the error box has been answered and the first action has returned. Had the failed
  // save closed the dialog, this action would be left over and the ActionsLeft check would fail.
  driver.OnDialog([](QDialog& dialog) {
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(DeviceLockIsFree());
    dynamic_cast<TOptionForm&>(dialog).CancelBtn->click();
  });
  ShowOptionForm();

  EXPECT_FALSE(driver.ActionsLeft());
  ASSERT_EQ(driver.Boxes().size(), 1u);  // no restart message
  EXPECT_EQ(driver.Boxes()[0].caption, QStringLiteral("提示"));
  EXPECT_EQ(driver.Boxes()[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(driver.Boxes()[0].text.contains(QStringLiteral("Option.ini")));
  EXPECT_EQ(unwritable.HotelID, "H2");  // assigned before the save failed
}

TEST(OptionFormTest, TabOrderIsPortBoxOkCancelHotelCheckBox) {
  RunFolder run;
  TOptionForm form;
  form.show();
  form.activateWindow();
  // QApplication::focusWidget() gives null while no window of the program is active, so the keys
  // have to wait for this.
  ASSERT_TRUE(WaitForWindowActive(&form));
  form.PortNameCmb->setFocus();

  std::vector<QString> order;
  // Each round notes the focused control before it presses Tab, so five rounds cover five controls
  // and where the last Tab leads is not checked.
  for (int i = 0; i < 5; ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    if (focus->parentWidget() == form.PortNameCmb)
      focus = form.PortNameCmb;  // its line edit
    order.push_back(focus->objectName());
    KeyClick(focus, Qt::Key_Tab);
  }
  EXPECT_EQ(order, (std::vector<QString>{"PortNameCmb", "OKBtn", "CancelBtn", "HotelIDEdit",
                                         "LLockCheckBox"}));
}

}  // namespace
