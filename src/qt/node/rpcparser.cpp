/*
 * Parses a console line character by character and, when asked, runs the calls it contains, inner
 * ones first. A stack holds one word list per open call; when a call ends, its result becomes an
 * argument of the list below or, for the outermost call, the result text. Along the way the parser
 * records which parts of the line belong to sensitive methods, so that a copy with those parts
 * replaced can be returned. Syntax errors and failed queries are thrown, while an unfinished line
 * returns false.
 */
#include "qt/node/rpcconsole.h"

#include "interfaces/node.h"
#include "rpc/client_conversion.h"
#include "json/json_value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cassert>
#include <charconv>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// The methods whose arguments never reach the console's history or its screen: pass phrases, private keys and the
// options of new wallets.
const QStringList& SensitiveCommands()
{
    static const QStringList commands{
        QStringLiteral("createwallet"),
        QStringLiteral("createwalletdescriptor"),
        QStringLiteral("migratewallet"),
        QStringLiteral("signmessagewithprivkey"),
        QStringLiteral("signrawtransactionwithkey"),
        QStringLiteral("walletpassphrase"),
        QStringLiteral("walletpassphrasechange"),
        QStringLiteral("encryptwallet"),
        QStringLiteral("addhdkey"),
        QStringLiteral("importdescriptors"),
        QStringLiteral("descriptorprocesspsbt"),
    };
    return commands;
}

// Where the parser stands after the last character. Quotes return to `InWord` when they close, so
// `a"b c"d` is the single word `ab cd` and `""` is an empty argument.
enum class ParseState {
    BetweenWords,
    AfterComma,
    AfterBracket,
    InWord,
    InSingleQuotes,
    InDoubleQuotes,
    AfterBackslash,
    AfterBackslashInDoubleQuotes,
    AfterCall,
    InResultQuery,
};

std::string ResultText(const JsonValue& result)
{
    // A string is given without its JSON quotes, so that a nested result such as a block hash can
    // be used directly as an argument. Other values are written as indented JSON.
    if (result.IsString()) return result.GetString();
    return result.Write(2);
}

// Narrows a result to one element of an array or one member of an object.
JsonValue QueryResult(const JsonValue& result, const std::string& query)
{
    if (result.IsArray()) {
        uint64_t index{0};
        const char* const end{query.data() + query.size()};
        const auto [ptr, ec]{std::from_chars(query.data(), end, index)};
        // The whole query must be a number: "1x" stops at the "x" and is refused, as is a number
        // too large for 64 bits. Reading `front` needs a query that is not empty, which
        // `HandleResultQuery` ensures.
        if (ec != std::errc{} || ptr != end || query.front() == '-' || query.front() == '+') {
            throw std::runtime_error("Invalid result query");
        }
        // An index past the end gives an empty value rather than an error, as does an unknown key
        // below.
        if (index >= result.size()) return {};
        return result.GetValues()[index];
    }
    if (result.IsObject()) {
        const std::vector<std::string>& keys{result.GetKeys()};
        for (size_t i{0}; i < keys.size(); ++i) {
            if (keys[i] == query) return result.GetValues()[i];
        }
        return {};
    }
    // Strings, numbers and other plain values have nothing to select from.
    throw std::runtime_error("Invalid result query");
}

// One run over a command line; see `RPCConsole::ParseCommandLine`.
class CommandLineParser
{
public:
    CommandLineParser(interfaces::Node* node, bool execute, const QString& wallet_name)
        : m_node{node}, m_execute{execute}
    {
        // A null node is accepted only for a run that merely parses.
        assert(!execute || node);
        if (!wallet_name.isEmpty()) {
            // Encoding keeps a name within one path segment: "my wallet" becomes
            // "/wallet/my%20wallet".
            m_endpoint = "/wallet/" + QUrl::toPercentEncoding(wallet_name).toStdString();
        }
    }

