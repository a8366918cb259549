/*
 * Closes descriptors, each number just once, because the holder is emptied first.
 */
#include "platform/descriptor.h"

#include <unistd.h>

namespace platform {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other) {
        Close();
        m_number = std::exchange(other.m_number, NONE);
    }
    return *this;
}

void Descriptor::Close() noexcept
{
    if (!IsOpen()) return;
    // Lets destructors run on error paths without hiding the reason.
    const int earlier_error{errno};
    close(std::exchange(m_number, NONE));
    errno = earlier_error;
}

} // namespace platform
