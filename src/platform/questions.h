#pragma once

#include <QString>
#include <QStringList>

// A question with buttons of its own ("Overwrite", "Resume", "Skip"), titled with the application
// title, and optionally a check box ("Do the same for the rest of the queue"). A window shows it
// as a message box; a command prints it.
struct ChoiceQuestion
{
    QString text;
    QString details; // longer text behind "Show Details..." (a list of names); empty: none
    QStringList buttons; // in order
    int defaultButton = 0; // what Enter answers
    int cancelButton = -1; // what Escape and the close button answer; -1: the last button
    QString checkBox; // its text; empty: no check box

    int cancelIndex() const { return cancelButton >= 0 ? cancelButton : int(buttons.size()) - 1; }
};

struct ChoiceAnswer
{
    int button = -1; // index into ChoiceQuestion::buttons
    bool checked = false;
};
