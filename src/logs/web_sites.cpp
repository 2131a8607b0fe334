/*
 * Supplies the dashboards' web addresses from macros that must expand to string literals.
 */
#include "logs/web_sites.h"

QString evolutionXWebSite()
{
    return QStringLiteral(QR_EVOX_WEBSITE);
}

QString nexgenWebSite()
{
    return QStringLiteral(QR_NEXGEN_WEBSITE);
}
