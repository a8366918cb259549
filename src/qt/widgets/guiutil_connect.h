#pragma once

// The bodies of GUIUtil::ExceptionSafeConnect; read through qt/widgets/guiutil.h.

#include "util/check.h"

#include <QObject>

#include <exception>
#include <type_traits>
#include <utility>

namespace GUIUtil {
namespace detail {

/// Runs `call`, and hands whatever escapes it to `ReportSlotException`. An internal-check failure is also a standard
/// exception, so it must be caught first.
template <typename Call>
void CallGuarded(const QObject* sender, const QObject* receiver, const Call& call)
{
    try {
        call();
    } catch (const NonFatalCheckError& error) {
        ReportSlotException(&error, /*non_fatal=*/true, sender, receiver);
    } catch (const std::exception& error) {
        ReportSlotException(&error, /*non_fatal=*/false, sender, receiver);
    } catch (...) {
        ReportSlotException(nullptr, /*non_fatal=*/false, sender, receiver);
    }
}

/// A member slot called inside the guard. Qt offers it the signal's arguments, or as many of them as it takes.
template <typename Receiver, typename Slot>
struct GuardedSlot {
    const QObject* sender;
    Receiver receiver;
    Slot method;

    template <typename... Args>
    requires std::is_invocable_v<Slot, Receiver, Args...>
    void operator()(Args&&... args) const
    {
        CallGuarded(sender, receiver, [&] { (receiver->*method)(std::forward<Args>(args)...); });
    }
};

/// A function object called inside the guard.
template <typename Functor>
struct GuardedFunction {
    const QObject* sender;
    Functor function;

    template <typename... Args>
    requires std::is_invocable_v<const Functor&, Args...>
    void operator()(Args&&... args) const
    {
        CallGuarded(sender, nullptr, [&] { function(std::forward<Args>(args)...); });
    }
};

} // namespace detail

template <typename Sender, typename Signal, typename Receiver, typename Slot>
QMetaObject::Connection ExceptionSafeConnect(Sender sender, Signal signal, Receiver receiver, Slot method,
                                             Qt::ConnectionType type)
{
    return QObject::connect(sender, signal, receiver, detail::GuardedSlot<Receiver, Slot>{sender, receiver, method},
                            type);
}

template <typename Sender, typename Signal, typename Functor>
QMetaObject::Connection ExceptionSafeConnect(Sender sender, Signal signal, Functor function)
{
    return QObject::connect(sender, signal, detail::GuardedFunction<Functor>{sender, std::move(function)});
}

} // namespace GUIUtil
