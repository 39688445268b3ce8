#pragma once

#include <QIcon>
#include <QPixmap>

// The product's images, compiled into the program so that it finds them wherever it is run
// from (build tree or installed). Resource numbers are those of app/Variant.h.
// User-interface thread only, after the QApplication exists.

// Bitmap `id` at its own size in layout pixels (drawn at double resolution on a HiDPI
// screen); a null pixmap when there is no such image.
QPixmap LoadBitmapResource(int id);

// Icon `id` with every size drawn for it (16 to 96 px for the tray icons, up to 256 px for
// the window icons); an empty icon when there is no such image.
QIcon LoadIconResource(int id);
