#pragma once

#include <QString>

// Where this build put the programs and files that the whole-program suites use. They are
// compiled into one small unit of their own: an absolute folder on a suite's compile line would
// make every unit of that suite new to ccache in each fresh checkout.
namespace BuiltPaths {

QString relayExecutable();
QString closeWindowExecutable();
QString guardHolder();
QString sourceFolder();
QString buildFolder();
// The systemd unit configured for the built executable.
QString testUnit();

} // namespace BuiltPaths
