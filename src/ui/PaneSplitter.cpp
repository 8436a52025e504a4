/*
 * Sets up two panes side by side, of which the left can vanish and the right takes the width a
 * resize adds.
 */
#include "ui/PaneSplitter.h"

PaneSplitter::PaneSplitter(QWidget* left, QWidget* right, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent) {
    setHandleWidth(kBarWidth);
    setOpaqueResize(false);
    addWidget(left);
    addWidget(right);
    left->setMinimumWidth(kMinPaneWidth);
    right->setMinimumWidth(kMinPaneWidth);
    setCollapsible(0, true);
    setCollapsible(1, false);
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    connect(this, &QSplitter::splitterMoved, this, &PaneSplitter::collapseNarrowLeftPane);
}

void PaneSplitter::setLeftWidth(int width) {
    const int available = qMax(0, this->width() - handleWidth());
    // In a splitter 603 wide, 600 are left beside the bar: asking for 590 gives 570 and 30.
    const int left = qBound(0, width, qMax(0, available - kMinPaneWidth));
    setSizes({left, available - left});
}

void PaneSplitter::collapseNarrowLeftPane() {
    const QList<int> widths = sizes();
    // Widths of 30 and 570 become 0 and 600; a left pane already at 0 is left alone.
    if (widths.at(0) > 0 && widths.at(0) <= kMinPaneWidth)
        setSizes({0, widths.at(0) + widths.at(1)});
}
