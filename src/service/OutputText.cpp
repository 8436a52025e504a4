/*
 * Builds the written lines of an entry and, separately, counts them without building them. A block
 * is first joined to its entry's text as one string, which is then cut at its line breaks. Both
 * paths have to treat CR, LF and CR LF alike, so a change to one needs the same change in the
 * other.
 */
#include "service/OutputText.h"

#include "common/HexText.h"
#include "service/TerminalSafeText.h"

namespace {

QByteArray sideColumn(Pane pane) {
    return pane == Pane::Device ? QByteArrayLiteral("device  ") : QByteArrayLiteral("cloud   ");
}

QString shownText(const OutputEntry& entry) {
    if (!entry.form)
        return entry.text;
    return entry.text +
           (*entry.form == BlockForm::Hex ? HexText(entry.block) : BlockText(entry.block));
}

// LF, and CR but where LF follows.
qsizetype lineBreaks(QStringView text) {
    qsizetype breaks = 0;
    for (qsizetype index = 0; index < text.size(); ++index) {
        const bool crBeforeLf =
            text[index] == u'\r' && index + 1 < text.size() && text[index + 1] == u'\n';
        if ((text[index] == u'\n' || text[index] == u'\r') && !crBeforeLf)
            ++breaks;
    }
    return breaks;
}

} // namespace

void OutputText::append(QByteArray& out, const OutputEntry& entry) {
    const QString text = shownText(entry);
    const QStringView view(text);
    qsizetype lineStart = 0;
    // Runs one step past the last character, so that what follows the last break is written too;
    // an empty text still makes one line.
    for (qsizetype index = 0;; ++index) {
        const bool end = index == view.size();
        if (!end && view[index] != u'\n' && view[index] != u'\r')
            continue;
        m_time.append(out, entry.timeUs);
        out += ' ';
        if (entry.pane)
            out += sideColumn(*entry.pane);
        AppendTerminalSafe(out, view.sliced(lineStart, index - lineStart));
        out += '\n';
        if (end)
            break;
        if (view[index] == u'\r' && index + 1 < view.size() && view[index + 1] == u'\n')
            ++index;
        lineStart = index + 1;
    }
}

qsizetype OutputLineCount(const OutputEntry& entry) {
    qsizetype lines = 1 + lineBreaks(entry.text);
    // The block's first line continues the text's last one: a text without breaks and a block of
    // three lines make 1 + 3 - 1 = 3.
    if (entry.form == BlockForm::Text)
        lines += BlockLineCount(entry.block) - 1;
    return lines;
}
