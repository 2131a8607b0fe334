#pragma once

#include <QString>
#include <QStringList>

// A question with buttons of its own ("Overwrite", "Resume", "Skip"), titled with the application
// title, and optionally a check box ("Do the same for the rest of the queue"). A window shows it
// as a message box; a command answers it from its options.
struct ChoiceQuestion
{
    QString text;
    QString details;       // longer text behind "Show Details..." (a list of names); empty: none
    QStringList buttons;   // in order
    int defaultButton = 0; // what Enter answers
    int cancelButton = -1; // what Escape and the close button answer; -1: the last button
    QString checkBox;      // its text; empty: no check box

    int cancelIndex() const { return cancelButton >= 0 ? cancelButton : int(buttons.size()) - 1; }
};

struct ChoiceAnswer
{
    int button = -1; // index into ChoiceQuestion::buttons
    bool checked = false;
};

// Answers the questions a transfer asks: the window provides one that shows a box, a command one
// that answers from its options. The engine asks one question at a time.
class TransferPolicy
{
public:
    virtual ~TransferPolicy() = default;
    virtual ChoiceAnswer ask(const ChoiceQuestion& question) = 0;
};
