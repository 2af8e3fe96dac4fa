// Renders the program's windows and dialogs under Qt's offscreen platform into the
// folder given as the only argument, as PNG files for the documentation:
//   MainForm.png, MainFormToolMenu.png (with the 工具 menu open), CheckPasswordForm.png,
//   ChangePasswordForm.png, AboutForm.png, OptionForm.png, DoorlockTestForm.png,
//   MessageBox.png (the wrong-password message)
// The offscreen platform draws no window frames, so each picture gets a plain frame
// with the window's caption and icon drawn here. The main window runs on a door-lock
// system in a temporary run folder, serving on a free loopback port.
// Run by scripts/screenshots.sh.

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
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

bool Save(const QImage& image, const QDir& folder, const char* name) {
  const QString path = folder.filePath(QString::fromLatin1(name));
  if (image.save(path))
    return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  return false;
}

// Shows `window` and renders it once it is laid out.
QImage Shown(QWidget& window) {
  window.show();
  QApplication::processEvents();
  return Framed(window);
}

// The main window with its 工具 menu open below the menu bar.
QImage WithToolMenu(TMainForm& form) {
  QImage image = Framed(form);
  QMenu& menu = *form.ToolMenu;
  const QRect item = form.menuBar()->actionGeometry(menu.menuAction());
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
QImage ErrorBox(QWidget* parent, const QString& text) {
  QImage image;
  QTimer::singleShot(200, [&image] {
    if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      image = Framed(*box);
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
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
    ok = Save(Shown(form), out, "MainForm.png") && ok;
    ok = Save(WithToolMenu(form), out, "MainFormToolMenu.png") && ok;

    TCheckPasswordForm checkPassword(&form);
    ok = Save(Shown(checkPassword), out, "CheckPasswordForm.png") && ok;
    ok = Save(ErrorBox(&checkPassword, QStringLiteral("密码错误 ！")), out, "MessageBox.png") && ok;
    checkPassword.hide();
    TChangePasswordForm changePassword(&form);
    ok = Save(Shown(changePassword), out, "ChangePasswordForm.png") && ok;
    changePassword.hide();
    TAboutForm about(kDoorlockInterface);
    ok = Save(Shown(about), out, "AboutForm.png") && ok;
    about.hide();
    TOptionForm options;
    ok = Save(Shown(options), out, "OptionForm.png") && ok;
    options.hide();
    TDoorlockTestForm test;
    ok = Save(Shown(test), out, "DoorlockTestForm.png") && ok;
    test.hide();
  }
  std::filesystem::remove_all(run);
  return ok ? 0 : 1;
}
