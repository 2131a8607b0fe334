#pragma once

#include <QAnyStringView>
#include <QString>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPoint;
class QPushButton;
class QRect;
class QWidget;

// Controls placed at fixed positions, as the windows lay them out. Each is named for lookups
// and its caption is its accessible name, whatever it reads at the time; a hint, when given,
// becomes its tool tip.
QPushButton* makeButton(QWidget* parent, QAnyStringView name, const QString& caption, const QRect& geometry,
                        const QString& hint = {});
QCheckBox* makeCheckBox(QWidget* parent, QAnyStringView name, const QString& caption, const QRect& geometry);
QGroupBox* makeGroupBox(QWidget* parent, QAnyStringView name, const QString& caption, const QRect& geometry);

// A bold caption above a field; it takes no accessible name, its field carries the caption.
QLabel* makeBoldLabel(QWidget* parent, QAnyStringView name, const QString& caption, const QRect& geometry);
// The same, sized to its text.
QLabel* makeBoldLabel(QWidget* parent, QAnyStringView name, const QString& caption, const QPoint& position);

// A line edit that `label` (a child of the same parent) names: the label's current text is its
// accessible name and the label's shortcut moves the focus to it.
QLineEdit* makeLabelledEdit(QWidget* parent, QAnyStringView name, QLabel* label, const QRect& geometry,
                            const QString& hint = {});
