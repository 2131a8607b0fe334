#include "evox/ini_editor_window.h"

#include "app/app_context.h"
#include "app/main_window.h"
#include "settings/settings_file.h"

namespace {

RemoteTextEditorValues iniEditorValues()
{
    RemoteTextEditorValues v;
    v.caption = QStringLiteral("Evolution-X INI Editor");
    v.fileName = QStringLiteral("evox.ini");
    v.section = Settings::evo;
    v.directoryKey = Settings::xboxini;
    v.connection = &TForm1::evoftp;
    v.directoryLabel = QStringLiteral("INI Directory");
    v.loadName = QStringLiteral("suiButton3");
    v.loadCaption = QStringLiteral("Load INI");
    v.saveName = QStringLiteral("suiButton2");
    v.closeName = QStringLiteral("suiButton1");
    return v;
}

} // namespace

TForm4::TForm4(AppContext& context)
    : RemoteTextEditor(context, iniEditorValues())
    , suiButton1(closeButton)
    , suiButton2(saveButton)
    , suiButton3(loadButton)
{
    setObjectName(QStringLiteral("TForm4"));
    onClick(suiButton1, [this] { suiButton1Click(); });
    onClick(suiButton2, [this] { suiButton2Click(); });
    onClick(suiButton3, [this] { suiButton3Click(); });
    centreOnScreen();
}

void TForm4::suiButton1Click()
{
    hide();
}

void TForm4::suiButton2Click()
{
    save();
}

void TForm4::suiButton3Click()
{
    load();
}
