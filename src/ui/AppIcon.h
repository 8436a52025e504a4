#pragma once

#include <QIcon>
#include <QImage>

// The program's icon: a device and a cloud with traffic flowing both ways between them.
QImage DrawAppIcon(int size);
// The icon at the sizes window managers and task bars ask for.
QIcon AppIcon();