    bool Parse(std::string& result_text, const std::string& command_line, std::string* filtered_out)
    {
        m_result_text = &result_text;
        m_line = command_line;
        if (m_line.empty() || m_line.back() != '\n') m_line += '\n';
        // The position is a member because the sensitive spans are recorded from it deep inside
        // the handlers.
        for (m_pos = 0; m_pos < m_line.size(); ++m_pos) {
            Handle(m_line[m_pos]);
        }
        if (filtered_out) {
            // The final line end runs the last call but does not close its list, so the list is
            // closed here to complete its span.
            if (m_state == ParseState::AfterCall) CloseCurrentList();
            // A sensitive span left open by unbalanced parentheses or an escaped line end still hides the rest.
            if (m_sensitive_depth > 0) {
                m_filtered_spans.emplace_back(m_filter_begin_pos, m_line.size());
                m_sensitive_depth = 0;
            }
            *filtered_out = Filtered(command_line);
        }
        // A plain command ends in `AfterCall` with its result still to be written. After `foo()`
        // the line end has already delivered the result and left `BetweenWords`, which a blank
        // line also reaches, hence the flag. `InWord` remains when the final line end was escaped.
        switch (m_state) {
        case ParseState::AfterCall: result_text = ResultText(m_last_result); return true;
        case ParseState::InWord: return true;
        case ParseState::BetweenWords: return m_call_completed;
        default: return false;
        }
    }

private:
    void Handle(char c)
    {
        switch (m_state) {
        case ParseState::BetweenWords:
        case ParseState::AfterComma:
        case ParseState::AfterBracket:
        case ParseState::InWord: HandleOutsideQuotes(c); break;
        case ParseState::InSingleQuotes:
            if (c == '\'') {
                m_state = ParseState::InWord;
            } else {
                m_word += c;
            }
            break;
        case ParseState::InDoubleQuotes:
            if (c == '"') {
                m_state = ParseState::InWord;
            } else if (c == '\\') {
                m_state = ParseState::AfterBackslashInDoubleQuotes;
            } else {
                m_word += c;
            }
            break;
        case ParseState::AfterBackslash:
            m_word += c;
            m_state = ParseState::InWord;
            break;
        case ParseState::AfterBackslashInDoubleQuotes:
            // Inside double quotes a backslash escapes only a quote or another backslash; before
            // other characters it is kept.
            if (c != '"' && c != '\\') m_word += '\\';
            m_word += c;
            m_state = ParseState::InDoubleQuotes;
            break;
        case ParseState::AfterCall: HandleAfterCall(c); break;
        case ParseState::InResultQuery: HandleResultQuery(c); break;
        }
    }

    void HandleOutsideQuotes(char c)
    {
        switch (c) {
        case '"': m_state = ParseState::InDoubleQuotes; return;
        case '\'': m_state = ParseState::InSingleQuotes; return;
        case '\\': m_state = ParseState::AfterBackslash; return;
        case '(':
        case ')':
        case '\n': HandleBracketOrLineEnd(c); return;
        case ' ':
        case '\t':
        case ',': HandleSeparator(c); return;
        default: m_word += c; m_state = ParseState::InWord;
        }
    }

    void HandleBracketOrLineEnd(char c)
    {
        // A comma must be followed by another argument.
        if (m_state == ParseState::AfterComma) throw std::runtime_error("Invalid Syntax");
        if (m_state == ParseState::InWord) {
            if (c == '(') {
                if (m_stack.empty()) throw std::runtime_error("Invalid Syntax");
                // The first word of a list is its method, so the bracket after it only begins the
                // arguments. A later word before a bracket names a nested call and gets a list of
                // its own.
                if (!m_stack.back().empty()) {
                    // Counts the lists open inside a sensitive call, so that an inner closing
                    // bracket does not end the hidden span early.
                    if (m_sensitive_depth > 0) ++m_sensitive_depth;
                    m_stack.emplace_back();
                }
            }
            if (m_stack.empty()) throw std::runtime_error("Invalid Syntax");
            AddToCurrentList(std::exchange(m_word, {}));
            m_state = ParseState::AfterBracket;
        }
        // A list without a method runs nothing, so blank lines and stray brackets pass here.
        if ((c == ')' || c == '\n') && !m_stack.empty() && !m_stack.back().empty()) {
            if (m_execute) Execute(m_stack.back());
            m_word.clear();
            m_call_completed = true;
            m_state = ParseState::AfterCall;
        }
    }

    void HandleSeparator(char c)
    {
        switch (m_state) {
        case ParseState::AfterComma:
            // `a,,b` is refused, since two commas would enclose a missing argument.
            if (c == ',') throw std::runtime_error("Invalid Syntax");
            m_state = ParseState::BetweenWords;
            break;
        case ParseState::InWord:
            AddToCurrentList(std::exchange(m_word, {}));
            m_state = c == ',' ? ParseState::AfterComma : ParseState::BetweenWords;
            break;
        case ParseState::AfterBracket: m_state = c == ',' ? ParseState::AfterComma : ParseState::BetweenWords; break;
        default: break;
        }
    }

