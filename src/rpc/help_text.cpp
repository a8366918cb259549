/*
 * Renders the help of one command as text: a usage line, the description, the arguments, the
 * results and the examples. Arguments and results are walked recursively, and the walk adds lines
 * to a `Sections` object in the order in which they are to appear. That object keeps the width of
 * the widest left entry, so the right column can be aligned only after all lines are in. A
 * container with members pushes its opening line, then its members two spaces further in, then its
 * closing line.
 */
#include "rpc/method.h"
#include "util/check.h"
#include "util/format.h"
#include "util/text.h"

#include <algorithm>
#include <span>
#include <utility>

namespace {

constexpr size_t COLUMN_GAP{4};
constexpr size_t INDENT_STEP{2};
/// Sets the members of an argument off from its number and name.
constexpr size_t ARGUMENT_INDENT{5};

/// Where an element sits.
enum class OuterType { IN_ARRAY, IN_OBJECT, TOP_LEVEL };

/// Lines of help in two columns: what to write, and what it means.
class Sections
{
public:
    void PushSection(size_t indent, std::string_view left, std::string right = {})
    {
        m_sections.push_back({std::string(indent, ' ').append(left), std::move(right)});
        m_max_left = std::max(m_max_left, m_sections.back().m_left.size());
    }

    // Cuts the last character of the newest line whatever it is, so that line must end in a
    // separator. The recorded width is not reduced, which can leave the right column one space
    // further out.
    void DropLastSeparator() { m_sections.back().m_left.pop_back(); }

    std::string ToString() const
    {
        // With a widest left entry of 10 characters, the right column starts after 14.
        const size_t pad{m_max_left + COLUMN_GAP};
        std::string text;
        for (const Section& s : m_sections) {
            // A line feed on the left would upset the padding, which counts the whole entry as one
            // line.
            CheckNonFatal(s.m_left.find('\n') == std::string::npos);
            text += s.m_left;
            if (!s.m_right.empty()) {
                text.append(pad - s.m_left.size(), ' ');
                AppendRightColumn(text, s.m_right, pad);
            }
            text += '\n';
        }
        return text;
    }

private:
    struct Section {
        std::string m_left;
        std::string m_right;
    };

    /// Continuation lines lose their own indentation and start in the right column.
    static void AppendRightColumn(std::string& text, std::string_view rest, size_t pad)
    {
        for (size_t line_end{rest.find('\n')}; line_end != std::string_view::npos; line_end = rest.find('\n', 1)) {
            text.append(rest.substr(0, line_end + 1)).append(pad, ' ');
            // If only spaces follow the line feed, the search gives `npos`, and the minimum
            // empties `rest` instead of cutting past its end.
            rest.remove_prefix(std::min(rest.find_first_not_of(' ', line_end + 1), rest.size()));
        }
        text += rest;
    }

