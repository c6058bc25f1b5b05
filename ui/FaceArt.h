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
// 5 no grating, 6 grating present, 7 mouse pointer.
inline constexpr int kPictureCount = 7;

// Picture n (1..7) at `size` device-independent pixels; a null pixmap for other n.
QPixmap facePicture(int n, int size = 32, qreal devicePixelRatio = 1.0);
QIcon faceIcon(int n);
// Picture 7 as a cursor (hot spot at the arrow's tip).
QCursor faceCursor();

// "宋体" -> the installed Song/CJK faces, "Arial" -> a sans face; sizes in points.
QFont faceFont(const std::string& name, int pointSize, bool bold);

}  // namespace dd
