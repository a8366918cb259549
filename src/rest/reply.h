#pragma once

#include "rest/request.h"
#include "json/json_value.h"

#include <cstddef>
#include <span>
#include <string>

class CTxOut;

enum class RestCaching {
    NO_STORE,
    /// The same request can never get another answer.
    IMMUTABLE,
};

/// Sends `bytes` as they are or in hexadecimal, as the request asks. Throws `RestError` if it asks for neither.
void RestSendBytes(const RestRequest& request, RestCaching caching, std::span<const std::byte> bytes);

/// Sends one line of plain text.
void RestSendText(const RestRequest& request, RestCaching caching, std::string line);

void RestSendJson(const RestRequest& request, RestCaching caching, const JsonValue& value);

void RestSendError(HTTPRequest& http, const RestError& error);

/// Throw `RestError` unless the request asks for some format, for JSON, or for bytes.
void RequireKnownFormat(const RestRequest& request);
void RequireJsonFormat(const RestRequest& request);
void RequireByteFormat(const RestRequest& request);

/// Adds the members "value" and "scriptPubKey" to `object`.
void AppendOutputMembers(const CTxOut& output, JsonValue& object);
