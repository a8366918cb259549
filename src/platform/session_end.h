#pragma once

#include <cstdint>

namespace platform {

/// How the desktop session tells a program that it is about to end. The session manager's requests are turned into
/// these records, with the numbers that the programs' native event filters have always read.
struct SessionMessage {
    uint32_t number;
};

/// The session asks whether it may end now.
inline constexpr uint32_t SESSION_END_QUERY{0x0011};
/// The session ends.
inline constexpr uint32_t SESSION_END{0x0016};

/// The event type under which such a record reaches a native event filter.
inline constexpr char SESSION_MESSAGE_TYPE[] = "quorvane_session_message";

} // namespace platform
