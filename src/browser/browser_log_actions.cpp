/*
 * Saving and printing both turn the log list's current lines into text through logItemsText, so
 * lines cleared beforehand appear in neither.
 */
#include "services/app_services.h"
#include "browser/browser_window.h"
#include "shared/log_files.h"
#include "platform/dialogs/dialogs.h"

#include <QTextDocument>

// Saving, clearing and printing the file browser's log.

void TMainForm::SaveLog1Click()
{
    writeLogFile(m_context.paths.workingDir(), QStringLiteral("log3.log"),
                 logFileBytes(logItemsText(DebugListBox->lines())));
    m_context.dialogs->information(this, QStringLiteral("Log File Saved as \"log3.log\""));
}

void TMainForm::ClearLog1Click()
{
    DebugListBox->clear();
}

void TMainForm::PrintLog1Click()
{
    // The whole text is replaced, so nothing from an earlier print is printed again.
    RichEdit1->setPlainText(logItemsText(DebugListBox->lines()));
    printLog(*m_context.dialogs, this, *RichEdit1, QStringLiteral("Log File"));
}
