#pragma once

#include <QString>
#include <QUrl>

// The address of a neXgen page: the "XBOX IP" text followed by the page path. A bare host
// (with or without a port) is asked for over http; a text that names its own scheme stands
// as typed.
QUrl consolePageAddress(const QString& xboxIp, const QString& pagePath);
