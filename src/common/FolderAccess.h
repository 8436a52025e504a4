#pragma once

#include <QString>

// Whether this process's user may create and replace files in the folder. The kernel decides,
// so root counts as able to write any folder of a writable file system.
bool IsWritableFolder(const QString& folder);

// Makes the folder and any missing folder above it, each readable by this user alone as
// per-user configuration and data folders should be. True when the folder is there and this
// user can write it, whether made now or before.
bool MakePrivateFolder(const QString& folder);
