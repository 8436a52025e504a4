/*
 * Reads recorded captures and text logs back for tests. The capture functions run tshark, mergecap
 * or capinfos as child processes and turn their text output or exit code into Qt values. The text
 * log is parsed here directly, line by line, with each dump line checked against the bytes
 * gathered before it.
 */
#include "RecordReaders.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// tshark's checks that are off by default.
const QStringList& strictChecks() {
    static const QStringList checks{QStringLiteral("-o"), QStringLiteral("tcp.check_checksum:TRUE"),
                                    QStringLiteral("-o"), QStringLiteral("ip.check_checksum:TRUE")};
    return checks;
}

// What the devices send is no protocol tshark knows: every port's payload is plain data.
const QStringList& payloadAsData() {
    static const QStringList decodeAs{QStringLiteral("-d"),
                                      QStringLiteral("tcp.port==1-65535,data")};
    return decodeAs;
}

} // namespace

bool TsharkAvailable() {
    return !QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty();
}

QByteArray RunTshark(const QStringList& arguments, int* exitCode) {
    QProcess tshark;
    tshark.start(QStringLiteral("tshark"), arguments);
    tshark.waitForStarted();
    // With its input closed, tshark sees the end of input there instead of waiting for more.
    tshark.closeWriteChannel();
    QByteArray output;
    while (!tshark.waitForFinished(100))
        output += tshark.readAllStandardOutput();
    // The last output can arrive together with the process's end, after the loop's last read.
    output += tshark.readAllStandardOutput();
    if (exitCode)
        *exitCode = tshark.exitStatus() == QProcess::NormalExit ? tshark.exitCode() : -1;
    return output;
}

QMap<QString, QByteArray> FollowTcp(const QString& capture, const QString& oneEnd,
                                    const QString& otherEnd) {
    const QByteArray output =
        RunTshark({QStringLiteral("-r"), capture, QStringLiteral("-q"), QStringLiteral("-z"),
                   QStringLiteral("follow,tcp,raw,%1,%2").arg(oneEnd, otherEnd)});
    QMap<QString, QByteArray> bytes;
    // The report names the two ends first, then gives one hex line per piece of data, indented by
    // a tab when the second end sent it.
    QString nodes[2];
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("Node 0: ")) {
            nodes[0] = QString::fromLatin1(line.mid(8).trimmed());
        } else if (line.startsWith("Node 1: ")) {
            // Data is taken only once Node 1 is known, which skips the report's title and filter
            // lines above it.
            nodes[1] = QString::fromLatin1(line.mid(8).trimmed());
        } else if (!nodes[1].isEmpty() && !line.startsWith("====") && !line.isEmpty()) {
            const bool fromSecond = line.startsWith('\t');
            // Pieces from one end are joined in order: a line of a tab and "0a0b" adds the bytes
            // 0A 0B to the second end. An end that sent nothing gets no key.
            bytes[nodes[fromSecond ? 1 : 0]] += QByteArray::fromHex(line.trimmed());
        }
    }
    return bytes;
}

QStringList TcpConversations(const QString& capture) {
    const QByteArray output = RunTshark({QStringLiteral("-r"), capture, QStringLiteral("-q"),
                                         QStringLiteral("-z"), QStringLiteral("conv,tcp")});
    // Only rows with two ends match, so titles and column headings fall away. The spacing around
    // the arrow is evened out to one space, and the counters after the second end are dropped.
    static const QRegularExpression conversation(
        QStringLiteral("^(\\S+:\\d+)\\s+<->\\s+(\\S+:\\d+)"));
    QStringList conversations;
    for (const QByteArray& line : output.split('\n')) {
        const QRegularExpressionMatch match = conversation.match(QString::fromLatin1(line));
        if (match.hasMatch())
            conversations.append(match.captured(1) + QStringLiteral(" <-> ") + match.captured(2));
    }
    return conversations;
}

