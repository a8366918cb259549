#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

class CAddress;

using MessageCaptureFunction = std::function<void(const CAddress& peer, const std::string& type,
                                                  std::span<const std::byte> payload, bool is_incoming)>;

/// Appends a message to `message_capture/<peer>/msgs_recv.dat` or `msgs_sent.dat` in the data directory: the time in
/// microseconds (8 bytes), the zero-padded type (12), the payload's size (4) and the payload. A failure is only logged.
void CaptureMessageToFile(const CAddress& peer, const std::string& type, std::span<const std::byte> payload,
                          bool is_incoming);

/// Where -capturemessages sends each message: `CaptureMessageToFile`, unless a test replaced it.
extern MessageCaptureFunction CaptureMessage;
