/*
 * Puts itself in as the message presenter while it lives and keeps the messages in order for later
 * checks.
 */
#include "MessageRecorder.h"

MessageRecorder::MessageRecorder()
{
    SetMessagePresenter(this);
}

MessageRecorder::~MessageRecorder()
{
    SetMessagePresenter(nullptr);
}

void MessageRecorder::Present(const ShownMessage &message)
{
    shown.append(message);
    // Appended first, so the hook already finds this message last in `shown`.
    if (onShow)
        onShow(message);
}

QStringList MessageRecorder::texts() const
{
    QStringList out;
    for (const auto &m : shown)
        out << m.text;
    return out;
}
