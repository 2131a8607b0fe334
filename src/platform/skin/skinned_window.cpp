#include "platform/skin/skinned_window.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QWindow>

class SkinTitleBar : public QWidget
{
public:
    SkinTitleBar(const QString& caption, SkinnedWindow::TitleButtons buttons, SkinnedWindow* window)
        : QWidget(window)
        , m_window(window)
    {
        setObjectName(QStringLiteral("skinTitleBar"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(6, 2, 4, 2);
        row->setSpacing(2);
        m_caption = new QLabel(caption, this);
        m_caption->setObjectName(QStringLiteral("skinCaption"));
        QFont font = m_caption->font();
        font.setBold(true);
        m_caption->setFont(font);
        row->addWidget(m_caption, 1);
        if (buttons & SkinnedWindow::SystemMenuButton)
            addButton(QStringLiteral("skinMenuButton"), QStringLiteral("\u2261"), tr("Window menu"), [] {});
        if (buttons & SkinnedWindow::MinimizeButton)
            addButton(QStringLiteral("skinMinimizeButton"), QStringLiteral("_"), tr("Minimize"),
                      [this] { m_window->showMinimized(); });
        if (buttons & SkinnedWindow::MaximizeButton)
            addButton(QStringLiteral("skinMaximizeButton"), QStringLiteral("\u25a1"), tr("Maximize"),
                      [this] { m_window->isMaximized() ? m_window->showNormal() : m_window->showMaximized(); });
        if (buttons & SkinnedWindow::CloseButton)
            addButton(QStringLiteral("skinCloseButton"), QStringLiteral("\u00d7"), tr("Close"),
                      [this] { m_window->close(); });
    }

    void setCaption(const QString& caption) { m_caption->setText(caption); }

    // Colours only: the window's style sheet dresses the caption and the buttons. The look is
    // the window's own copy, which lives as long as the bar.
    void setLook(const SkinLook& look)
    {
        m_look = &look;
        setFixedHeight(look.titleHeight);
        m_caption->setAlignment(look.titleCentred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient gradient(rect().topLeft(), m_look->titleVertical ? rect().bottomLeft() : rect().topRight());
        gradient.setColorAt(0, m_look->titleStart);
        gradient.setColorAt(1, m_look->titleEnd);
        painter.fillRect(rect(), gradient);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        // Let the window manager move the window where it can; otherwise follow the mouse.
        QWindow* handle = m_window->windowHandle();
        if (handle && handle->startSystemMove())
            return;
        m_dragOffset = event->globalPosition().toPoint() - m_window->frameGeometry().topLeft();
        m_dragging = true;
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (m_dragging)
            m_window->move(event->globalPosition().toPoint() - m_dragOffset);
    }

    void mouseReleaseEvent(QMouseEvent*) override { m_dragging = false; }

private:
    template <typename Action>
    void addButton(const QString& name, const QString& glyph, const QString& accessible, Action action)
    {
        auto* button = new QToolButton(this);
        button->setObjectName(name);
        button->setText(glyph);
        button->setAccessibleName(accessible);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QToolButton::clicked, this, action);
        layout()->addWidget(button);
    }

    SkinnedWindow* m_window;
    QLabel* m_caption = nullptr;
    const SkinLook* m_look = &winXpLook();
    QPoint m_dragOffset;
    bool m_dragging = false;
};

SkinnedWindow::SkinnedWindow(const QString& caption, const QSize& clientSize, TitleButtons buttons, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setWindowTitle(caption); // also the window's accessible name, as Qt reads it
    setFixedSize(clientSize);
    m_titleBar = new SkinTitleBar(caption, buttons, this);
    applyLook(winXpLook());
}

QWidget* SkinnedWindow::titleBar() const
{
    return m_titleBar;
}

QMenuBar* SkinnedWindow::menuBar()
{
    if (!m_menuBar) {
        // A menu bar makes itself as wide as its parent whenever its style changes; on the window
        // itself it would run under the right border.
        m_menuHolder = new QWidget(this);
        m_menuHolder->setObjectName(QStringLiteral("skinMenuHolder"));
        m_menuBar = new QMenuBar(m_menuHolder);
        m_menuBar->setObjectName(QStringLiteral("skinMenuBar"));
        m_menuBar->setNativeMenuBar(false);
        m_menuBar->installEventFilter(this);
        layoutChrome(); // the window's style sheet already dresses it
    }
    return m_menuBar;
}

int SkinnedWindow::contentTop() const
{
    int top = m_look.borderWidth + m_look.titleHeight;
    if (m_menuBar)
        top += m_menuBar->sizeHint().height();
    return top;
}

void SkinnedWindow::applyLook(const SkinLook& look)
{
    // One restyle per window: a single style sheet for the frame, title bar, menu bar and every
    // control, with painting held back until all of it is in place.
    const bool visible = isVisible();
    if (visible)
        setUpdatesEnabled(false);
    m_look = look;
    m_titleBar->setLook(m_look);
    layoutChrome();
    restyle();
    if (visible) {
        setUpdatesEnabled(true);
        update();
    }
}

void SkinnedWindow::setOwnStyleSheet(const QString& sheet)
{
    m_ownSheet = sheet;
    restyle();
}

void SkinnedWindow::restyle()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, m_look.background);
    pal.setColor(QPalette::WindowText, m_look.windowText);
    pal.setColor(QPalette::Base, m_look.editBack);
    pal.setColor(QPalette::Text, m_look.editText);
    pal.setColor(QPalette::Button, m_look.buttonBottom);
    pal.setColor(QPalette::ButtonText, m_look.buttonText);
    pal.setColor(QPalette::Highlight, m_look.highlight);
    pal.setColor(QPalette::HighlightedText, m_look.highlightText);
    setPalette(pal);
    setAutoFillBackground(true);
    setStyleSheet(m_ownSheet.isEmpty() ? m_look.controlStyleSheet : m_look.controlStyleSheet + m_ownSheet);
}

void SkinnedWindow::layoutChrome()
{
    const int b = m_look.borderWidth;
    m_titleBar->setGeometry(b, b, width() - 2 * b, m_look.titleHeight);
    m_titleBar->raise();
    if (m_menuBar) {
        // The bar's height follows from the width it lays its items out in.
        const int inner = width() - 2 * b;
        m_menuHolder->resize(inner, m_menuHolder->height());
        const int height = m_menuBar->sizeHint().height();
        m_menuHolder->setGeometry(b, b + m_look.titleHeight, inner, height);
        m_menuBar->setGeometry(0, 0, inner, height);
        m_menuHolder->raise();
    }
}

bool SkinnedWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The bar sets its own height when it is dressed (on showing, with the items it has by
    // then); the holder takes the same height, or the bar would be cut off.
    if (watched == m_menuBar && event->type() == QEvent::Resize)
        m_menuHolder->resize(m_menuHolder->width(), m_menuBar->height());
    return QWidget::eventFilter(watched, event);
}

void SkinnedWindow::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    const int b = m_look.borderWidth;
    QPen pen(m_look.frameBorder, b);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(b / 2.0, b / 2.0, -b / 2.0, -b / 2.0));
}

void SkinnedWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The constructor sets the title before the title bar exists.
    if (event->type() == QEvent::WindowTitleChange && m_titleBar)
        m_titleBar->setCaption(windowTitle());
}

void SkinnedWindow::showWindow()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void SkinnedWindow::centreOnScreen()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}
