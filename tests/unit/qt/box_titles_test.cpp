// Every message box of the program is read from its sources, as a call of the box helper or a box made directly, and
// its title is checked there: a box whose title is empty shows the program's class name in its title bar, as the
// window manager names the application by it, and tells the user nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Read(const std::filesystem::path& path)
{
    std::ifstream file{path};
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string Trimmed(const std::string& text)
{
    const size_t first{text.find_first_not_of(" \n\t")};
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \n\t") - first + 1);
}

/// The arguments of the call whose opening bracket is at `open`, split at the commas that stand outside brackets and
/// string literals.
std::vector<std::string> Arguments(const std::string& code, size_t open)
{
    std::vector<std::string> arguments{""};
    int depth{0};
    for (size_t i{open}; i < code.size(); ++i) {
        const char c{code[i]};
        if (c == '"') {
            const size_t end{code.find('"', i + 1)};
            arguments.back() += code.substr(i, end - i + 1);
            i = end;
            continue;
        }
        if (c == '(' || c == '{' || c == '[') {
            if (depth++ == 0) continue;
        } else if (c == ')' || c == '}' || c == ']') {
            if (--depth == 0) break;
        } else if (c == ',' && depth == 1) {
            arguments.emplace_back();
            continue;
        }
        arguments.back() += c;
    }
    for (std::string& argument : arguments) {
        argument = Trimmed(argument);
    }
    return arguments;
}

/// Whether the widget of this source file has a title of its own: one that it sets, or one that its form gives.
bool SetsItsOwnTitle(const std::filesystem::path& source, const std::string& code)
{
    if (std::regex_search(code, std::regex{R"((^|[^.\w])setWindowTitle\()"})) return true;
    std::smatch form;
    if (!std::regex_search(code, form, std::regex{R"re(#include "qt/forms/ui_(\w+)\.h")re"})) return false;
    const std::filesystem::path ui{source.parent_path().parent_path() / "forms" / (form[1].str() + ".ui")};
    return Read(ui).find(R"(<property name="windowTitle"><string>)") != std::string::npos;
}

/// Why `title`, a box's title as the code writes it, may leave the box without one; empty when it gives one.
std::string TitleFault(const std::string& title, bool widget_has_title)
{
    if (title == "windowTitle()") return widget_has_title ? "" : "the title of a widget that has none";
    if (title.empty() || title == "QString()" || title == "\"\"" || title == "{}") return "an empty title";
    if (std::regex_search(title, std::regex{R"(^(\w+::)?tr\()"}) &&
        !std::regex_search(title, std::regex{R"(^(\w+::)?tr\(\s*"[^"]+")"})) {
        return "an empty text to translate";
    }
    return "";
}

struct Box {
    std::string where;
    std::string title;
    std::string fault;
};

/// The boxes of one source file: each call of a box function of the helper or of Qt, and each box made directly,
/// with the title that it is given.
std::vector<Box> BoxesOf(const std::filesystem::path& source, const std::string& relative)
{
    const std::string code{Read(source)};
    const bool widget_has_title{SetsItsOwnTitle(source, code)};
    const auto line_of = [&](size_t position) {
        return relative + ":" + std::to_string(1 + std::count(code.begin(), code.begin() + position, '\n'));
    };
    std::vector<Box> boxes;
    const std::regex call{R"(\b(?:GUIUtil::|Q)?MessageBox::(critical|warning|information|question|about)\s*\()"};
    for (auto it{std::sregex_iterator(code.begin(), code.end(), call)}; it != std::sregex_iterator{}; ++it) {
        const size_t open{static_cast<size_t>(it->position() + it->length() - 1)};
        const std::vector<std::string> arguments{Arguments(code, open)};
        // The helper's own definitions take the title as a parameter.
        if (arguments.front().starts_with("QWidget*")) continue;
        const std::string title{arguments.size() > 1 ? arguments[1] : ""};
        boxes.push_back({line_of(open), title, TitleFault(title, widget_has_title)});
    }
    const std::regex made{R"(\b(?:GUIUtil::|Q)MessageBox\s+(\w+)\s*([({]))"};
    for (auto it{std::sregex_iterator(code.begin(), code.end(), made)}; it != std::sregex_iterator{}; ++it) {
        const size_t open{static_cast<size_t>(it->position(2))};
        const std::vector<std::string> arguments{Arguments(code, open)};
        // Made with its icon, title and text, as Qt's constructor takes them.
        if (arguments.size() > 1) {
            boxes.push_back({line_of(open), arguments[1], TitleFault(arguments[1], widget_has_title)});
            continue;
        }
        // A box made with its parent alone is given its title before it is shown.
        const std::string name{(*it)[1]};
        const size_t shown{code.find(name + ".exec()", open)};
        const size_t titled{code.find(name + ".setWindowTitle(", open)};
        const bool has_title{titled != std::string::npos && titled < shown};
        boxes.push_back({line_of(open), has_title ? "set before it is shown" : "",
                         has_title ? "" : "no title set before it is shown"});
    }
    return boxes;
}

TEST(BoxTitles, EveryBoxOfTheProgramHasATitleOfItsOwn)
{
    const std::filesystem::path root{QUORVANE_SOURCE_DIR};
    std::vector<Box> boxes;
    for (const char* directory : {"src/qt", "src/apps/quorvane-qt"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / directory)) {
            if (entry.path().extension() != ".cpp") continue;
            for (Box& box : BoxesOf(entry.path(), std::filesystem::relative(entry.path(), root).string())) {
                boxes.push_back(std::move(box));
            }
        }
    }
    // The sweep must have found the program's boxes, or it checks nothing.
    EXPECT_GT(boxes.size(), 60U);
    for (const Box& box : boxes) {
        EXPECT_EQ(box.fault, "") << box.where << ", titled " << box.title;
    }
}

} // namespace
