#pragma once

#include <QString>

// What a claim names.
enum class InstanceClaim {
    // An executable file name, within the user's login session.
    ExecutableName,
    // A settings file, by its canonical path, across all of the user's sessions: two copies on
    // one settings file would fight over its ports and its records wherever they were started.
    SettingsFile
};

// Allows one running instance per executable file name within the user's login session (and,
// for the headless service, one per settings file). The claim is a lock on a file in a folder
// that only the user can write (the user's runtime folder), so no other user can take or fake
// it; taking it is atomic, and the system releases it whenever the process ends, however it
// ends.
class SingleInstanceGuard final {
public:
    // Claims the name; it is compared exactly, letter case and extension included.
    explicit SingleInstanceGuard(const QString& name,
                                 InstanceClaim claim = InstanceClaim::ExecutableName);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // False when another instance holds the name. A claim the system could not make for any
    // other reason (no folder of the user's own) lets this instance run unguarded.
    bool isFirstInstance() const { return m_first; }

    // The folder of the claims: $XDG_RUNTIME_DIR, or else /tmp/tcp-device-relay-<uid>, made
    // when missing. Empty when the folder is not the user's own, or others can write to it.
    static QString ClaimFolder();

    // "程序 <file name> 正在运行中, 只能运行一个实例! "
    static QString RefusalMessage(const QString& fileName);

private:
    int m_descriptor = -1;
    bool m_first = true;
};
