// Claims the single-instance name given as its argument, says "first" or "refused", and holds
// the claim until its standard input ends: a stand-in for a copy of the program, run by
// whichever user a test chooses.
#include "platform/SingleInstanceGuard.h"

#include <QString>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2)
        return 2;
    const SingleInstanceGuard guard(QString::fromLocal8Bit(argv[1]));
    std::puts(guard.isFirstInstance() ? "first" : "refused");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
