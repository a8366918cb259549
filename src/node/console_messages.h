#pragma once

#include <cstdint>
#include <string>

struct bilingual_str;

// The user interface of a program that has none: messages go to the log and to standard error, and every question is
// declined.

bool noui_ThreadSafeMessageBox(const bilingual_str& message, uint32_t style);
bool noui_ThreadSafeQuestion(const bilingual_str& interactive_message, const std::string& message, uint32_t style);
void noui_InitMessage(const std::string& message);

/// Connects these three to the node's signals. This and the next two are for the main thread.
void noui_connect();
/// Puts in their place handlers that write to the log only.
void noui_reconnect();
/// Drops whichever handlers are connected, and connects the ordinary ones afresh.
void noui_disconnect();
