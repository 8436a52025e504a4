#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>

// A file of the recorder: created only where no file of that name exists, appended to through
// a buffer, and locked while open so that no other copy of the program prunes it. Every
// failure throws RecordFailure.
class RecordFile final {
    Q_DISABLE_COPY_MOVE(RecordFile)

public:
    // The new, empty file; nullptr when the name is taken.
    static std::unique_ptr<RecordFile> createNew(const QString& path);
    // Closes without writing what is buffered (after a failure).
    ~RecordFile();

    const QString& path() const { return m_path; }
    QString fileName() const;
    // Bytes written and buffered.
    qint64 size() const { return m_written + m_buffer.size(); }

    void append(QByteArrayView bytes);
    // Hands the buffer to the system.
    void writeOut();
    // Hands the buffer to the system and, when anything was written since the last sync,
    // waits until the disk has it. Fails when the file has been removed meanwhile (its folder
    // deleted): nothing written to it would ever be read.
    void sync();
    // Syncs and closes.
    void close();

private:
    RecordFile(int descriptor, QString path);
    void startWriteback();

    int m_descriptor;
    QString m_path;
    QByteArray m_buffer;
    qint64 m_written = 0;
    qint64 m_handedToDisk = 0;
    bool m_unsynced = false;
};
