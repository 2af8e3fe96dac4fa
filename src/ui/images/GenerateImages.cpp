// Draws the pictures of the dialogs into the folder given as the only argument:
//   CheckPassword.png  32 x 32, transparent: a key
//   ChangePassword.png 48 x 48, transparent: a padlock with a turning arrow
//   About.png          132 x 238: the product's panel in the About box
//   MainImages.png     64 x 16, transparent: the main window's image list, four 16 x 16
//                      images side by side (0 options, 1 change password, 2 about,
//                      3 exit)
//   MainIcon.png       32 x 32, transparent: the window icon, a room card
//   MainIcon.ico       the same icon drawn at 16, 32, 48 and 256 pixels, each image a
//                      PNG inside the icon file: the Windows program's icon (its
//                      resource file)
// The files are committed; build and run the target doorlock_images to draw them again.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

const QColor kGold(0xE0, 0xA8, 0x20);
const QColor kGoldDark(0x8A, 0x5A, 0x08);
const QColor kSteel(0x5A, 0x6E, 0x86);

QImage Transparent(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// A key lying from the upper left (its ring) to the lower right (its bit), drawn in a
// box of `size` pixels.
void DrawKey(QPainter& p, qreal size) {
  p.save();
  p.scale(size / 32.0, size / 32.0);
  p.translate(16, 16);
  p.rotate(45);
  QPainterPath key;
  key.addEllipse(QPointF(-9, 0), 7, 7);
  key.addRect(QRectF(-3, -2, 17, 4));
  key.addRect(QRectF(8, 2, 2.5, 4));
  key.addRect(QRectF(12, 2, 2.5, 5));
  key.setFillRule(Qt::WindingFill);
  QPainterPath hole;
  hole.addEllipse(QPointF(-11, 0), 2.6, 2.6);
  key = key.simplified().subtracted(hole);
  QLinearGradient fill(QPointF(0, -7), QPointF(0, 7));
  fill.setColorAt(0, kGold.lighter(135));
  fill.setColorAt(1, kGold);
  p.setPen(QPen(kGoldDark, 1.2));
  p.setBrush(fill);
  p.drawPath(key);
  p.restore();
}

QImage CheckPasswordPicture() {
  QImage image = Transparent(32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  DrawKey(p, 32);
  return image;
}

QImage ChangePasswordPicture() {
  QImage image = Transparent(48);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  // Shackle and body of the padlock.
  p.setPen(QPen(kSteel.darker(120), 5, Qt::SolidLine, Qt::FlatCap));
  p.setBrush(Qt::NoBrush);
  QPainterPath shackle;
  shackle.moveTo(12, 22);
  shackle.lineTo(12, 14);
  shackle.arcTo(QRectF(12, 4, 18, 18), 180, -180);
  shackle.lineTo(30, 22);
  p.drawPath(shackle);
  QLinearGradient body(QPointF(0, 20), QPointF(0, 42));
  body.setColorAt(0, kGold.lighter(140));
  body.setColorAt(1, kGold.darker(110));
  p.setPen(QPen(kGoldDark, 1.5));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(5, 20, 32, 23), 4, 4);
  p.setPen(Qt::NoPen);
  p.setBrush(kGoldDark);
  p.drawEllipse(QPointF(21, 29), 3, 3);
  p.drawRect(QRectF(20, 30, 2, 7));

  // The turning arrow that says "change".
  const QColor green(0x2E, 0x9A, 0x3C);
  p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(QRectF(30, 30, 14, 14), 90 * 16, 270 * 16);
  p.setPen(QPen(green, 3.5, Qt::SolidLine, Qt::FlatCap));
  p.drawArc(QRectF(30, 30, 14, 14), 90 * 16, 250 * 16);
  QPainterPath head;
  head.moveTo(37, 26);
  head.lineTo(43, 31);
  head.lineTo(37, 35.5);
  head.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(green);
  p.drawPath(head);
  return image;
}

QImage AboutPicture() {
  QImage image(132, 238, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  QLinearGradient sky(QPointF(0, 0), QPointF(0, 238));
  sky.setColorAt(0, QColor(0x14, 0x2B, 0x4C));
  sky.setColorAt(1, QColor(0x1D, 0x7A, 0x86));
  p.fillRect(image.rect(), sky);

  // A soft light behind the door.
  QRadialGradient glow(QPointF(66, 96), 70);
  glow.setColorAt(0, QColor(255, 255, 255, 60));
  glow.setColorAt(1, QColor(255, 255, 255, 0));
  p.fillRect(image.rect(), glow);

  // The door with its lock and handle.
  p.setPen(QPen(QColor(0xF2, 0xE6, 0xC8), 2));
  p.setBrush(QColor(0x6B, 0x3E, 0x1E));
  p.drawRect(QRectF(38, 40, 56, 104));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x80, 0x4C, 0x26));
  p.drawRect(QRectF(44, 48, 44, 38));
  p.drawRect(QRectF(44, 94, 44, 42));
  p.setBrush(QColor(0xD8, 0xD8, 0xD8));
  p.drawRoundedRect(QRectF(78, 84, 10, 24), 2, 2);
  p.setBrush(QColor(0x39, 0xD3, 0x5E));
  p.drawEllipse(QPointF(83, 89), 2, 2);
  p.setBrush(kGold);
  p.drawRoundedRect(QRectF(70, 100, 18, 4), 2, 2);

  // The room card held against the lock.
  p.save();
  p.translate(96, 112);
  p.rotate(-18);
  p.setPen(QPen(QColor(0x0E, 0x3A, 0x66), 1));
  p.setBrush(QColor(0xFA, 0xFA, 0xF5));
  p.drawRoundedRect(QRectF(-14, -9, 28, 18), 3, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2F, 0x6F, 0xB5));
  p.drawRect(QRectF(-14, -4, 28, 4));
  p.setBrush(kGold);
  p.drawRoundedRect(QRectF(-11, 2, 6, 5), 1, 1);
  p.restore();

  // The product's name.
  p.setPen(Qt::white);
  QFont big(QStringLiteral("WenQuanYi Micro Hei"));
  big.setPixelSize(30);
  big.setBold(true);
  p.setFont(big);
  p.drawText(QRectF(0, 156, 132, 40), Qt::AlignCenter, QStringLiteral("岚序"));
  QFont small(QStringLiteral("WenQuanYi Micro Hei"));
  small.setPixelSize(13);
  p.setFont(small);
  p.setPen(QColor(0xD6, 0xEE, 0xF2));
  p.drawText(QRectF(0, 196, 132, 20), Qt::AlignCenter, QStringLiteral("PMS 门锁接口"));
  return image;
}

