#pragma once

#include <QIcon>
#include <QPixmap>

// The product's images, compiled into the program so that it finds them wherever it is run
// from (build tree or installed). Resource numbers are those of app/Variant.h.
// User-interface thread only, after the QApplication exists.

// Bitmap `id` at its own pixel size; a null pixmap when there is no such image.
QPixmap LoadBitmapResource(int id);

// Icon `id` with every size drawn for it (normal, double size, and a small version where one
// exists); an empty icon when there is no such image.
QIcon LoadIconResource(int id);
