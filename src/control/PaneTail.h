#pragma once

#include "common/BoundedLines.h"
#include "relay/RelayOutput.h"

#include <QStringList>
#include <array>

// Stands in front of a front end's output and keeps the newest lines of each pane, for the
// control interface to show: everything goes on to the front end unchanged, and a pane's tail
// costs what its lines' bytes cost, rendered only when asked for. Called on the core's thread.
class PaneTail final : public RelayOutput {
public:
    static constexpr qsizetype kMaxLines = 1000;
    static constexpr qsizetype kMaxChars = qsizetype{1024} * 1024;

    explicit PaneTail(RelayOutput& frontEnd) : m_frontEnd(frontEnd) {}

    void appendLine(Pane pane, const QString& text) override;
    void appendBlock(Pane pane, const QString& prefix, const QByteArray& block,
                     BlockForm form) override;
    void showPeer(Pane pane, const QString& caption) override;
    void showTitle(const QString& title) override;

    // The pane's last count lines as the pane shows them, oldest first.
    QStringList lastLines(Pane pane, qsizetype count) const;

private:
    BoundedLines& tailOf(Pane pane);
    const BoundedLines& tailOf(Pane pane) const;

    RelayOutput& m_frontEnd;
    // The newest entry stays even when it alone passes a bound, so a tail always ends with what
    // its pane shows last.
    std::array<BoundedLines, 2> m_tails{BoundedLines(kMaxChars, kMaxLines),
                                        BoundedLines(kMaxChars, kMaxLines)};
};
