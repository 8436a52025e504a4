#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Reading the recorder's files back the way their users do: captures with tshark, the text log
// by its headings and hex dumps.

// Whether tshark can be run here.
bool TsharkAvailable();

// tshark's standard output for the arguments (its exit status in exitCode when given).
QByteArray RunTshark(const QStringList& arguments, int* exitCode = nullptr);

// The bytes of the TCP connection between two ends ("address:port") as tshark's "Follow TCP
// Stream" gives them, keyed by the end that sent them.
QMap<QString, QByteArray> FollowTcp(const QString& capture, const QString& oneEnd,
                                    const QString& otherEnd);

// The TCP conversations tshark finds, each as "address:port <-> address:port".
QStringList TcpConversations(const QString& capture);

// The packets tshark flags, one summary line each; empty when none: malformed packets, bad IPv4
// or TCP checksums, any TCP analysis finding (lost or unseen segments, retransmissions, full
// windows...) and every other warning or error but that of a reset. Payloads are taken as
// plain data.
QString FlaggedPackets(const QString& capture);

// The captures one after the other in one file (mergecap -a), as one recording's files read.
bool ConcatenateCaptures(const QStringList& captures, const QString& merged);

// Whether every capture reads to its end without a complaint (capinfos).
bool CapturesReadWhole(const QStringList& captures);

// The comments of a capture's packets, in order.
QStringList CaptureComments(const QString& capture);

// One record of the text log: its heading without the time, and the bytes its hex dump gives.
struct LoggedRecord {
    QString heading;
    QByteArray bytes;
};
// The records of a text log. A last line cut short (the program killed while writing) ends the
// list; bytes of a dump line that fails to parse make the test fail.
QList<LoggedRecord> ReadTextLog(const QByteArray& log, bool* wellFormed = nullptr);
