#pragma once
#include "platform/MessageBox.h"

#include <QList>

// Takes the place of the real message boxes while it lives: each box is
// recorded and answered with OK at once.
class MessageRecorder : public MessagePresenter
{
public:
    MessageRecorder();
    ~MessageRecorder() override;
    void Present(const ShownMessage &message) override;
    // Questions are recorded as boxes are, and answered with `answer`.
    bool Ask(const ShownMessage &message) override
    {
        Present(message);
        return answer;
    }
    bool answer = false;
    // Choices are recorded with their buttons, and answered by `choose`
    // (given the buttons), or else by `choice`.
    int Choose(const ShownMessage &message, const QStringList &buttons) override
    {
        choiceButtons.append(buttons);
        Present(message);
        return choose ? choose(buttons) : choice;
    }
    int choice = -1;
    std::function<int(const QStringList &buttons)> choose;
    QList<QStringList> choiceButtons;

    QList<ShownMessage> shown;
    // Runs while the box is "up", before OK is pressed.
    std::function<void(const ShownMessage &)> onShow;

    void clear() { shown.clear(); }
    // The texts of the boxes, in order.
    QStringList texts() const;
};
