#pragma once

#include <QByteArray>
#include <QString>

// The bytes of a secret (the control interface's token), overwritten where they lie once they
// are dropped: freed memory, a core dump or swapped-out pages would otherwise keep a token
// long after only its digest is needed. One holder at a time, so it cannot be copied; the
// bytes it is given must be held by no one else, whose copy it could not reach.
class SecretBytes final {
public:
    SecretBytes() = default;
    explicit SecretBytes(QByteArray bytes);
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    // The text's UTF-8 bytes; the text's own characters are overwritten.
    static SecretBytes FromText(QString text);

    const QByteArray& bytes() const { return m_bytes; }
    bool isEmpty() const { return m_bytes.isEmpty(); }
    // Characters, not bytes: UTF-8 continuation bytes are not counted.
    qsizetype characterCount() const;

private:
    void wipe();

    QByteArray m_bytes;
};