// The main window's image list: the images of its tool-bar buttons, 16 x 16 each, in
// the order of their indexes.
void DrawGear(QPainter& p) {
  QPainterPath gear;
  const QPointF centre(8, 8);
  for (int i = 0; i < 8; ++i) {
    QPainterPath tooth;
    tooth.addRoundedRect(QRectF(-1.6, -7.6, 3.2, 4), 0.6, 0.6);
    QTransform turn;
    turn.translate(centre.x(), centre.y());
    turn.rotate(i * 45);
    gear.addPath(turn.map(tooth));
  }
  gear.addEllipse(centre, 5.4, 5.4);
  gear.setFillRule(Qt::WindingFill);
  QPainterPath hole;
  hole.addEllipse(centre, 2.2, 2.2);
  gear = gear.simplified().subtracted(hole);
  QLinearGradient fill(QPointF(0, 1), QPointF(0, 15));
  fill.setColorAt(0, kSteel.lighter(150));
  fill.setColorAt(1, kSteel);
  p.setPen(QPen(kSteel.darker(140), 0.9));
  p.setBrush(fill);
  p.drawPath(gear);
}

void DrawInformation(QPainter& p) {
  const QColor blue(0x2F, 0x6F, 0xB5);
  QRadialGradient fill(QPointF(6, 5), 10);
  fill.setColorAt(0, blue.lighter(150));
  fill.setColorAt(1, blue);
  p.setPen(QPen(blue.darker(140), 0.9));
  p.setBrush(fill);
  p.drawEllipse(QRectF(1, 1, 14, 14));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(8, 4.6), 1.3, 1.3);
  p.drawRoundedRect(QRectF(6.8, 6.8, 2.4, 6), 0.8, 0.8);
}