    void HandleAfterCall(char c)
    {
        if (c == '[') {
            m_word.clear();
            m_state = ParseState::InResultQuery;
            return;
        }
        // The list is removed before its result is passed on, so that the text lands in the
        // calling list.
        CloseCurrentList();
        std::string text{ResultText(m_last_result)};
        if (!text.empty()) {
            if (m_stack.empty()) {
                *m_result_text = std::move(text);
            } else {
                AddToCurrentList(std::move(text));
            }
        }
        m_word.clear();
        m_state = ParseState::BetweenWords;
        // The character that ended the call is handled again in the new state. In
        // `getblock(getblockhash(0))` the second bracket first delivers the hash as an argument,
        // and then runs the outer call.
        Handle(c);
    }

    void HandleResultQuery(char c)
    {
        if (c == '[') {
            m_word.clear();
        } else if (c == ']') {
            // Each query narrows the previous result, so `[tx][0]` takes the member and then its
            // first element. Empty brackets change nothing, and a run that only parses has no
            // result to narrow.
            if (!m_word.empty() && m_execute) m_last_result = QueryResult(m_last_result, m_word);
            m_state = ParseState::AfterCall;
        } else {
            m_word += c;
        }
    }

    void Execute(const std::vector<std::string>& call)
    {
        // The list holds at least the method name, as checked before the call, so dropping the
        // first entry is valid.
        const std::span<const std::string> args{std::span{call}.subspan(1)};
        const JsonValue params{RPCConvertValues(call.front(), args)};
        m_last_result = m_node->executeRpc(call.front(), params, m_endpoint);
    }

    void AddToCurrentList(std::string word)
    {
        if (m_stack.empty()) m_stack.emplace_back();
        // Only the first word of a list is a method name. Inside a sensitive call no new span
        // begins, as the outer one covers it.
        if (m_stack.back().empty() && m_sensitive_depth == 0 &&
            SensitiveCommands().contains(QString::fromStdString(word), Qt::CaseInsensitive)) {
            m_sensitive_depth = 1;
            // This is the position just after the name, so the name stays readable: in
            // `walletpassphrase x 60` the span begins at 16.
            m_filter_begin_pos = m_pos;
        }
        m_stack.back().push_back(std::move(word));
    }

    void CloseCurrentList()
    {
        if (m_sensitive_depth > 0 && --m_sensitive_depth == 0) {
            // A span follows a method name and so cannot begin at 0.
            assert(m_filter_begin_pos != 0);
            m_filtered_spans.emplace_back(m_filter_begin_pos, m_pos);
            m_filter_begin_pos = 0;
        }
        m_stack.pop_back();
    }

    std::string Filtered(std::string copy) const
    {
        // Replacing from the back keeps the earlier offsets valid, as each replacement may change
        // the length.
        for (auto span{m_filtered_spans.rbegin()}; span != m_filtered_spans.rend(); ++span) {
            const size_t begin{std::min(span->first, copy.size())};
            // Spans are measured on the line with its added line end, which the copy may lack: an
            // end of 22 is cut to 21 for a copy of 21 characters.
            const size_t end{std::min(span->second, copy.size())};
            copy.replace(begin, end - begin, "(\xE2\x80\xA6)");
        }
        return copy;
    }

    interfaces::Node* const m_node;
    const bool m_execute;
    std::string m_endpoint;
    std::string m_line;
    // Starts with one empty list for the outermost call.
    std::vector<std::vector<std::string>> m_stack{1};
    std::string m_word;
    JsonValue m_last_result;
    std::string* m_result_text{nullptr};
    ParseState m_state{ParseState::BetweenWords};
    unsigned m_sensitive_depth{0};
    size_t m_filter_begin_pos{0};
    std::vector<std::pair<size_t, size_t>> m_filtered_spans;
    size_t m_pos{0};
    bool m_call_completed{false};
};

} // namespace

bool RPCConsole::ParseCommandLine(interfaces::Node* node, std::string& result_text, const std::string& command_line,
                                  bool execute, std::string* filtered_out, const QString& wallet_name)
{
    CommandLineParser parser{node, execute, wallet_name};
    return parser.Parse(result_text, command_line, filtered_out);
}
