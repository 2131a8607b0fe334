#pragma once

#include "platform/skin/skinned_window.h"

#include <QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

struct AppServices;
class FtpClient;

// "Send Evolution-X a Command": sends a typed line over the file browser's connection.
class TForm8 : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit TForm8(AppServices& context);

    QLabel* Label1;
    QLineEdit* suiEdit1;
    QPushButton* suiButton1; // "Send"
    QPushButton* suiButton2; // "Close"

    // The file browser's connection, which the typed lines go to.
    void setConnection(FtpClient* connection) { m_connection = connection; }

    QCoro::Task<> suiButton1Click();
    void suiButton2Click();

private:
    AppServices& m_context;
    FtpClient* m_connection = nullptr;
};
