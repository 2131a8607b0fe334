#include "platform/dialogs/error_display.h"

QString errorDisplayText(const QString& text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

void showDefaultError(Dialogs& dialogs, QWidget* parent, const QString& text)
{
    dialogs.error(parent, errorDisplayText(text));
}
