#pragma once

#include "json/json_value.h"

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

/// One kind of question to the server. Both operations throw `std::runtime_error` for what they cannot use.
class BaseRequestHandler
{
public:
    virtual ~BaseRequestHandler() = default;
    /// A request, or a batch of them, made from the words of the command line.
    virtual JsonValue BuildRequest(std::span<const std::string> words) = 0;
    /// Turns the server's answer into a single reply object, with a "result" or an "error".
    virtual JsonValue HandleReply(const JsonValue& reply) const = 0;
};

/// A plain call of one method.
class DefaultRequestHandler : public BaseRequestHandler
{
public:
    explicit DefaultRequestHandler(std::string method) : m_method{std::move(method)} {}
    JsonValue BuildRequest(std::span<const std::string> words) override;
    JsonValue HandleReply(const JsonValue& reply) const override { return reply.GetObject(); }

private:
    std::string m_method;
};

/// -addrinfo: how many addresses the node knows.
class AddrinfoRequestHandler : public BaseRequestHandler
{
public:
    JsonValue BuildRequest(std::span<const std::string> words) override;
    JsonValue HandleReply(const JsonValue& reply) const override;
};

inline constexpr char DEFAULT_NBLOCKS[] = "1";

/// -generate: mines to an address. The words are the number of blocks and the most tries, both optional.
class GenerateToAddressRequestHandler : public BaseRequestHandler
{
public:
    explicit GenerateToAddressRequestHandler(std::string address) : m_address{std::move(address)} {}
    JsonValue BuildRequest(std::span<const std::string> words) override;
    JsonValue HandleReply(const JsonValue& reply) const override;

private:
    std::string m_address;
};

inline bool IsError(const JsonValue& reply)
{
    return !reply["error"].IsNull();
}

/// The reply object of a handler that has made its own result.
JsonValue ReplyWith(JsonValue result);

/// Calls of `methods` without parameters, numbered from 0.
JsonValue BatchOf(std::initializer_list<const char*> methods);

/// The replies to such a batch of `count` calls, in order. Throws if one is missing.
std::vector<JsonValue> RepliesOf(const JsonValue& batch, size_t count);
