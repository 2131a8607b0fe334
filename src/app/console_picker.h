#pragma once

#include <QComboBox>

// The main window's console picker: a name too long for the box is cut with "…" where it
// shows, never cut off unseen; the whole name is in the tool tip.
class ConsolePicker : public QComboBox
{
    Q_OBJECT
public:
    explicit ConsolePicker(QWidget* parent = nullptr);

    // The current name as the closed box shows it.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
