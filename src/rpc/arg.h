#pragma once

#include "json/json_value.h"

#include <concepts>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct RPCArgOptions {
    /// Any JSON value is accepted; the handler sorts it out.
    bool no_type_check{false};
    /// Stands for the argument in the usage line.
    std::string oneline_description{};
    /// None or two: the value shown when the argument is a member of an object, and the type in its description.
    std::vector<std::string> type_texts{};
    /// Kept only so that later arguments keep their positions.
    bool placeholder{false};
    /// This argument and all after it are accepted but left out of the help.
    bool hidden{false};
    /// This member of an `OBJ_NAMED_PARAMS` argument shares its name with a positional argument.
    bool also_positional{false};
};

/// Describes one argument of a command, or one member or element of an argument.
///
/// The constructors are out of line and take views, which keeps long tables of descriptions cheap to compile.
/// A faulty description throws `NonFatalCheckError`.
struct RPCArg {
    enum class Type {
        OBJ,
        ARR,
        STR,
        NUM,
        BOOL,
        /// An options object whose members may also be passed as named parameters of the call.
        OBJ_NAMED_PARAMS,
        /// An object whose keys the user chooses.
        OBJ_USER_KEYS,
        /// A number or a string, for `ParseAmountValue`.
        AMOUNT,
        STR_HEX,
        /// A number or a pair of numbers, for `ParseRangeArg`.
        RANGE,
    };

    enum Requirement {
        REQUIRED,
        /// May be left out, and then has no value.
        OPTIONAL,
    };
    /// May be left out; the handler supplies the default that these words describe.
    struct DefaultText {
        std::string text;
    };
    /// May be left out, and then has this value.
    struct Default {
        JsonValue value;
    };
    /// What applies when the parameter is absent or null.
    using Fallback = std::variant<Requirement, DefaultText, Default>;

    /// A scalar. `names` is the name, followed by any aliases, each behind a '|'.
    RPCArg(std::string_view names, Type type, const Fallback& fallback, std::string_view description);
    RPCArg(std::string_view names, Type type, const Fallback& fallback, std::string_view description,
           const RPCArgOptions& options);
    /// An object with its members, or an array with the alternatives for its elements.
    RPCArg(std::string_view names, Type type, const Fallback& fallback, std::string_view description,
           std::initializer_list<RPCArg> inner, const RPCArgOptions& options = {});
    /// The same from a list built elsewhere. It is a template so that braced options are never taken for a vector.
    template <std::same_as<std::vector<RPCArg>> List>
    RPCArg(std::string_view names, Type type, const Fallback& fallback, std::string_view description, List inner,
           const RPCArgOptions& options = {});

    RPCArg(const RPCArg&);
    RPCArg(RPCArg&&) noexcept;
    RPCArg& operator=(const RPCArg&);
    RPCArg& operator=(RPCArg&&) noexcept;
    ~RPCArg();

    bool IsOptional() const;
    bool IsString() const { return m_type == Type::STR || m_type == Type::STR_HEX; }

    std::string_view GetFirstName() const;
    /// The name of an argument that must have no aliases.
    const std::string& GetName() const;
    /// The name and then the aliases.
    std::vector<std::string_view> GetAllNames() const;

    /// Why `value` has the wrong JSON type, if it has. Members and elements are left to the handler.
    std::optional<std::string> FindMismatch(const JsonValue& value) const;

    /// The argument as the usage line (`oneline`) or the list of arguments shows it.
    std::string ToString(bool oneline) const;
    /// The same as a member of an object. Objects themselves have no such form.
    std::string ToStringObj(bool oneline) const;
    /// The type and the default in parentheses, and then the description. An array's element is not `is_named`.
    std::string DescribeTypeAndDefault(bool is_named) const;

    std::string m_names;
    Type m_type;
    std::vector<RPCArg> m_inner;
    Fallback m_fallback;
    std::string m_description;
    RPCArgOptions m_opts;
};

using ArgType = RPCArg::Type;
