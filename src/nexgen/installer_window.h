#pragma once

#include "platform/dialogs/dialogs.h"
#include "platform/skin/skinned_window.h"

#include <QCoroTask>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>

struct AppServices;

// "Installing...": installs the neXgen dashboard over the neXgen connection in three steps.
class TForm6 : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit TForm6(AppServices& context);

    QGroupBox* suiGroupBox1; // "Options"
    QPushButton* suiButton1; // "Install neXgen"
    QPushButton* suiButton2; // "Install XML"
    QPushButton* suiButton3; // "Finalize"
    QPlainTextEdit* suiMemo1; // the instructions
    QPushButton* suiButton4; // "Close"

    FileDialogOptions O; // the program file
    FileDialogOptions O2; // the configuration file

    QCoro::Task<> suiButton1Click();
    QCoro::Task<> suiButton2Click();
    QCoro::Task<> suiButton3Click();
    void suiButton4Click();

private:
    QCoro::Task<> install(FileDialogOptions dialog);

    AppServices& m_context;
};
