/*
 * Answers from the current directory and privateDir at each call.
 */
#include "services/app_services.h"

#include <QDir>

QString AppPaths::workingDir() const
{
    return QDir::currentPath();
}

QString AppPaths::privateFile(const QString& name) const
{
    return QDir(privateDir).filePath(name);
}