void DrawExit(QPainter& p) {
  // An open door in its frame, and an arrow leaving through it.
  p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1));
  p.setBrush(QColor(0xF4, 0xF1, 0xE8));
  p.drawRect(QRectF(1.5, 1.5, 8, 13));
  QPainterPath door;
  door.moveTo(1.5, 1.5);
  door.lineTo(6.5, 3);
  door.lineTo(6.5, 15.5);
  door.lineTo(1.5, 14.5);
  door.closeSubpath();
  p.setPen(QPen(QColor(0x5A, 0x32, 0x14), 0.9));
  p.setBrush(QColor(0x8B, 0x4F, 0x22));
  p.drawPath(door);
  const QColor red(0xC8, 0x32, 0x28);
  p.setPen(QPen(red, 2.2, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(QPointF(8, 8.5), QPointF(12.5, 8.5));
  QPainterPath head;
  head.moveTo(11.5, 4.5);
  head.lineTo(15.5, 8.5);
  head.lineTo(11.5, 12.5);
  head.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(red);
  p.drawPath(head);
}

QImage MainImages() {
  QImage image(64, 16, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  DrawGear(p);  // 0 options
  p.translate(16, 0);
  DrawKey(p, 16);  // 1 change password
  p.translate(16, 0);
  DrawInformation(p);  // 2 about
  p.translate(16, 0);
  DrawExit(p);  // 3 exit
  return image;
}

// The window icon: a room card with its magnetic stripe and a key symbol, drawn on
// 32 x 32 units scaled to `size` pixels.
QImage MainIcon(int size = 32) {
  QImage image = Transparent(size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  p.save();
  p.translate(16, 16);
  p.rotate(-12);
  p.setPen(QPen(QColor(0x0E, 0x3A, 0x66), 1.2));
  QLinearGradient card(QPointF(0, -10), QPointF(0, 10));
  card.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
  card.setColorAt(1, QColor(0xDC, 0xE6, 0xF0));
  p.setBrush(card);
  p.drawRoundedRect(QRectF(-14, -9.5, 28, 19), 3, 3);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2F, 0x6F, 0xB5));
  p.drawRect(QRectF(-13.4, -6, 26.8, 4.5));
  p.restore();
  p.translate(10, 13);
  DrawKey(p, 18);
  return image;
}

bool Save(const QImage& image, const QDir& folder, const char* name) {
  const QString path = folder.filePath(QString::fromLatin1(name));
  if (image.save(path))
    return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  return false;
}

void AppendLittleEndian(QByteArray& bytes, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i)
    bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An icon file whose images are PNG files (as Windows Vista and later read them): the
// header, one directory entry per image, then the images.
bool SaveIcon(const std::vector<QImage>& images, const QDir& folder, const char* name) {
  std::vector<QByteArray> pngs;
  for (const QImage& image : images) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
      return false;
    pngs.push_back(png);
  }
  QByteArray icon;
  AppendLittleEndian(icon, 0, 2);  // reserved
  AppendLittleEndian(icon, 1, 2);  // an icon, not a cursor
  AppendLittleEndian(icon, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int size = images[i].width();
    icon.append(static_cast<char>(size >= 256 ? 0 : size));  // 0 stands for 256
    icon.append(static_cast<char>(size >= 256 ? 0 : size));
    AppendLittleEndian(icon, 0, 1);   // no palette
    AppendLittleEndian(icon, 0, 1);   // reserved
    AppendLittleEndian(icon, 1, 2);   // colour planes
    AppendLittleEndian(icon, 32, 2);  // bits per pixel
    AppendLittleEndian(icon, static_cast<std::uint32_t>(pngs[i].size()), 4);
    AppendLittleEndian(icon, offset, 4);
    offset += static_cast<std::uint32_t>(pngs[i].size());
  }
  for (const QByteArray& png : pngs)
    icon.append(png);
  QFile file(folder.filePath(QString::fromLatin1(name)));
  if (file.open(QIODevice::WriteOnly) && file.write(icon) == icon.size())
    return true;
  std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  const bool ok =
      Save(CheckPasswordPicture(), folder, "CheckPassword.png") &&
      Save(ChangePasswordPicture(), folder, "ChangePassword.png") &&
      Save(AboutPicture(), folder, "About.png") && Save(MainImages(), folder, "MainImages.png") &&
      Save(MainIcon(), folder, "MainIcon.png") &&
      SaveIcon({MainIcon(16), MainIcon(32), MainIcon(48), MainIcon(256)}, folder, "MainIcon.ico");
  return ok ? 0 : 1;
}