    std::vector<Section> m_sections;
    size_t m_max_left{0};
};

std::string Separator(OuterType outer)
{
    return outer == OuterType::TOP_LEVEL ? "" : ",";
}

std::string ArgKeyPrefix(const RPCArg& arg, OuterType outer)
{
    return outer == OuterType::IN_OBJECT ? "\"" + arg.GetName() + "\": " : "";
}

std::string ScalarArgForm(const RPCArg& arg, OuterType outer)
{
    if (outer != OuterType::IN_OBJECT) return arg.ToString(/*oneline=*/false);
    // Inside an object the first type text, if there is one, replaces the form from `ToStringObj`
    // and gets its key put before it.
    if (arg.m_opts.type_texts.empty()) return arg.ToStringObj(/*oneline=*/false);
    return ArgKeyPrefix(arg, outer) + arg.m_opts.type_texts.front();
}

/// A top-level argument has been described by its numbered line; only its members or elements are added.
void PushArg(Sections& sections, const RPCArg& arg, size_t indent = ARGUMENT_INDENT,
             OuterType outer = OuterType::TOP_LEVEL)
{
    const bool top{outer == OuterType::TOP_LEVEL};
    const std::string description{top ? "" : arg.DescribeTypeAndDefault(outer == OuterType::IN_OBJECT)};
    const bool is_array{arg.m_type == ArgType::ARR};
    // OBJ_NAMED_PARAMS also ends here; `ArgumentsText` lists its members under a heading of their
    // own.
    if (!is_array && arg.m_type != ArgType::OBJ && arg.m_type != ArgType::OBJ_USER_KEYS) {
        if (!top) sections.PushSection(indent, ScalarArgForm(arg, outer) + ",", description);
        return;
    }

    sections.PushSection(indent, ArgKeyPrefix(arg, outer) + (is_array ? "[" : "{"), description);
    for (const RPCArg& inner : arg.m_inner) {
        PushArg(sections, inner, indent + INDENT_STEP, is_array ? OuterType::IN_ARRAY : OuterType::IN_OBJECT);
    }
    // Only a plain object has a fixed set of members; an array or an object with user keys may go
    // on.
    if (arg.m_type != ArgType::OBJ) sections.PushSection(indent + INDENT_STEP, "...");
    sections.PushSection(indent, (is_array ? "]" : "}") + Separator(outer));
}

struct ResultForm {
    /// The whole of a scalar, or the opening bracket of a container.
    std::string_view left;
    std::string_view type_text;
};

ResultForm FormOf(const RPCResult& result)
{
    switch (result.m_type) {
    case ResultType::OBJ:
    case ResultType::OBJ_ANY_KEYS:
        // An empty object takes a single line, which fits the early return of `PushResult` for
        // results without inner ones.
        return result.m_inner.empty() ? ResultForm{"{}", "empty JSON object"} : ResultForm{"{", "json object"};
    case ResultType::ARR:
    case ResultType::ARR_TUPLE: return {"[", "json array"};
    case ResultType::STR: return {"\"str\"", "string"};
    case ResultType::STR_HEX: return {"\"hex\"", "string"};
    case ResultType::NUM:
    case ResultType::AMOUNT: return {"n", "numeric"};
    case ResultType::NUM_UNIX_TIME: return {"xxx", "numeric"};
    case ResultType::BOOL: return {"true|false", "boolean"};
    case ResultType::JSON_NULL: return {"null", "json null"};
    case ResultType::ANY_TYPE: return {"xxx", "any"};
    }
    ThrowUnreachable();
}

bool AnyIsShown(const RPCResults& results)
{
    return !std::ranges::all_of(results, &RPCResult::IsSilent);
}

/// Whether a "..." line follows the inner descriptions, to say that they repeat.
bool IsOpenEnded(const RPCResult& result)
{
    // An array whose last element is itself shown as "..." needs no second one. `back()` requires
    // an inner result, which `PushResult` has made sure of by then.
    if (result.m_type == ResultType::ARR) return !result.m_inner.back().ElisionText();
    return result.m_type == ResultType::OBJ_ANY_KEYS;
}

void PushResult(Sections& sections, const RPCResult& result, size_t indent = 0, OuterType outer = OuterType::TOP_LEVEL)
{
    if (result.IsSilent()) return;
    if (const std::string * summary{result.ElisionText()}) {
        sections.PushSection(indent, "..." + Separator(outer), *summary);
        return;
    }

    const ResultForm form{FormOf(result)};
    const bool keyed{outer == OuterType::IN_OBJECT && result.m_type != ResultType::JSON_NULL};
    const std::string left{(keyed ? "\"" + result.m_key + "\" : " : "") + std::string{form.left}};
    // An optional number described as "Height" gives "(numeric, optional) Height".
    const std::string description{strprintf("(%s%s)%s%s", form.type_text, result.m_optional ? ", optional" : "",
                                            result.m_description.empty() ? "" : " ", result.m_description)};
    if (result.m_inner.empty()) {
        sections.PushSection(indent, left + Separator(outer), description);
        return;
    }

    // If every inner result were silent, `DropLastSeparator` would cut the opening bracket instead
    // of a comma.
    CheckNonFatal(AnyIsShown(result.m_inner));
    const bool is_array{result.m_type == ResultType::ARR || result.m_type == ResultType::ARR_TUPLE};
    sections.PushSection(indent, left, description);
    for (const RPCResult& inner : result.m_inner) {
        PushResult(sections, inner, indent + INDENT_STEP, is_array ? OuterType::IN_ARRAY : OuterType::IN_OBJECT);
    }
    // A following "..." keeps the comma of the last member; otherwise that comma goes, as JSON
    // allows none before a closing bracket.
    if (IsOpenEnded(result)) {
        sections.PushSection(indent + INDENT_STEP, "...");
    } else {
        sections.DropLastSeparator();
    }
    sections.PushSection(indent, (is_array ? "]" : "}") + Separator(outer));
}

/// The arguments before the first hidden one.
std::span<const RPCArg> ShownArgs(const std::vector<RPCArg>& args)
{
    // The span points into `args`, so it must not outlive that vector. Arguments after a hidden
    // one are left out even if they are not hidden themselves.
    return {args.begin(), std::ranges::find_if(args, [](const RPCArg& arg) { return arg.m_opts.hidden; })};
}

/// Each run of optional arguments stands in parentheses.
std::string UsageLine(std::string line, std::span<const RPCArg> args)
{
    bool in_optional_run{false};
    for (const RPCArg& arg : args) {
        // A parenthesis is written only where optionality changes: required a, optional b and c,
        // then required d give "a ( b c ) d".
        if (arg.IsOptional() != in_optional_run) line += in_optional_run ? " )" : " (";
        in_optional_run = arg.IsOptional();
        line += " " + arg.ToString(/*oneline=*/true);
    }
    if (in_optional_run) line += " )";
    return line;
}

std::string UnderHeading(std::string_view heading, const std::string& text)
{
    // Empty text drops the heading too, so a command without arguments has no bare "Arguments"
    // line.
    return text.empty() ? "" : strprintf("\n%s:\n%s", heading, text);
}

std::string ArgumentsText(std::span<const RPCArg> args)
{
    // The two lists are collected separately, so each is aligned to its own widest entry.
    Sections numbered;
    Sections named;
    for (size_t i = 0; i < args.size(); ++i) {
        const RPCArg& arg{args[i]};
        numbered.PushSection(0, strprintf("%d. %s", i + 1, arg.GetFirstName()),
                             arg.DescribeTypeAndDefault(/*is_named=*/true));
        PushArg(numbered, arg);
        if (arg.m_type != ArgType::OBJ_NAMED_PARAMS) continue;
        for (const RPCArg& option : arg.m_inner) {
            named.PushSection(0, option.GetFirstName(), option.DescribeTypeAndDefault(/*is_named=*/true));
            PushArg(named, option);
        }
    }
    return UnderHeading("Arguments", numbered.ToString()) + UnderHeading("Named Arguments", named.ToString());
}

std::string ResultText(const RPCResult& result)
{
    Sections sections;
    PushResult(sections, result);
    return UnderHeading(result.m_cond.empty() ? "Result" : "Result (" + result.m_cond + ")", sections.ToString());
}

} // namespace

std::string RPCMethod::ToString() const
{
    CheckNonFatal(!description.starts_with('\n'));
    // The same shortened list serves the usage line and the argument descriptions, so they agree
    // on what is hidden.
    const std::span<const RPCArg> shown{ShownArgs(args)};
    return UsageLine(name, shown) + "\n\n" + TrimString(description) + "\n" + ArgumentsText(shown) +
           Join(results, "", ResultText) + UnderHeading("Examples", examples);
}
