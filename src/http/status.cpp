/*
 * Turns a status code into its reason phrase; the switch has no default, so a compiler can warn
 * when a new enumerator lacks a phrase, and unlisted values reach the empty return.
 */
#include "http/status.h"

std::string_view HTTPReasonPhrase(HTTPStatusCode status)
{
    switch (status) {
    case HTTP_OK: return "OK";
    case HTTP_NO_CONTENT: return "No Content";
    case HTTP_BAD_REQUEST: return "Bad Request";
    case HTTP_UNAUTHORIZED: return "Unauthorized";
    case HTTP_FORBIDDEN: return "Forbidden";
    case HTTP_NOT_FOUND: return "Not Found";
    case HTTP_METHOD_NOT_ALLOWED: return "Method Not Allowed";
    case HTTP_CONTENT_TOO_LARGE: return "Content too large";
    case HTTP_INTERNAL_SERVER_ERROR: return "Internal Server Error";
    case HTTP_SERVICE_UNAVAILABLE: return "Service Unavailable";
    }
    return "";
}
