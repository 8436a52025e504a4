#pragma once

#include "relay/RelayOutput.h"

#include <QStringList>
#include <array>
#include <deque>
#include <optional>

// What a relay core wrote, as its panes and labels would show it: per pane its lines and the
// last caption of its peer, and the last title. Lines are split and blocks rendered as a pane
// does it: CR LF, LF and CR each start a line, a block's bytes become its text or its hex.
// Like a pane, each pane here keeps only its newest entries once they pass kMaxBytes, and
// renders them only when its lines are asked for, so a long transfer costs a test little.
class RecordedOutput final : public RelayOutput {
public:
    static constexpr qsizetype kMaxBytes = qsizetype{16} * 1024 * 1024;

    RecordedOutput() = default;

    void appendLine(Pane pane, const QString& text) override;
    void appendBlock(Pane pane, const QString& prefix, const QByteArray& block,
                     BlockForm form) override;
    void showPeer(Pane pane, const QString& caption) override;
    void showTitle(const QString& title) override;

    // The pane's lines in order, each with its time where one was written.
    QStringList lines(Pane pane) const;
    // The last caption of the pane's peer; empty until one is shown.
    QString peer(Pane pane) const;
    // The last title; empty until one is shown.
    QString title() const { return m_title; }

private:
    // A line, or a block with its prefix.
    struct Entry {
        QString prefix;
        QByteArray block;
        std::optional<BlockForm> form;
    };
    struct PaneRecord {
        std::deque<Entry> entries;
        qsizetype bytes = 0;
        QString peer;
    };

    void keep(Pane pane, Entry entry);
    static QString rendered(const Entry& entry);
    PaneRecord& recordOf(Pane pane);
    const PaneRecord& recordOf(Pane pane) const;

    std::array<PaneRecord, 2> m_panes;
    QString m_title;
};

// The pane's lines without their times.
QStringList LoggedLines(const RecordedOutput& output, Pane pane);
