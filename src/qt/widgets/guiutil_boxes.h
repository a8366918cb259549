#pragma once

#include <QObject>

#include <functional>

namespace GUIUtil {

/// Calls `then` on `context`'s thread once every box that had been posted to that thread before this call has been
/// shown and answered. A box that another thread posts waits in the event queue behind whatever the GUI thread has
/// still to do, so a look at the open boxes alone can miss it: the first look is queued behind it, and while a box is
/// open the look comes back every `poll_ms`. Nothing is called if `context` is deleted first.
void WhenQueuedBoxesAreAnswered(QObject* context, int poll_ms, std::function<void()> then);

} // namespace GUIUtil
