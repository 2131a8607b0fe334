/*
 * Saves, clears and prints the activity log, taking the text from the main window's log box at the
 * moment of each request.
 */
#include "app/app_context.h"
#include "app/main_window.h"
#include "shared/log_files.h"
#include "platform/dialogs/dialogs.h"

#include <QTextDocument>

// Saving, clearing and printing the activity log.

void TForm1::SaveLog2Click()
{
    writeLogFile(m_context.paths.workingDir(), QStringLiteral("log.log"), logFileBytes(suiMemo1->toPlainText()));
}

void TForm1::ClearLoh1Click()
{
    suiMemo1->clear();
}

void TForm1::PrintLog2Click()
{
    m_context.dialogs->information(this, QStringLiteral("Implemented in Next Release!"));
}

void TForm1::PrintLog1Click()
{
    // Replaces what the previous print left behind, so old lines are not printed again.
    RichEdit1->setPlainText(suiMemo1->toPlainText());
    printLog(*m_context.dialogs, this, *RichEdit1, QStringLiteral("Log Files"));
}
