/*
 * Paints the icon from vector shapes and wraps it as an image or a multi-size icon. AppIcon
 * renders each size afresh through DrawAppIcon, which calls PaintAppIcon, so no size is a
 * stretched copy of another.
 */
#include "ui/AppIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace {

void drawArrow(QPainter& painter, QPointF from, QPointF to, qreal head) {
    const QLineF back = QLineF(to, from).unitVector();
    // A step back from the tip as long as the head; across is its half width, so a head of 6 is
    // 7.2 wide at the base.
    const QPointF along = (back.p2() - back.p1()) * head;
    const QPointF across(-along.y() * 0.6, along.x() * 0.6);
    // The shaft stops 3 units short for a head of 6, so the round cap, 1.75 in radius, does not
    // blunt the point.
    painter.drawLine(QLineF(from, to + along * 0.5));
    QPainterPath tip;
    tip.moveTo(to);
    tip.lineTo(to + along + across);
    tip.lineTo(to + along - across);
    tip.closeSubpath();
    painter.fillPath(tip, painter.pen().color());
}

} // namespace

// Drawn on a 64-unit grid and scaled, so every size shows the same picture.
void PaintAppIcon(QPainter& painter, int size) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 64.0, size / 64.0);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1F, 0x4E, 0x79));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);

    // The device: a small box with a status light.
    painter.setBrush(QColor(0xF2, 0xF2, 0xF2));
    painter.drawRoundedRect(QRectF(8, 34, 18, 20), 3, 3);
    painter.setBrush(QColor(0x5C, 0xD6, 0x5C));
    painter.drawEllipse(QRectF(12, 38, 5, 5));

    // The cloud: three overlapping circles on a flat base.
    QPainterPath left;
    left.addEllipse(QRectF(34, 14, 14, 14));
    QPainterPath right;
    right.addEllipse(QRectF(42, 10, 16, 16));
    QPainterPath base;
    base.addRoundedRect(QRectF(32, 20, 28, 10), 5, 5);
    // United into one outline: added to a single path, the shapes would leave holes where they
    // overlap under the default odd-even fill.
    painter.fillPath(left.united(right).united(base), QColor(0xF2, 0xF2, 0xF2));

    QPen pen(QColor(0xFF, 0xC0, 0x3D), 3.5, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    drawArrow(painter, QPointF(22, 30), QPointF(38, 22), 6);
    drawArrow(painter, QPointF(46, 36), QPointF(30, 44), 6);
}

QImage DrawAppIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialized pixels.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    PaintAppIcon(painter, size);
    return image;
}

QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(DrawAppIcon(size)));
    return icon;
}
