#pragma once

#include "shared/remote_text_editor.h"

// "neXgen XML Editor": nexgen.xml over the neXgen connection.
class TForm5 : public RemoteTextEditor
{
    Q_OBJECT
public:
    explicit TForm5(AppServices& context);

    QPushButton* suiButton1; // "Load XML"
    QPushButton* suiButton2; // "Close"
    QPushButton* suiButton3; // "Save"

    QCoro::Task<> suiButton1Click();
    void suiButton2Click();
    QCoro::Task<> suiButton3Click();
};
