/*
 * Turns a table of option rows into both a parser and a help page. Builder calls fill sections
 * with rows, each holding its names and a handler. Parse walks the arguments once, finds the row
 * by name, works out the value and passes it to the handler, which checks it and writes it
 * straight into a variable the caller owns. Those variables must therefore outlive the table, and
 * values stored before a failing argument stay stored. The help is built from the same rows, less
 * the hidden ones. The row makers wrap the value parsers in such handlers.
 */
#include "option_table.h"

#include <cmath>

namespace tessarine::tool {

namespace {

// The help's option column: names start at 2, the help text at 25.
constexpr size_t kNameIndent = 2;
constexpr size_t kHelpColumn = 25;

bool IsHelp(const std::string& arg) {
    return arg == "--help" || arg == "-h";
}

std::string RowHead(const OptionRow& row) {
    if (!row.display.empty())
        return row.display;
    std::string head;
    for (const std::string& name : row.names)
        head += (head.empty() ? "" : ", ") + name;
    if (!row.valueName.empty())
        head += " " + row.valueName;
    return head;
}

void AppendRow(std::string& text, const OptionRow& row) {
    std::string line(kNameIndent, ' ');
    line += RowHead(row);
    // At least one space must separate the head from the help: after the indent, a head of up to
    // 22 characters shares the line with it, and a longer one gets a line of its own.
    if (line.size() + 1 > kHelpColumn) {
        text += line + "\n";
        line.clear();
    }
    line.resize(kHelpColumn, ' ');
    size_t at = 0;
    while (true) {
        const size_t end = row.help.find('\n', at);
        text += line + row.help.substr(at, end - at) + "\n";
        if (end == std::string::npos)
            break;
        at = end + 1;
        line.assign(kHelpColumn, ' ');
    }
}

}  // namespace

std::string InvalidValue(const std::string& name, const std::string& value, const std::string& expected) {
    return "invalid " + name + " '" + value + "' (" + expected + ")";
}

COptionTable::COptionTable(std::string command, std::string usage, std::string description)
    : m_command(std::move(command)), m_usage(std::move(usage)), m_description(std::move(description)) {
    // There is always a section to add to, so back() is valid even before the first Group call.
    m_sections.push_back({});
}

COptionTable& COptionTable::Group(std::string title) {
    // The untouched section from the constructor takes the first title, which avoids an empty
    // section at the top of the help. Once hiding is on, a new section is needed, since the flag
    // is copied when a section is created.
    if (m_sections.back().rows.empty() && m_sections.back().title.empty() && !m_hideFollowing)
        m_sections.back().title = std::move(title);
    else
        m_sections.push_back({std::move(title), {}, m_hideFollowing});
    return *this;
}

COptionTable& COptionTable::HideFollowingSections() {
    // Rows added before the next Group call still go to the current section, which keeps its own
    // visibility.
    m_hideFollowing = true;
    return *this;
}

COptionTable& COptionTable::Add(OptionRow row) {
    m_sections.back().rows.push_back(std::move(row));
    return *this;
}

COptionTable& COptionTable::Positional(std::function<bool(const std::string&)> accepts,
                                       OptionHandler handler) {
    m_positionals.push_back({std::move(accepts), std::move(handler)});
    return *this;
}

COptionTable& COptionTable::Epilogue(std::string text) {
    m_epilogue = std::move(text);
    return *this;
}

// Hidden rows are searched too. If two rows share a name, the first added wins. The pointer is
// into the table's vectors, so adding rows can invalidate it.
const OptionRow* COptionTable::Find(const std::string& name) const {
    for (const Section& section : m_sections)
        for (const OptionRow& row : section.rows)
            for (const std::string& known : row.names)
                if (known == name)
                    return &row;
    return nullptr;
}

ParseOutcome COptionTable::Parse(const std::vector<std::string>& args) const {
    std::string error;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Tested before the table, so a row can't claim these names. A --help taken as the value
        // of the option before it never gets here.
        if (IsHelp(arg))
            return ParseOutcome::Help();
        std::string name = arg;
        std::optional<std::string> inlineValue;
        // Only long options split, and at the first '=': --a=b=c gives the name --a and the value
        // b=c. A short -n=5 stays whole and doesn't match a row named -n.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            const size_t equals = arg.find('=');
            name = arg.substr(0, equals);
            if (equals != std::string::npos)
                inlineValue = arg.substr(equals + 1);
        }
        if (const OptionRow* row = Find(name)) {
            if (row->valueName.empty()) {
                if (!row->handler(name, {}, error))
                    return ParseOutcome::Fail(error);
                if (inlineValue)
                    return ParseOutcome::Fail(name + " takes no value");
                continue;
            }
            // The next argument is taken whatever it looks like, so a value may start with a dash.
            // An empty inline value, as in --name=, counts as given and is left to the handler to
            // judge.
            if (!inlineValue && i + 1 < args.size())
                inlineValue = args[++i];
            if (!inlineValue)
                return ParseOutcome::Fail(row->missing.empty() ? name + " needs a value" : row->missing);
            if (!row->handler(name, *inlineValue, error))
                return ParseOutcome::Fail(error);
            continue;
        }
        // A lone dash isn't an option here, so a positional rule may accept it.
        const bool option = name.size() > 1 && name[0] == '-';
        const PositionalRule* rule = nullptr;
        for (const PositionalRule& candidate : m_positionals)
            if (!rule && !option && candidate.accepts(arg))
                rule = &candidate;
        if (rule) {
            if (!rule->handler(arg, arg, error))
                return ParseOutcome::Fail(error);
            continue;
        }
        const char* what = !name.empty() && name[0] == '-' ? "unknown option '" : "unexpected argument '";
        return ParseOutcome::Fail(what + name + "' (see tessarine " + m_command + " --help)");
    }
    return ParseOutcome::Run();
}

