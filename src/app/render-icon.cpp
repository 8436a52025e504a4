#include "ui/AppIcon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgGenerator>

namespace {

// The scalable icon: the same drawing, recorded as vector paths on the icon's 64-unit grid.
bool writeSvg(const QString& path) {
    constexpr int kGrid = 64;
    QSvgGenerator generator;
    generator.setFileName(path);
    generator.setSize(QSize(kGrid, kGrid));
    generator.setViewBox(QRect(0, 0, kGrid, kGrid));
    generator.setTitle(QStringLiteral("tcp-device-relay"));
    QPainter painter;
    if (!painter.begin(&generator))
        return false;
    PaintAppIcon(painter, kGrid);
    return painter.end();
}

} // namespace

// Writes the program's icon for the desktop: render-icon <size> <file.png>, or
// render-icon svg <file.svg>.
int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 3)
        return 2;
    const QString file = QString::fromLocal8Bit(argv[2]);
    if (QByteArray(argv[1]) == "svg")
        return writeSvg(file) ? 0 : 1;
    const int size = QByteArray(argv[1]).toInt();
    return DrawAppIcon(size).save(file, "PNG") ? 0 : 1;
}
