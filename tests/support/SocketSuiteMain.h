#pragma once

#include "platform/EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QTest>

// The main of a socket layer suite, built twice: on Qt's own event loop, where the layer
// watches a set of its own, and with SOCKET_SUITE_ON_EPOLL_LOOP on the loop that the relay's
// threads run, whose set the layer shares.
#ifndef SOCKET_SUITE_ON_EPOLL_LOOP
#define SOCKET_SUITE_ON_EPOLL_LOOP 0
#endif

#define SOCKET_SUITE_MAIN(Suite)                                                                   \
    int main(int argc, char** argv) {                                                              \
        if (SOCKET_SUITE_ON_EPOLL_LOOP)                                                            \
            QCoreApplication::setEventDispatcher(new EpollEventDispatcher());                      \
        const QCoreApplication application(argc, argv);                                            \
        Suite suite;                                                                               \
        return QTest::qExec(&suite, argc, argv);                                                   \
    }
