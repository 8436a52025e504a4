#pragma once

#include <QByteArray>

// The whole answer, head and JSON body, with which the guard refuses a request it will not hand
// on (400, 401, 403, 408, 411, 413 or 431), closing the connection.
QByteArray RefusalAnswer(int status);