std::string COptionTable::Help() const {
    std::string text = m_usage + "\n\n" + m_description + "\n";
    for (const Section& section : m_sections) {
        if (section.hidden)
            continue;
        text += "\n";
        if (!section.title.empty())
            text += section.title + "\n";
        for (const OptionRow& row : section.rows)
            if (!row.hidden)
                AppendRow(text, row);
    }
    if (!m_epilogue.empty())
        text += "\n" + m_epilogue;
    return text;
}

OptionRow FlagOption(std::vector<std::string> names, std::string help, bool& target, bool value) {
    return CustomOption(std::move(names), {}, std::move(help),
                        [&target, value](const std::string&, const std::string&, std::string&) {
                            target = value;
                            return true;
                        });
}

OptionRow TextOption(std::vector<std::string> names, std::string valueName, std::string help,
                     std::string& target, std::string emptyError) {
    return CustomOption(
        std::move(names), std::move(valueName), std::move(help),
        [&target, emptyError](const std::string&, const std::string& value, std::string& error) {
            if (value.empty() && !emptyError.empty()) {
                error = emptyError;
                return false;
            }
            target = value;
            return true;
        });
}

OptionRow UnsignedOption(std::vector<std::string> names, std::string valueName, std::string help,
                         uint32_t& target, uint32_t minimum, uint32_t maximum, std::string expected) {
    if (expected.empty())
        expected = std::to_string(minimum) + " to " + std::to_string(maximum);
    return CustomOption(std::move(names), std::move(valueName), std::move(help),
                        [&target, minimum, maximum, expected](const std::string& name,
                                                              const std::string& value, std::string& error) {
                            const auto number = ParseUnsigned(value, minimum, maximum);
                            if (!number) {
                                error = InvalidValue(name, value, expected);
                                return false;
                            }
                            target = *number;
                            return true;
                        });
}

OptionRow DurationOption(std::vector<std::string> names, std::string valueName, std::string help,
                         uint32_t& target, std::string expected, uint32_t minimum, uint32_t maximum) {
    return CustomOption(std::move(names), std::move(valueName), std::move(help),
                        [&target, minimum, maximum, expected](const std::string& name,
                                                              const std::string& value, std::string& error) {
                            const auto ms = ParseDurationMs(value);
                            // The limits are in milliseconds, whatever unit was typed: 2m is
                            // compared as 120000.
                            if (!ms || *ms < minimum || *ms > maximum) {
                                error = InvalidValue(name, value, expected);
                                return false;
                            }
                            target = *ms;
                            return true;
                        });
}

OptionRow CustomOption(std::vector<std::string> names, std::string valueName, std::string help,
                       OptionHandler handler) {
    OptionRow row;
    row.names = std::move(names);
    row.valueName = std::move(valueName);
    row.help = std::move(help);
    row.handler = std::move(handler);
    return row;
}

std::optional<uint32_t> ParseUnsigned(std::string_view text, uint32_t minimum, uint32_t maximum) {
    // Digits only, so signs and spaces fail. Ten digits are enough for the largest uint32_t,
    // 4294967295, and reach at most 9999999999, which the 64-bit sum holds without overflow.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text)
        value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value < minimum || value > maximum)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::optional<uint32_t> ParseDurationMs(std::string_view text) {
    double scale = 1000.0;
    auto strip = [&](std::string_view suffix, double factor) {
        if (text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix) {
            text.remove_suffix(suffix.size());
            scale = factor;
            return true;
        }
        return false;
    };
    // ms must be tried before s: 500ms would otherwise lose its s and leave 500m, which fails as a
    // number. The chain stops at the first match, so at most one suffix is removed, and text
    // without one counts as seconds.
    strip("ms", 1.0) || strip("s", 1000.0) || strip("m", 60000.0) || strip("h", 3600000.0);
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    double whole = 0;
    double fraction = 0;
    double place = 0.1;
    bool point = false;
    bool digits = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (point) {
                fraction += (c - '0') * place;
                place /= 10;
            } else {
                whole = whole * 10 + (c - '0');
            }
        } else {
            return std::nullopt;
        }
    }
    // A point alone has no digits, while .5 and 5. are both accepted.
    if (!digits)
        return std::nullopt;
    // 1.5m is (1 + 0.5) * 60000 = 90000. Rounding absorbs the binary error of decimal fractions,
    // which truncation could turn into one millisecond less.
    const double ms = std::round((whole + fraction) * scale);
    // Converting a double beyond the uint32_t range is undefined, so the check comes first: 1193h
    // fits and 1194h does not.
    if (ms > 4294967295.0)
        return std::nullopt;
    return static_cast<uint32_t>(ms);
}

}  // namespace tessarine::tool
