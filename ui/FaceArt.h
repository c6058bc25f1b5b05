#pragma once
// The image list of the component (seven pictures, drawn here) and the fonts
// the faces name, mapped to what the system has.
#include <QCursor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <string>

namespace dd {

// Image-list positions: 1 "-" button, 2 "+" button, 3 not connected, 4 connected,
// 5 no grating, 6 grating present, 7 mouse pointer; then the stop button's own
// picture (kPictureStop), which is not in the image list.
inline constexpr int kPictureCount = 8;

// Picture n (1..8) at `size` device-independent pixels; a null pixmap for other n.
QPixmap facePicture(int n, int size = 32, qreal devicePixelRatio = 1.0);
QIcon faceIcon(int n);
// Picture 7 as a cursor (hot spot at the arrow's tip).
QCursor faceCursor();

// The faces' font: Liberation Sans (Arial's metrics) for Latin text with the Song
// face Noto Serif CJK SC for Chinese, named explicitly so that every machine draws
// the same. Both the Chinese set's "宋体" and the English set's "Arial" map to it;
// sizes in points.
QStringList faceFontFamilies();
QFont faceFont(const std::string& name, int pointSize, bool bold);

}  // namespace dd
