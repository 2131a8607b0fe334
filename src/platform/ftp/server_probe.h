#pragma once

#include <QCoroTask>
#include <QString>

// Whether an FTP server answers at `host` ("address[:port]", port 21 by default): the TCP
// connection stands and the greeting begins within timeoutMs. Nothing is sent; the connection is
// closed at once. A server whose port takes connections but who says nothing (a frozen dashboard
// on a live network stack) does not count as answering.
QCoro::Task<bool> ftpServerAnswers(QString host, int timeoutMs);
