/*
 * Draws the component's eight small pictures with QPainter on a fixed 32 x 32 grid and serves them
 * as pixmaps, icons and a cursor, and builds the faces' font from a fixed list of families.
 * facePicture is the single entry point: it makes a transparent pixmap at the requested size and
 * pixel ratio, scales the painter from the grid, and picks one private drawing routine by number.
 * faceIcon and faceCursor only call facePicture at set sizes. The painter state each routine sets
 * stays in place for the next call inside the same picture.
 */
#include "FaceArt.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace dd {

namespace {

// Everything is drawn on a 32 x 32 grid and scaled.
void drawArrow(QPainter& p, bool right) {
  // The vertical gradient runs light blue at the top to dark blue at the bottom over the whole
  // grid height.
  QLinearGradient g(0, 0, 0, 32);
  g.setColorAt(0, QColor(70, 130, 220));
  g.setColorAt(1, QColor(20, 60, 150));
  p.setBrush(g);
  p.setPen(QPen(QColor(10, 30, 90), 1.2));
  // Two chevrons 10 units apart; for the right-pointing one, k = 0 gives (6,6) (18,16) (6,26)
  // (10,16) and k = 1 shifts it to a tip at x = 28.
  for (int k = 0; k < 2; ++k) {
    const double x0 = 6 + k * 10;
    QPainterPath path;
    if (right) {
      path.moveTo(x0, 6);
      path.lineTo(x0 + 12, 16);
      path.lineTo(x0, 26);
      path.lineTo(x0 + 4, 16);
    } else {
      // Mirrored shape: the tip sits at x0 and the notch at x0 + 8.
      path.moveTo(x0 + 12, 6);
      path.lineTo(x0, 16);
      path.lineTo(x0 + 12, 26);
      path.lineTo(x0 + 8, 16);
    }
    path.closeSubpath();
    p.drawPath(path);
  }
}

void drawDisc(QPainter& p, QColor c) {
  // The highlight centre (12,10) lies above and left of the disc's centre (16,16), so the disc
  // looks lit from the upper left.
  QRadialGradient g(12, 10, 20);
  g.setColorAt(0, c.lighter(160));
  g.setColorAt(1, c);
  p.setBrush(g);
  p.setPen(QPen(c.darker(160), 1.2));
  p.drawEllipse(QRectF(2, 2, 28, 28));
}

// A plug (left) and a socket (right); joined or apart.
void drawLink(QPainter& p, bool joined) {
  // When apart, the plug moves 4 units left and the socket 4 right: the plug body spans 4..11 and
  // the socket 21..28 instead of 8..15 and 17..24.
  const double gap = joined ? 0 : 4;
  p.setPen(QPen(QColor(40, 40, 40), 1));
  p.setBrush(QColor(235, 235, 235));
  // cable ends
  p.drawRect(QRectF(4, 14.5, 5 - gap / 2, 3));
  p.drawRect(QRectF(23 + gap / 2, 14.5, 5 - gap / 2, 3));
  // plug body with pins
  p.drawRoundedRect(QRectF(8 - gap, 10, 7, 12), 2, 2);
  p.setBrush(QColor(200, 170, 60));
  p.drawRect(QRectF(15 - gap, 12, 3, 2));
  p.drawRect(QRectF(15 - gap, 18, 3, 2));
  // socket
  p.setBrush(QColor(235, 235, 235));
  p.drawRoundedRect(QRectF(17 + gap, 10, 7, 12), 2, 2);
  // A white slash across the gap marks the broken link.
  if (!joined) {
    p.setPen(QPen(QColor(255, 255, 255), 2));
    p.drawLine(QPointF(13, 6), QPointF(19, 26));
  }
}

void drawGratingSlot(QPainter& p, bool present) {
  p.setPen(QPen(QColor(90, 90, 90), 1.2));
  p.setBrush(present ? QColor(225, 232, 245) : QColor(235, 235, 235));
  p.drawRect(QRectF(4, 4, 24, 24));
  if (present) {
    // Rulings and the fan of colours they spread.
    const QColor fan[] = {QColor(200, 0, 0), QColor(240, 140, 0), QColor(220, 210, 0), QColor(0, 170, 0),
                          QColor(0, 90, 230), QColor(120, 0, 200)};
    // Six coloured rays fan out from (16,16) to x = 27, ending at y = 6, 10, ... 26.
    for (int i = 0; i < 6; ++i) {
      p.setPen(QPen(fan[i], 2));
      p.drawLine(QPointF(16, 16), QPointF(27, 6 + i * 4));
    }
    p.setPen(QPen(QColor(40, 40, 90), 1));
    // Five dark rulings at x = 6, 8, 10, 12, 14.
    for (int x = 6; x <= 15; x += 2) p.drawLine(QPointF(x, 7), QPointF(x, 25));
  } else {
    p.setPen(QPen(QColor(200, 30, 30), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9, 9), QPointF(23, 23));
    p.drawLine(QPointF(23, 9), QPointF(9, 23));
  }
}

// A red octagon with a white bar.
void drawStop(QPainter& p) {
  QPainterPath path;
  // The corners of the 2..30 square are cut at 9.4 and 22.6 on each side.
  const double a = 9.4, b = 22.6;
  path.moveTo(a, 2);
  path.lineTo(b, 2);
  path.lineTo(30, a);
  path.lineTo(30, b);
  path.lineTo(b, 30);
  path.lineTo(a, 30);
  path.lineTo(2, b);
  path.lineTo(2, a);
  path.closeSubpath();
  p.setBrush(QColor(200, 30, 30));
  p.setPen(QPen(QColor(120, 10, 10), 1.2));
  p.drawPath(path);
  p.setBrush(Qt::white);
  p.setPen(Qt::NoPen);
  p.drawRect(QRectF(8, 13.5, 16, 5));
}

void drawPointer(QPainter& p) {
  QPainterPath path;
  // The pointer's tip is at (3,2), the point faceCursor uses as its hot spot.
  path.moveTo(3, 2);
  path.lineTo(3, 24);
  path.lineTo(9, 18.5);
  path.lineTo(13, 28);
  path.lineTo(17, 26.5);
  path.lineTo(13, 17);
  path.lineTo(21, 17);
  path.closeSubpath();
  p.setBrush(Qt::white);
  p.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.drawPath(path);
}

}  // namespace

