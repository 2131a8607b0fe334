#pragma once

#include "platform/skin/skinned_window.h"

#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>

struct AppServices;
class QTextDocument;

// "Print/Save all Logs...": copies of both logs, to print or save them together.
class TForm15 : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit TForm15(AppServices& context);

    QGroupBox* suiGroupBox1;  // "FTP Log"
    QPlainTextEdit* suiMemo1; // copy of the activity log
    QGroupBox* suiGroupBox2;  // "Main Log"
    QPlainTextEdit* suiMemo2; // copy of the browser log
    QPushButton* suiButton4;  // "Get Logs"
    QPushButton* suiButton1;  // "Print"
    QPushButton* suiButton3;  // "Save"
    QPushButton* suiButton2;  // "Close"
    // Print buffer: every press of "Print" adds its block; nothing is ever taken out.
    QTextDocument* RichEdit1;

    // The two logs as they read now; the program's start-up connects them to the windows that keep them.
    std::function<QString()> activityLogText;
    std::function<QString()> browserLogText;

    void suiButton4Click();
    void suiButton1Click();
    void suiButton3Click();
    void suiButton2Click();

private:
    void appendToPrintBuffer(const QString& text);

    AppServices& m_context;
};
