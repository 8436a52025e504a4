#pragma once

#include <QSplitter>

// The bar between the device pane (left) and the cloud pane (right). Dragging shows a line and
// moves the bar on release; the cloud pane keeps at least kMinPaneWidth pixels, and a device
// pane dragged to kMinPaneWidth or less collapses to nothing.
class PaneSplitter final : public QSplitter {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PaneSplitter)

public:
    static constexpr int kMinPaneWidth = 30;
    static constexpr int kBarWidth = 3;

    PaneSplitter(QWidget* left, QWidget* right, QWidget* parent);

    // Gives the left pane this width (within the limits) and the right pane the rest.
    void setLeftWidth(int width);

private:
    void collapseNarrowLeftPane();
};
