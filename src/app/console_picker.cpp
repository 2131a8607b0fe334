/*
 * Cuts a long console name to fit the closed box: painting uses an elided copy of the current
 * text, while the item itself and the tool tip keep the name whole.
 */
#include "app/console_picker.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

ConsolePicker::ConsolePicker(QWidget* parent)
    : QComboBox(parent)
{
    connect(this, &QComboBox::currentTextChanged, this, [this](const QString& name) {
        setToolTip(QStringLiteral("The console the buttons act on: %1").arg(name));
    });
}

QString ConsolePicker::shownText() const
{
    // Asking the style for the edit field leaves out the arrow and the frame, so the cut falls
    // where the label really ends.
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    return fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width());
}

void ConsolePicker::paintEvent(QPaintEvent*)
{
    // As QComboBox paints itself, with the label cut visibly.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
