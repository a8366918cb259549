/*
 * Builds the error value that the HTTP request handling catches as a `JsonValue`.
 */
#include "rpc/errors.h"

JsonValue JSONRPCErrorObject(int32_t code, std::string_view message)
{
    JsonValue error{JsonValue::Object};
    error.AppendMember("code", code);
    error.AppendMember("message", message);
    return error;
}
