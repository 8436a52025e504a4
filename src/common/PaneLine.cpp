/*
 * Builds pane lines with their size counted up front, and joins prefix and block into text only in
 * rendered().
 */
#include "common/PaneLine.h"

#include "common/HexText.h"

namespace {

QString withUnixLineBreaks(QString text) {
    if (!text.contains(QLatin1Char('\r')))
        return text;
    // Pairs go first; otherwise each CR LF would end up as two breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The pane lines a text makes: CR LF, LF and CR each start a new one.
qsizetype lineCount(QStringView text) {
    qsizetype lines = 1;
    for (qsizetype index = 0; index < text.size(); ++index) {
        // The CR of a pair is passed over and its LF counted, so "a\r\nb" makes 2 lines.
        const bool crBeforeLf = text[index] == QLatin1Char('\r') && index + 1 < text.size() &&
                                text[index + 1] == QLatin1Char('\n');
        if ((text[index] == QLatin1Char('\n') || text[index] == QLatin1Char('\r')) && !crBeforeLf)
            ++lines;
    }
    return lines;
}

} // namespace

PaneLine PaneLine::ofText(QString text) {
    const qsizetype chars = text.size();
    const qsizetype lines = lineCount(text);
    return {std::move(text), {}, std::nullopt, chars, lines};
}

PaneLine PaneLine::ofBlock(QString prefix, QByteArray block, BlockForm form) {
    const bool hex = form == BlockForm::Hex;
    qsizetype lines = lineCount(prefix);
    if (!hex) {
        const QByteArrayView shown = BlockTextBytes(block);
        // The block starts on the prefix's last line, hence the minus one: a one-line prefix with
        // "a\nb" makes 1 + 2 - 1 = 2.
        lines += ShownLineCount(shown) - 1;
        if (shown.size() < block.size())
            block = block.first(shown.size());
    }
    // Computed before the moves below empty both; in hex, a 10-character prefix and 3 bytes give
    // 16.
    const qsizetype chars = prefix.size() + (hex ? 2 : 1) * block.size();
    return {std::move(prefix), std::move(block), form, chars, lines};
}

QString PaneLine::rendered() const {
    if (!form)
        return withUnixLineBreaks(prefix);
    if (*form == BlockForm::Hex)
        return prefix + HexText(block);
    return withUnixLineBreaks(prefix + BlockText(block));
}
