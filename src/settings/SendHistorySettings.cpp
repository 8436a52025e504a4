/*
 * Keeps the list of sent messages as numbered key pairs under a count. Saving hands the count and
 * the pairs to one WriteStrings call, so a reader's snapshot finds them in step. Loading trusts
 * the count only within bounds and keeps the stored order.
 */
#include "settings/SendHistorySettings.h"

#include "settings/IniFile.h"
#include "settings/IntegerText.h"

namespace {

const QString& sectionName() {
    static const QString name = QStringLiteral("SendHistory");
    return name;
}

QString formName(MessageForm form) {
    return form == MessageForm::Hex ? QStringLiteral("hex") : QStringLiteral("text");
}

// Keys count from 1, so index 0 is stored as Message1 and Form1.
QString messageKey(qsizetype index) {
    return QStringLiteral("Message%1").arg(index + 1);
}

QString formKey(qsizetype index) {
    return QStringLiteral("Form%1").arg(index + 1);
}

} // namespace

QList<TypedEntry> ReadSendHistory(const QString& path) {
    const IniSnapshot ini(path);
    // The bounds keep a hand-edited count from driving the loop: -5 gives no entries, and a huge
    // number stops at kMaxEntries.
    const qint32 count = qBound(0, ini.ReadInteger(sectionName(), QStringLiteral("Count"), 0),
                                static_cast<qint32>(SendHistory::kMaxEntries));
    QList<TypedEntry> entries;
    for (qsizetype i = 0; i < count; ++i) {
        const QString text = ini.ReadString(sectionName(), messageKey(i), QString());
        const QString form = ini.ReadString(sectionName(), formKey(i), QString());
        // A missing or empty message leaves no gap: with Message2 empty, Message3 becomes the
        // second entry.
        if (text.isEmpty())
            continue;
        // Case is ignored, and a missing or unknown form falls back to text.
        entries.append({text, form.compare(formName(MessageForm::Hex), Qt::CaseInsensitive) == 0
                                  ? MessageForm::Hex
                                  : MessageForm::Text});
    }
    return entries;
}

void WriteSendHistory(const QString& path, const QList<TypedEntry>& entries) {
    QList<QPair<QString, QString>> values{
        {QStringLiteral("Count"), IntToStr(static_cast<qint32>(entries.size()))}};
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Quoted, so that blanks at either end and quotes of the message's own survive a read.
        values.append({messageKey(i), QLatin1Char('"') + entries.at(i).text + QLatin1Char('"')});
        values.append({formKey(i), formName(entries.at(i).form)});
    }
    TIniFile(path).WriteStrings(sectionName(), values);
}
