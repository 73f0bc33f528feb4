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

    QList<ShownMessage> shown;
    // Runs while the box is "up", before OK is pressed.
    std::function<void(const ShownMessage &)> onShow;

    void clear() { shown.clear(); }
    // The texts of the boxes, in order.
    QStringList texts() const;
};