// The filter's last part lets a plain reset through, which would otherwise be listed for its
// warning alone. A reset that is malformed or has an analysis finding is still listed.
QString FlaggedPackets(const QString& capture) {
    // 6291456 is the severity of a warning; 0 is a bad checksum's status.
    const QString filter = QStringLiteral(
        "(_ws.malformed || tcp.analysis.flags || _ws.expert.severity >= 6291456 || "
        "tcp.checksum.status == 0 || ip.checksum.status == 0) && !(tcp.flags.reset == 1 && "
        "!tcp.analysis.flags && !_ws.malformed)");
    // The checksum terms of the filter depend on strictChecks(): tshark sets a good or bad status
    // only when it verifies. payloadAsData() keeps a dissector chosen by port from calling device
    // bytes malformed.
    return QString::fromUtf8(RunTshark(QStringList{QStringLiteral("-r"), capture} + strictChecks() +
                                       payloadAsData() + QStringList{QStringLiteral("-Y"), filter}))
        .trimmed();
}

namespace {

// Gives -1 for a tool that does not start, crashes or runs longer than two minutes, so that 0
// means a normal end with success.
int runTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForStarted() || !tool.waitForFinished(120000))
        return -1;
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

} // namespace

// -a appends the files in the order given; without it mergecap would order packets by their time
// stamps.
bool ConcatenateCaptures(const QStringList& captures, const QString& merged) {
    return runTool(QStringLiteral("mergecap"),
                   QStringList{QStringLiteral("-a"), QStringLiteral("-w"), merged} + captures) == 0;
}

// Counting the packets (-c) makes capinfos read each file through, and its exit code tells whether
// that worked.
bool CapturesReadWhole(const QStringList& captures) {
    return runTool(QStringLiteral("capinfos"), QStringList{QStringLiteral("-c")} + captures) == 0;
}

QStringList CaptureComments(const QString& capture) {
    const QByteArray output =
        RunTshark({QStringLiteral("-r"), capture, QStringLiteral("-T"), QStringLiteral("fields"),
                   QStringLiteral("-e"), QStringLiteral("frame.comment")});
    QStringList comments;
    // A packet without a comment prints an empty line, which is dropped, so an index in the result
    // is not a packet number.
    for (const QByteArray& line : output.split('\n')) {
        if (!line.isEmpty())
            comments.append(QString::fromUtf8(line));
    }
    return comments;
}

QList<LoggedRecord> ReadTextLog(const QByteArray& log, bool* wellFormed) {
    static const QRegularExpression heading(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6} (.+)$"));
    static const QRegularExpression dumpLine(QStringLiteral(
        "^([0-9a-f]{8})  ((?:[0-9a-f]{2} |   ){8}) ((?:[0-9a-f]{2} |   ){8}) \\|(.{1,16})\\|$"));
    QList<LoggedRecord> records;
    bool fine = true;
    // "a\nb\n" splits into "a", "b" and an empty piece, "a\nb" into "a" and "b"; the last piece
    // goes either way. Even an empty log yields one piece to remove.
    QList<QByteArray> lines = log.split('\n');
    // What follows the last LF is a line the writer never finished.
    lines.removeLast();
    for (const QByteArray& line : lines) {
        const QString text = QString::fromUtf8(line);
        // A heading opens a new record, and the dump lines after it add to that record until the
        // next heading. A dump line counts only if its offset equals the bytes gathered so far:
        // after one full line of 16 bytes the next must begin with 00000010.
        if (const QRegularExpressionMatch match = heading.match(text); match.hasMatch()) {
            records.append({match.captured(1), {}});
        } else if (const QRegularExpressionMatch dump = dumpLine.match(text);
                   dump.hasMatch() && !records.isEmpty() &&
                   dump.captured(1).toLongLong(nullptr, 16) == records.last().bytes.size()) {
            // A short last line pads its missing bytes with spaces; removing all spaces leaves
            // just the digit pairs, so "01 02" and padding become 0102.
            QString digits = dump.captured(2) + dump.captured(3);
            digits.remove(QLatin1Char(' '));
            records.last().bytes += QByteArray::fromHex(digits.toLatin1());
        } else {
            // Reading goes on after a bad line, so the caller still gets the other records along
            // with the false flag.
            fine = false;
        }
    }
    if (wellFormed)
        *wellFormed = fine;
    return records;
}
