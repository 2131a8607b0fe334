#pragma once

#include "platform/skin/skinned_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

struct AppContext;

// "Send Evolution-X a Command": sends a typed line over the file browser's connection.
class TForm8 : public SkinnedWindow
{
    Q_OBJECT
public:
    explicit TForm8(AppContext& context);

    QLabel* Label1;
    QLineEdit* suiEdit1;
    QPushButton* suiButton1; // "Send"
    QPushButton* suiButton2; // "Close"

    void suiButton1Click();
    void suiButton2Click();

private:
    AppContext& m_context;
};
