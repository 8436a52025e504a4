/*
 * Keeps what a relay core writes in memory, in one queue of raw entries per pane, so tests can ask
 * for it as lines. Writing goes through keep(), which also drops the oldest entries beyond the
 * size limit. Rendering and splitting wait until lines() is called.
 */
#include "RecordedOutput.h"

#include "WithoutTime.h"

#include "common/BlockText.h"
#include "common/HexText.h"

namespace {

// The pane lines a text makes: CR LF, LF and CR each start a new one.
QStringList paneLines(QString text) {
    // CR LF must go first: otherwise "a\r\nb" would become three lines instead of two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

// Measures an entry as stored, in prefix characters plus raw block bytes, not as rendered.
qsizetype sizeOf(const QString& prefix, const QByteArray& block) {
    return prefix.size() + block.size();
}

} // namespace

void RecordedOutput::appendLine(Pane pane, const QString& text) {
    keep(pane, {text, {}, std::nullopt});
}

void RecordedOutput::appendBlock(Pane pane, const QString& prefix, const QByteArray& block,
                                 BlockForm form) {
    keep(pane, {prefix, block, form});
}

void RecordedOutput::showPeer(Pane pane, const QString& caption) {
    recordOf(pane).peer = caption;
}

void RecordedOutput::showTitle(const QString& title) {
    m_title = title;
}

void RecordedOutput::keep(Pane pane, Entry entry) {
    PaneRecord& record = recordOf(pane);
    // The size is taken before the move below empties the entry.
    record.bytes += sizeOf(entry.prefix, entry.block);
    record.entries.push_back(std::move(entry));
    // The newest entry stays even when it alone passes the limit. With 15 MiB held, a new 2 MiB
    // entry makes 17, so the old one goes and 2 remain.
    while (record.bytes > kMaxBytes && record.entries.size() > 1) {
        record.bytes -= sizeOf(record.entries.front().prefix, record.entries.front().block);
        record.entries.pop_front();
    }
}

QString RecordedOutput::rendered(const Entry& entry) {
    // An entry without a form is a plain line, whose whole text is in the prefix.
    if (!entry.form)
        return entry.prefix;
    if (*entry.form == BlockForm::Hex)
        return entry.prefix + HexText(entry.block);
    return entry.prefix + BlockText(entry.block);
}

QStringList RecordedOutput::lines(Pane pane) const {
    QStringList lines;
    for (const Entry& entry : recordOf(pane).entries)
        lines += paneLines(rendered(entry));
    return lines;
}

QString RecordedOutput::peer(Pane pane) const {
    return recordOf(pane).peer;
}

RecordedOutput::PaneRecord& RecordedOutput::recordOf(Pane pane) {
    return m_panes.at(pane == Pane::Device ? 0 : 1);
}

const RecordedOutput::PaneRecord& RecordedOutput::recordOf(Pane pane) const {
    return m_panes.at(pane == Pane::Device ? 0 : 1);
}

QStringList LoggedLines(const RecordedOutput& output, Pane pane) {
    return WithoutTime(output.lines(pane));
}