QPixmap facePicture(int n, int size, qreal dpr) {
  // Any n outside 1..kPictureCount gives a null pixmap rather than an empty picture.
  if (n < 1 || n > kPictureCount) return {};
  // The pixmap has size * dpr device pixels; with size 16 and dpr 2 it is 32 x 32, and the scale
  // of 0.5 maps the grid onto 16 logical pixels.
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 32.0, size / 32.0);
  switch (n) {
    case 1: drawArrow(p, false); break;
    case 2: drawArrow(p, true); break;
    // Both link pictures draw the coloured disc first, so the plug and socket are painted on top
    // of it.
    case 3:
      drawDisc(p, QColor(200, 40, 40));
      drawLink(p, false);
      break;
    case 4:
      drawDisc(p, QColor(30, 160, 60));
      drawLink(p, true);
      break;
    case 5: drawGratingSlot(p, false); break;
    case 6: drawGratingSlot(p, true); break;
    case 7: drawPointer(p); break;
    case 8: drawStop(p); break;
  }
  return pm;
}

QIcon faceIcon(int n) {
  QIcon icon;
  // Each icon holds 16 and 32 pixel pictures at pixel ratios 1 and 2, four pixmaps in all.
  for (qreal dpr : {1.0, 2.0}) {
    icon.addPixmap(facePicture(n, 16, dpr));
    icon.addPixmap(facePicture(n, 32, dpr));
  }
  return icon;
}

// At size 32 the grid scale is 1, so the hot spot (3,2) falls on the pointer's tip.
QCursor faceCursor() { return QCursor(facePicture(7, 32, 2.0), 3, 2); }

QStringList faceFontFamilies() {
  // Latin in a face with Arial's metrics; Chinese in a Song face.
  return {QStringLiteral("Liberation Sans"), QStringLiteral("Noto Serif CJK SC")};
}

// The font name is not used: every call gets the same families, differing only in size and weight;
// a size of 0 or less keeps QFont's default size.
QFont faceFont(const std::string&, int pointSize, bool bold) {
  QFont f;
  f.setFamilies(faceFontFamilies());
  f.setStyleHint(QFont::SansSerif);
  if (pointSize > 0) f.setPointSize(pointSize);
  f.setBold(bold);
  return f;
}

}  // namespace dd
