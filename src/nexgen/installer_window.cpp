#include "nexgen/installer_window.h"

#include "services/console_list.h"

#include "services/app_services.h"
#include "platform/dialogs/error_display.h"
#include "services/dashboard_session.h"
#include "platform/skin/controls.h"


namespace {

const QSize kClientSize(348, 452);

const char* const kInstructions[] = {
    "This feature assumes you use this ",
    "method:",
    "msdashboard.xbe := Original M$ ",
    "Dashboard",
    "xboxdash.xbe := neXgen ",
    "Dashboard",
    "",
    "Due to my lack of neXgen FTP ",
    "knowledge, you ",
    "will have to use the EvoX FTP ",
    "server and ",
    "connect through the Evox FTP.",
    "",
    "When you click 'Install neXgen', it ",
    "will copy the ",
    "'default.xbe' to your ",
    "xbox C partition and rename to ",
    "'xboxdash.xbe'",
    "When you click 'Install XML', it will ",
    "copy the ",
    "'nexgen.xml' to your ",
    "xbox C partition.",
    "When you click 'Finalize', it will do ",
    "some finishing ",
    "up.",
    "",
    "Step 1. Click 'Install neXgen'",
    "Step 2. Click 'Install XML'",
    "Step 3: Click 'Finalize'",
    "Then your done!",
};

} // namespace

TForm6::TForm6(AppServices& context)
    : SkinnedWindow(QStringLiteral("Installing..."), kClientSize,
                    SystemMenuButton | MinimizeButton | MaximizeButton | CloseButton)
    , m_context(context)
{
    setObjectName(QStringLiteral("TForm6"));
    const int top = contentTop() + 6;
    const int inner = kClientSize.width() - 16;

    suiGroupBox1 = makeGroupBox(this, "suiGroupBox1", QStringLiteral("Options"), QRect(8, top, inner, 56));
    // Three equal buttons share the box after 8 pixels at each side and two gaps of 6: (332 - 16 -
    // 12) / 3 gives 101, so they start at 8, 115 and 222. The pixel lost in the division stays at
    // the right.
    const int buttonWidth = (inner - 16 - 2 * 6) / 3;
    suiButton1
        = makeButton(suiGroupBox1, "suiButton1", QStringLiteral("Install neXgen"), QRect(8, 20, buttonWidth, 27));
    suiButton2 = makeButton(suiGroupBox1, "suiButton2", QStringLiteral("Install XML"),
                            QRect(8 + buttonWidth + 6, 20, buttonWidth, 27));
    suiButton3 = makeButton(suiGroupBox1, "suiButton3", QStringLiteral("Finalize"),
                            QRect(8 + 2 * (buttonWidth + 6), 20, buttonWidth, 27));

    // Worked out from the bottom up: 452 - 8 - 27 puts the Close button at 417, and the memo takes
    // the height left between the group box and the button, with 8 pixels to each.
    const int closeTop = kClientSize.height() - 8 - 27;
    suiMemo1 = new QPlainTextEdit(this);
    suiMemo1->setObjectName(QStringLiteral("suiMemo1"));
    suiMemo1->setGeometry(8, top + 64, inner, closeTop - 8 - (top + 64));
    suiMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    suiMemo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    suiMemo1->setAccessibleName(QStringLiteral("Instructions"));
    QStringList lines;
    for (const char* line : kInstructions)
        lines << QString::fromLatin1(line);
    suiMemo1->setPlainText(lines.join(QLatin1Char('\n')));

    suiButton4
        = makeButton(this, "suiButton4", QStringLiteral("Close"), QRect(kClientSize.width() - 98, closeTop, 90, 27));

    O.initialName = QStringLiteral("nexgen.xbe");
    O.filter = QStringLiteral("nexgen.xbe (*.xbe)");
    O.title = QStringLiteral("You MUST choose nexgen.xbe!");
    O2.initialName = QStringLiteral("nexgen.xml");
    O2.filter = QStringLiteral("nexgen.xml (*.xml)");

    // The handler's return type picks the connectGuarded() overload: coroutine handlers go through
    // launchGuarded(), the plain Close handler through guarded().
    auto onClick = [this](QPushButton* button, auto handler) {
        connectGuarded(*m_context.dialogs, button, &QPushButton::clicked, this, handler);
    };
    onClick(suiButton1, &TForm6::suiButton1Click);
    onClick(suiButton2, &TForm6::suiButton2Click);
    onClick(suiButton3, &TForm6::suiButton3Click);
    onClick(suiButton4, &TForm6::suiButton4Click);

    // Its designed place on the screen, not centred.
    move(627, 133);
}

QCoro::Task<> TForm6::install(FileDialogOptions dialog)
{
    const std::optional<QString> chosen = m_context.dialogs->openFile(this, dialog);
    if (!chosen)
        co_return;
    co_await m_context.consoles->current()->session().installFile(*chosen);
}

QCoro::Task<> TForm6::suiButton1Click()
{
    co_await install(O);
}

QCoro::Task<> TForm6::suiButton2Click()
{
    co_await install(O2);
}

QCoro::Task<> TForm6::suiButton3Click()
{
    co_await m_context.consoles->current()->session().finalizeInstall();
}

void TForm6::suiButton4Click()
{
    hide();
}
