#pragma once

#include <QString>
#include <QStringList>

// Names as a sentence lists them: "Den", "Den and Hall", "Den, Hall and Attic". With named >= 0
// and more items than that, the first named ones and "and N more".
inline QString listText(const QStringList& items, qsizetype named = -1)
{
    if (named >= 0 && items.size() > named)
        return QStringList(items.mid(0, named)).join(QStringLiteral(", "))
            + QStringLiteral(" and %1 more").arg(items.size() - named);
    if (items.size() <= 1)
        return items.value(0);
    return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ")
        + items.last();
}
