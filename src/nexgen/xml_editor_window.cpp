/*
 * Configures the shared remote text editor for nexgen.xml: a set of values goes to the base class,
 * which provides the buttons, the loading and the saving, while the class here connects the clicks
 * and places the window.
 */
#include "nexgen/xml_editor_window.h"

#include "platform/dialogs/error_display.h"
#include "services/app_services.h"
#include "services/settings_file.h"

namespace {

RemoteTextEditorValues xmlEditorValues()
{
    RemoteTextEditorValues v;
    v.caption = QStringLiteral("neXgen XML Editor");
    v.fileName = QStringLiteral("nexgen.xml");
    v.section = Settings::nex;
    v.directoryKey = Settings::xboxxml;
    v.dashboard = DashboardSession::Dashboard::NeXgen;
    v.directoryLabel = QStringLiteral("XML Directory");
    v.loadName = QStringLiteral("suiButton1");
    v.loadCaption = QStringLiteral("Load XML");
    v.saveName = QStringLiteral("suiButton3");
    v.closeName = QStringLiteral("suiButton2");
    return v;
}

} // namespace

// The base class is constructed first, so its buttons can be taken over here as second names for
// the same widgets. Close is suiButton2 and Save is suiButton3, matching the names in
// xmlEditorValues().
TForm5::TForm5(AppServices& context)
    : RemoteTextEditor(context, xmlEditorValues())
    , suiButton1(loadButton)
    , suiButton2(closeButton)
    , suiButton3(saveButton)
{
    setObjectName(QStringLiteral("TForm5"));
    connectGuarded(*m_context.dialogs, suiButton1, &QPushButton::clicked, this, &TForm5::suiButton1Click);
    // Connected without the guard, as the handler does nothing but hide the window.
    connect(suiButton2, &QPushButton::clicked, this, [this] { suiButton2Click(); });
    connectGuarded(*m_context.dialogs, suiButton3, &QPushButton::clicked, this, &TForm5::suiButton3Click);
    // Its designed place on the screen, not centred.
    move(577, 28);
}

QCoro::Task<> TForm5::suiButton1Click()
{
    co_await load();
}

void TForm5::suiButton2Click()
{
    hide();
}

QCoro::Task<> TForm5::suiButton3Click()
{
    co_await save();
}
