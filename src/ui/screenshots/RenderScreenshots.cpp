// Renders the program's windows and dialogs into a folder, as PNG files for the
// documentation:
//   MainForm.png, MainFormToolMenu.png (with the 工具 menu open), CheckPasswordForm.png,
//   ChangePasswordForm.png, AboutForm.png, OptionForm.png, DoorlockTestForm.png,
//   MessageBox.png (the wrong-password message)
//
//   doorlock_screenshots FOLDER                   under Qt's offscreen platform
//   doorlock_screenshots FOLDER --system-frames   on the system's own platform
//
// The offscreen platform draws no window frames, so each picture gets a plain frame
// with the window's caption and icon drawn here. With --system-frames each window is
// shown on the screen and taken from it with the frame the system drew (on Windows
// and under wine). The main window runs on a door-lock system in a temporary run
// folder, serving on a free loopback port.
// Run by scripts/screenshots.sh and scripts/windows/screenshots.sh.

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/InterfaceKindUnit.h"
#include "app/InterfaceSystemUnit.h"
#include "ui/AboutFormUnit.h"
#include "ui/ChangePasswordFormUnit.h"
#include "ui/CheckPasswordFormUnit.h"
#include "ui/DialogSupportUnit.h"
#include "ui/DoorlockTestFormUnit.h"
#include "ui/InterfaceApplicationUnit.h"
#include "ui/MainFormUnit.h"
#include "ui/OptionFormUnit.h"

namespace {

// The window's picture inside a frame with its caption bar.
QImage Framed(QWidget& window) {
  const QPixmap content = window.grab();
  constexpr int kBorder = 1;
  constexpr int kCaption = 26;
  QImage image(content.width() + 2 * kBorder, content.height() + kCaption + kBorder,
               QImage::Format_RGB32);
  QPainter p(&image);
  p.fillRect(image.rect(), QColor(0x3A, 0x5A, 0x86));
  QLinearGradient caption(QPointF(0, 0), QPointF(image.width(), 0));
  caption.setColorAt(0, QColor(0x0A, 0x24, 0x6A));
  caption.setColorAt(1, QColor(0xA6, 0xCA, 0xF0));
  p.fillRect(QRect(kBorder, kBorder, image.width() - 2 * kBorder, kCaption - kBorder), caption);
  window.windowIcon().paint(&p, QRect(6, 5, 16, 16));
  QFont font = DefaultDialogFont();
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRect(28, 0, image.width() - 32, kCaption), Qt::AlignVCenter | Qt::AlignLeft,
             window.windowTitle());
  p.drawPixmap(kBorder, kCaption, content);
  return image;
}

// Lets the system draw what was just shown: its frame and the window's content.
void LetTheSystemDraw() {
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    QThread::msleep(50);
  }
}

// The screen's picture of `area` (desktop coordinates).
QImage FromScreen(const QRect& area) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
      .toImage();
}

// The window's picture with its frame: as the system drew it, or drawn here.
QImage Picture(QWidget& window, bool systemFrames) {
  if (!systemFrames)
    return Framed(window);
  window.raise();
  window.activateWindow();
  LetTheSystemDraw();
  return FromScreen(window.frameGeometry());
}

bool Save(const QImage& image, const QDir& folder, const char* name) {
  const QString path = folder.filePath(QString::fromLatin1(name));
  if (image.save(path))
    return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  return false;
}

// Shows `window` and renders it once it is laid out.
QImage Shown(QWidget& window, bool systemFrames) {
  window.show();
  QApplication::processEvents();
  return Picture(window, systemFrames);
}

// The main window with its 工具 menu open below the menu bar.
QImage WithToolMenu(TMainForm& form, bool systemFrames) {
  QMenu& menu = *form.ToolMenu;
  const QRect item = form.menuBar()->actionGeometry(menu.menuAction());
  if (systemFrames) {
    menu.popup(form.menuBar()->mapToGlobal(item.bottomLeft()));
    LetTheSystemDraw();
    const QImage image = FromScreen(form.frameGeometry());
    menu.hide();
    return image;
  }
  QImage image = Framed(form);
  menu.popup(form.menuBar()->mapToGlobal(item.bottomLeft()));
  QApplication::processEvents();
  const QPixmap popup = menu.grab();
  menu.hide();
  QPainter p(&image);
  // In the framed picture the window's content starts below the caption bar.
  const QPoint at = form.menuBar()->mapTo(&form, item.bottomLeft()) + QPoint(1, 26);
  p.fillRect(QRect(at + QPoint(3, 3), popup.size()), QColor(0, 0, 0, 60));
  p.drawPixmap(at, popup);
  return image;
}

// The message box as ShowErrorBox shows it.
QImage ErrorBox(QWidget* parent, const QString& text, bool systemFrames) {
  QImage image;
  QTimer::singleShot(200, [&image, systemFrames] {
    if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      image = Picture(*box, systemFrames);
      box->accept();
    }
  });
  ShowErrorBox(parent, text);
  return image;
}

std::uint16_t FreePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

}  // namespace

int main(int argc, char** argv) {
  const bool systemFrames = argc == 3 && std::string(argv[2]) == "--system-frames";
  if (argc != 2 && !systemFrames) {
    std::fprintf(stderr, "usage: %s <output folder> [--system-frames]\n", argv[0]);
    return 2;
  }
  if (!systemFrames)
    qputenv("QT_QPA_PLATFORM", "offscreen");
  TInterfaceApplication application(argc, argv);
  application.setWindowIcon(QIcon(UiPicture(QStringLiteral("MainIcon.png"))));
  const QDir out(QString::fromLocal8Bit(argv[1]));

  const std::filesystem::path run =
      std::filesystem::temp_directory_path() /
      ("doorlock-screenshots-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(run);
  std::ofstream(run / "Option.ini", std::ios::binary)
      << "[SysOption]\r\nDoorlockPortNo=" << FreePort() << "\r\n";

  bool ok = true;
  {
    TInterfaceSystem system(run);
    system.SelectKind(kDoorlockInterface);
    TMainForm form(system);
    ok = Save(Shown(form, systemFrames), out, "MainForm.png") && ok;
    ok = Save(WithToolMenu(form, systemFrames), out, "MainFormToolMenu.png") && ok;

    TCheckPasswordForm checkPassword(&form);
    ok = Save(Shown(checkPassword, systemFrames), out, "CheckPasswordForm.png") && ok;
    ok = Save(ErrorBox(&checkPassword, QStringLiteral("密码错误 ！"), systemFrames), out,
              "MessageBox.png") &&
         ok;
    checkPassword.hide();
    TChangePasswordForm changePassword(&form);
    ok = Save(Shown(changePassword, systemFrames), out, "ChangePasswordForm.png") && ok;
    changePassword.hide();
    TAboutForm about(kDoorlockInterface);
    ok = Save(Shown(about, systemFrames), out, "AboutForm.png") && ok;
    about.hide();
    TOptionForm options;
    ok = Save(Shown(options, systemFrames), out, "OptionForm.png") && ok;
    options.hide();
    TDoorlockTestForm test;
    ok = Save(Shown(test, systemFrames), out, "DoorlockTestForm.png") && ok;
    test.hide();
  }
  std::filesystem::remove_all(run);
  return ok ? 0 : 1;
}
