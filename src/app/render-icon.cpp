#include "ui/AppIcon.h"

#include <QGuiApplication>

// Writes the program's icon as a PNG for the desktop entry: render-icon <size> <file>.
int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 3)
        return 2;
    const int size = QByteArray(argv[1]).toInt();
    return DrawAppIcon(size).save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
