#include "nexgen/xml_editor_window.h"

#include "app/app_context.h"
#include "app/main_window.h"
#include "settings/settings_file.h"

namespace {

RemoteTextEditorValues xmlEditorValues()
{
    RemoteTextEditorValues v;
    v.caption = QStringLiteral("neXgen XML Editor");
    v.fileName = QStringLiteral("nexgen.xml");
    v.section = Settings::nex;
    v.directoryKey = Settings::xboxxml;
    v.connection = &TForm1::nexftp;
    v.directoryLabel = QStringLiteral("XML Directory");
    v.loadName = QStringLiteral("suiButton1");
    v.loadCaption = QStringLiteral("Load XML");
    v.saveName = QStringLiteral("suiButton3");
    v.closeName = QStringLiteral("suiButton2");
    return v;
}

} // namespace

TForm5::TForm5(AppContext& context)
    : RemoteTextEditor(context, xmlEditorValues())
    , suiButton1(loadButton)
    , suiButton2(closeButton)
    , suiButton3(saveButton)
{
    setObjectName(QStringLiteral("TForm5"));
    onClick(suiButton1, [this] { suiButton1Click(); });
    onClick(suiButton2, [this] { suiButton2Click(); });
    onClick(suiButton3, [this] { suiButton3Click(); });
    // Its designed place on the screen, not centred.
    move(577, 28);
}

void TForm5::suiButton1Click()
{
    load();
}

void TForm5::suiButton2Click()
{
    hide();
}

void TForm5::suiButton3Click()
{
    save();
}
