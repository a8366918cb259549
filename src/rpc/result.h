#pragma once

#include "json/json_value.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct RPCResultOptions {
    enum Visibility { SHOWN, SILENT };
    /// How the help prints an element: in full, not at all, or as one "..." line described by the given text.
    using Elision = std::variant<Visibility, std::string>;

    /// -rpcdoccheck accepts any value here.
    bool no_type_check{false};
    /// Elided elements are checked like any other.
    Elision elision{SHOWN};
};

/// Describes what a command returns, or one member or element of that. The help text and the OpenRPC document are
/// made from it, and -rpcdoccheck holds every returned value against it.
///
/// The constructors are out of line and take views, which keeps long tables of descriptions cheap to compile.
/// A faulty description throws `NonFatalCheckError`.
struct RPCResult {
    enum class Type {
        OBJ,
        ARR,
        STR,
        NUM,
        BOOL,
        JSON_NULL,
        ANY_TYPE,
        /// A number of coins.
        AMOUNT,
        STR_HEX,
        /// An object with any keys, whose members all have the shape of the one inner description.
        OBJ_ANY_KEYS,
        /// An array whose elements are described one by one.
        ARR_TUPLE,
        NUM_UNIX_TIME,
    };

    /// Whether a member may be missing from its object.
    enum Presence { REQUIRED, OPTIONAL };

    /// `key` is empty except for the members of an object. Arrays and `OBJ_ANY_KEYS` need `inner`; scalars have none.
    RPCResult(Type type, std::string_view key, std::string_view description);
    RPCResult(Type type, std::string_view key, std::string_view description, std::vector<RPCResult> inner,
              const RPCResultOptions& options = {});
    RPCResult(Type type, std::string_view key, Presence presence, std::string_view description);
    RPCResult(Type type, std::string_view key, Presence presence, std::string_view description,
              std::vector<RPCResult> inner, const RPCResultOptions& options = {});
    /// One of a command's alternative results, which applies under `condition` ("for verbose = true").
    RPCResult(std::string_view condition, Type type, std::string_view key, std::string_view description,
              std::vector<RPCResult> inner = {}, const RPCResultOptions& options = {});

    RPCResult(const RPCResult&);
    RPCResult(RPCResult&&) noexcept;
    RPCResult& operator=(const RPCResult&);
    RPCResult& operator=(RPCResult&&) noexcept;
    ~RPCResult();

    /// How `value` differs from this description, if it does: a text, or an object of differences by key or index.
    std::optional<JsonValue> FindMismatch(const JsonValue& value) const;

    bool IsSilent() const;
    /// The text of the "..." line that stands for this element, or null.
    const std::string* ElisionText() const;

    Type m_type;
    std::string m_key;
    std::vector<RPCResult> m_inner;
    bool m_optional;
    RPCResultOptions m_opts;
    std::string m_description;
    std::string m_cond;
};

using ResultType = RPCResult::Type;

/// The alternative results of a command, or the members of an object.
using RPCResults = std::vector<RPCResult>;

/// The same descriptions, which the help collapses into one "..." line described by `summary`.
RPCResults ElideResults(RPCResults results, std::string_view summary);
