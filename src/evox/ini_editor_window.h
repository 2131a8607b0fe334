#pragma once

#include "shared/remote_text_editor.h"

// "Evolution-X INI Editor": evox.ini over the EvolutionX connection.
class TForm4 : public RemoteTextEditor
{
    Q_OBJECT
public:
    explicit TForm4(AppServices& context);

    QPushButton* suiButton1; // "Close"
    QPushButton* suiButton2; // "Save"
    QPushButton* suiButton3; // "Load INI"

    void suiButton1Click();
    QCoro::Task<> suiButton2Click();
    QCoro::Task<> suiButton3Click();
};
