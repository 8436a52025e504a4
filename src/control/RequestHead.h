#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

// The head of one HTTP/1.x request (its request line and header lines, up to the blank line), read
// as its bytes arrive and checked byte by byte on the way, so that a connection that sends
// anything else is known at its first wrong byte, and none is held for more than kMaxBytes.
// Only what the interface understands passes: a method it knows, a target that is a path, HTTP/1.0
// or 1.1, header lines of a name and a value; lines end in CR LF or LF.
class RequestHead final {
public:
    static constexpr qsizetype kMaxBytes = qsizetype{16} * 1024;

    enum class State { Incomplete, Complete, Malformed, TooLarge };

    // Takes the next bytes of the connection and gives how many of them belong to the head: those
    // after it are the request's body or the next request.
    qsizetype take(QByteArrayView bytes);
    State state() const { return m_state; }

    // Once complete:
    QByteArrayView method() const { return viewOf(m_method); }
    QByteArrayView target() const { return viewOf(m_target); }
    // The values of every header line of that name (any case), trimmed, in order.
    QList<QByteArrayView> values(QByteArrayView name) const;

private:
    // A part of the head's bytes, kept by place so that the head may be copied and grow.
    struct Span {
        qsizetype begin = 0;
        qsizetype size = 0;
    };
    struct Header {
        Span name;
        Span value;
    };

    QByteArrayView viewOf(Span span) const {
        return QByteArrayView(m_bytes).sliced(span.begin, span.size);
    }
    Span spanOf(QByteArrayView part) const {
        return {part.data() - m_bytes.constData(), part.size()};
    }
    void takeByte(char byte);
    void endLine();
    bool readRequestLine(QByteArrayView line);
    bool readHeaderLine(QByteArrayView line);

    State m_state = State::Incomplete;
    QByteArray m_bytes;
    qsizetype m_lineBegin = 0;
    bool m_requestLineRead = false;
    bool m_methodRead = false;
    Span m_method;
    Span m_target;
    QList<Header> m_headers;
};
