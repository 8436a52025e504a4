#pragma once

#include <QString>

// Where and how much the recorder writes.
struct RecordPlace {
    QString folder;
    // The executable's file name, the start of every file name.
    QString baseName;
    // A file is not written past this size: a new pair begins first.
    qint64 maxFileBytes = 0;
    // The recorder's own files in the folder never take more than this together.
    qint64 maxTotalBytes = 0;
};
