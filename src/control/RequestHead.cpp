/*
 * Reads a request head as a state machine fed one byte at a time. take hands bytes to takeByte,
 * which checks each by its place in the line; at a line feed endLine passes the line to
 * readRequestLine or readHeaderLine. Parts are kept as places in m_bytes, not as copies, and
 * nothing more is taken once the state leaves Incomplete.
 */
#include "control/RequestHead.h"

#include <algorithm>
#include <array>

namespace {

const std::array<QByteArrayView, 7> kMethods{"GET",  "POST",    "DELETE", "PUT",
                                             "HEAD", "OPTIONS", "PATCH"};

// A blank is not among these, so "Host :" is refused, and so is a header line that begins with a
// blank.
bool isTokenCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Bytes of 0x80 and over fail either way: negative where char is signed, above 0x7F where it is
// not.
bool isVisible(char c) {
    return c > ' ' && c < 0x7F;
}

// What may stand in a header's value: visible characters, blanks, and bytes of 0x80 and over.
bool isValueCharacter(char c) {
    return isVisible(c) || c == ' ' || c == '\t' || static_cast<unsigned char>(c) >= 0x80;
}

QByteArrayView trimmed(QByteArrayView text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

bool isAllOf(QByteArrayView text, bool (*allowed)(char)) {
    for (const char c : text) {
        if (!allowed(c))
            return false;
    }
    return true;
}

} // namespace

qsizetype RequestHead::take(QByteArrayView bytes) {
    qsizetype taken = 0;
    while (m_state == State::Incomplete && taken < bytes.size())
        takeByte(bytes.at(taken++));
    return taken;
}

// A byte that no line of a head can hold ends the reading at once; a whole line is read when its
// end comes.
void RequestHead::takeByte(char byte) {
    if (m_bytes.isEmpty() && (byte == '\r' || byte == '\n'))
        return; // blank lines before a request are allowed, as after a previous one
    // A head whose last line feed is byte 16384 still completes; one byte more is TooLarge.
    if (m_bytes.size() >= kMaxBytes) {
        m_state = State::TooLarge;
        return;
    }
    m_bytes.append(byte);
    if (byte == '\n') {
        endLine();
        return;
    }
    const bool inMethod = !m_requestLineRead && !m_methodRead;
    m_methodRead = m_methodRead || byte == ' ';
    // Only capitals and the blank fit the method, so "get" fails at its first letter.
    const bool fits = byte == '\r' || (inMethod ? (byte >= 'A' && byte <= 'Z') || byte == ' '
                                       : !m_requestLineRead ? isVisible(byte) || byte == ' '
                                                            : isValueCharacter(byte));
    // A line feed has returned above, so whatever follows a CR here is wrong: a CR stands only
    // right before a line feed.
    if (!fits || (m_bytes.size() >= 2 && m_bytes.at(m_bytes.size() - 2) == '\r'))
        m_state = State::Malformed;
}

void RequestHead::endLine() {
    // A view, not a copy: spanOf subtracts the start of m_bytes, so the pieces must lie in that
    // buffer, and it must not grow while they are in use.
    QByteArrayView line = QByteArrayView(m_bytes).sliced(m_lineBegin);
    line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    m_lineBegin = m_bytes.size();
    if (!m_requestLineRead) {
        m_requestLineRead = true;
        if (!readRequestLine(line))
            m_state = State::Malformed;
        return;
    }
    if (line.isEmpty()) {
        m_state = State::Complete;
        return;
    }
    if (!readHeaderLine(line))
        m_state = State::Malformed;
}

bool RequestHead::readRequestLine(QByteArrayView line) {
    const qsizetype firstBlank = line.indexOf(' ');
    const qsizetype lastBlank = line.lastIndexOf(' ');
    if (firstBlank <= 0 || lastBlank == firstBlank)
        return false;
    const QByteArrayView method = line.first(firstBlank);
    // In "GET /panes/cloud HTTP/1.1" the blanks are at 3 and 16, so the target is the 12
    // characters from 4. A third blank would fall inside it and is refused below.
    const QByteArrayView target = line.sliced(firstBlank + 1, lastBlank - firstBlank - 1);
    const QByteArrayView version = line.sliced(lastBlank + 1);
    const bool known = std::find(kMethods.cbegin(), kMethods.cend(), method) != kMethods.cend();
    if (!known || !target.startsWith('/') || target.contains(' ') ||
        (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return false;
    m_method = spanOf(method);
    m_target = spanOf(target);
    return true;
}

bool RequestHead::readHeaderLine(QByteArrayView line) {
    // The first colon divides, so "Host: localhost:8080" keeps its port in the value.
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    const QByteArrayView name = line.first(colon);
    if (!isAllOf(name, isTokenCharacter))
        return false;
    m_headers.append({spanOf(name), spanOf(trimmed(line.sliced(colon + 1)))});
    return true;
}

// A repeated header gives one entry for each line, which is how judge notices doubles. The views
// hold only while this head lives unchanged.
QList<QByteArrayView> RequestHead::values(QByteArrayView name) const {
    QList<QByteArrayView> found;
    for (const Header& header : m_headers) {
        if (viewOf(header.name).compare(name, Qt::CaseInsensitive) == 0)
            found.append(viewOf(header.value));
    }
    return found;
}
