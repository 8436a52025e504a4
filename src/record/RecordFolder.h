#pragma once

#include <QRegularExpression>
#include <QString>
#include <memory>

class RecordFile;

// The two files the recorder writes at a time, named alike: "<stem>.log" and "<stem>.pcapng".
struct RecordFilePair {
    QString stem;
    std::unique_ptr<RecordFile> log;
    std::unique_ptr<RecordFile> capture;
};

// The folder the recorder writes into, and the files in it that are its own: named
// "<base>-YYYYMMDD-HHMMSS[-N].log" or ".pcapng", base being the executable's file name. Other
// files are never touched; the recorder's own are never overwritten.
class RecordFolder final {
public:
    RecordFolder(QString path, QString baseName);

    const QString& path() const { return m_path; }

    // Creates the folder when it is missing; fails with RecordFailure when it is not a folder
    // that can be written.
    void prepare() const;

    // A new pair of empty files named for the local time. A name that any file already has,
    // also one that another program has just created, gets the next free sequence number.
    RecordFilePair createPair(qint64 timeUs);

    // Deletes the oldest pairs of the recorder's own files (its name, this user's regular
    // files), other than keepStem and other than files that another running copy has open,
    // until its files and reserve fit in total. Links, named pipes, folders and other users'
    // files are left alone and never waited on.
    void prune(qint64 totalBytes, qint64 reserveBytes, const QString& keepStem) const;

private:
    QString m_path;
    QString m_baseName;
    QRegularExpression m_ownName;
    // The last stamp used and the sequence number after it: names made within one second do
    // not test every taken name again.
    QString m_lastStamp;
    int m_nextSequence = 0;
};
