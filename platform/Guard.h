#pragma once
#include "IoError.h"
#include "MessageBox.h"

#include <exception>
#include <new>
#include <utility>

// Ends a command whose failure has already been shown to the user, so that
// the guard shows no second box.
struct CommandEnded {
};

// Runs an event handler. A file failure that escapes it is shown in the error
// box and ends the command there; no exception ever reaches Qt's event loop.
template <typename F> void Guarded(F &&handler) noexcept
{
    try {
        std::forward<F>(handler)();
    } catch (const CommandEnded &) {
    } catch (const EInOutError &e) {
        ShowErrorBox(e.DisplayText());
    } catch (const std::bad_alloc &) {
        ShowErrorBox(QStringLiteral("内存不足，这一步没有完成。请关闭一些程序后再试一次。"));
    } catch (const std::exception &) {
        // The library's own text is English and means nothing to the user.
        ShowErrorBox(QStringLiteral("出现了意外的错误，这一步没有完成。"));
    }
}

// Wraps a member handler for connect(): the slot runs inside the guard.
template <typename Obj, typename... Args>
auto GuardedSlot(Obj *object, void (Obj::*handler)(Args...))
{
    return [object, handler](Args... args) { Guarded([&] { (object->*handler)(args...); }); };
}
