#pragma once

#include <QIcon>
#include <QImage>

class QPainter;

// The program's icon, a device and a cloud with traffic flowing both ways between them, painted
// on a square of the size from the painter's origin: the same picture on any paint device.
void PaintAppIcon(QPainter& painter, int size);
// The icon as an image of the size, transparent around the picture.
QImage DrawAppIcon(int size);
// The icon at the sizes window managers and task bars ask for.
QIcon AppIcon();
