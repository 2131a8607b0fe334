#pragma once

#include "platform/skin/skinned_window.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

struct AppServices;

// The program's about window: a borderless picture, closed by a click on it.
class TForm10 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm10(AppServices& context);
    QLabel* Image1;
    void Image1Click();
    void showWindow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppServices& m_context;
};

// The about window of one dashboard: its text and a button to its web site.
class DashboardAboutWindow : public SkinnedWindow
{
    Q_OBJECT
public:
    DashboardAboutWindow(AppServices& context, const QString& objectName, const QSize& clientSize,
                         const QStringList& lines, const QString& webAddress);
    QPlainTextEdit* suiMemo1;
    QPushButton* suiButton1; // "Web-Site"
    QPushButton* suiButton2; // "Close"
    void suiButton1Click();
    void suiButton2Click();

private:
    AppServices& m_context;
    QString m_webAddress;
};

// About the EvolutionX dashboard.
class TForm12 : public DashboardAboutWindow
{
    Q_OBJECT
public:
    explicit TForm12(AppServices& context);
};

// About the neXgen dashboard.
class TForm13 : public DashboardAboutWindow
{
    Q_OBJECT
public:
    explicit TForm13(AppServices& context);
};
