/*
 * Builds the windows' buttons, check boxes, group boxes, bold captions and line edits in one call
 * each. Every function creates its widget as a child of parent, which owns it, then names and
 * places it and returns the plain pointer. The label of a labelled edit must exist first, since it
 * is handed in and tied to the edit.
 */
#include "platform/skin/controls.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Control needs a constructor taking (caption, parent), as QPushButton, QCheckBox and QGroupBox
// have.
template <typename Control>
Control* makeCaptioned(QWidget* parent, QAnyStringView name, const QString& caption, const QRect& geometry)
{
    auto* control = new Control(caption, parent);
    control->setObjectName(name);
    control->setGeometry(geometry);
    // No accessible name of its own: Qt reads the caption, so the name follows every change of it.
    return control;
}

QLabel* boldLabel(QWidget* parent, QAnyStringView name, const QString& caption)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    // The font is changed in a copy, so the label turns bold only through setFont().
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

} // namespace

QPushButton* makeButton(QWidget* parent, QAnyStringView name, const QString& caption, const QRect& geometry,
                        const QString& hint)
{
    auto* button = makeCaptioned<QPushButton>(parent, name, caption, geometry);
    if (!hint.isEmpty())
        button->setToolTip(hint);
    return button;
}

QCheckBox* makeCheckBox(QWidget* parent, QAnyStringView name, const QString& caption, const QRect& geometry)
{
    return makeCaptioned<QCheckBox>(parent, name, caption, geometry);
}

QGroupBox* makeGroupBox(QWidget* parent, QAnyStringView name, const QString& caption, const QRect& geometry)
{
    return makeCaptioned<QGroupBox>(parent, name, caption, geometry);
}

QLabel* makeBoldLabel(QWidget* parent, QAnyStringView name, const QString& caption, const QRect& geometry)
{
    QLabel* label = boldLabel(parent, name, caption);
    label->setGeometry(geometry);
    return label;
}

QLabel* makeBoldLabel(QWidget* parent, QAnyStringView name, const QString& caption, const QPoint& position)
{
    QLabel* label = boldLabel(parent, name, caption);
    label->move(position);
    // Measures the text in the bold font that boldLabel() has already set; the top left corner
    // stays at position.
    label->adjustSize();
    return label;
}

QLineEdit* makeLabelledEdit(QWidget* parent, QAnyStringView name, QLabel* label, const QRect& geometry,
                            const QString& hint)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(geometry);
    if (!hint.isEmpty())
        edit->setToolTip(hint);
    // Qt names an edit after the label whose buddy it is (a label beside it), as that label reads now.
    Q_ASSERT(label->parentWidget() == parent);
    // A label has one buddy: passing the same label for a second edit would take the name and
    // shortcut away from the first.
    label->setBuddy(edit);
    return edit;
}
