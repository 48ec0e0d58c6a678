/*
 * Loads one XML file into a pugixml tree and answers XPath queries on it. Open reads the whole
 * file into memory, parses it and keeps the tree only after every check has passed; queries then
 * work until Close drops it. One lock covers the tree and the loaded flag, so a query can't meet a
 * tree that another thread is closing. Results are copied into strings under that lock, so they
 * stay valid after Close.
 */
#include "settings/xml_parser.h"

#include <pugixml.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/exceptions.h"

namespace velmora {

CXMLParser::CXMLParser() = default;

CXMLParser::~CXMLParser() {
    Close();
}

namespace {

// Settings files are small; anything larger is not one.
constexpr long kMaxFileSize = 16 << 20;

// Reads a regular file of bounded size (a directory, a FIFO or a device is no document).
bool ReadDocumentFile(std::FILE* file, std::string& text) {
    // The check uses the open handle, not the path, so the file measured is the one that is read.
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileSize)
        return false;
    char chunk[8192];
    size_t n;
    // The size is checked again here because a file can grow after fstat. The limit is 16 *
    // 1048576 = 16777216 bytes; a file of exactly that size still passes.
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, n);
        if (text.size() > static_cast<size_t>(kMaxFileSize))
            return false;
    }
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart, so a
    // half-read file is not parsed.
    return std::ferror(file) == 0;
}

}  // namespace

bool CXMLParser::Open(const std::string& path) {
    if (path.empty())
        return false;
    // A missing file is answered here, before the lock is taken. Any other failure to open goes on
    // to the second fopen, which decides.
    if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
        std::fclose(probe);
    } else if (errno == ENOENT) {
        return false;
    }
    CFastMutexGuard guard(m_lock);
    if (m_loaded)
        return false;
    bool ok = false;
    // Each early return leaves ok false and m_document untouched, as does an exception, so a
    // failed Open leaves the parser unloaded and ready for another try.
    platform::CallSwallowingExceptions([&] {
        std::string text;
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            return;
        const bool read = ReadDocumentFile(file, text);
        std::fclose(file);
        if (!read)
            return;
        auto document = std::make_unique<pugi::xml_document>();
        // Text nodes stay as they are in the file, blanks included.
        const pugi::xml_parse_result result =
            document->load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata);
        if (!result)
            return;
        // A well-formed document has exactly one root element.
        size_t roots = 0;
        // pugixml also accepts several elements side by side at the top level, so they are counted
        // here. Comments and declarations are other node types and don't count.
        for (const pugi::xml_node& child : document->children())
            if (child.type() == pugi::node_element)
                ++roots;
        if (roots != 1)
            return;
        m_document = std::move(document);
        ok = true;
    });
    if (!ok)
        return false;
    m_loaded = true;
    m_path = path;
    return true;
}

void CXMLParser::Close() {
    CFastMutexGuard guard(m_lock);
    if (!m_loaded)
        return;
    m_document.reset();
    m_loaded = false;
    m_path.clear();
}

bool CXMLParser::NodeExists(const std::string& expression) {
    CFastMutexGuard guard(m_lock);
    if (!m_loaded || expression.empty())
        return false;
    bool exists = false;
    // pugixml reports a malformed expression by throwing; exists then keeps its false.
    platform::CallSwallowingExceptions(
        [&] { exists = static_cast<bool>(m_document->select_node(expression.c_str())); });
    return exists;
}

std::string CXMLParser::GetNodeValue(const std::string& expression) {
    CFastMutexGuard guard(m_lock);
    std::string value;
    if (!m_loaded || expression.empty())
        return value;
    platform::CallSwallowingExceptions([&] {
        // An expression such as "A/@b" matches an attribute, others a node. Without a match both
        // handles are empty, and pugixml lets an empty node be asked for its first child, so the
        // value stays empty.
        const pugi::xpath_node match = m_document->select_node(expression.c_str());
        if (match.attribute()) {
            value = match.attribute().value();  // an attribute's only child is its text
        } else if (const pugi::xml_node child = match.node().first_child()) {
            value = child.value();
        }
    });
    return value;
}

std::string CXMLParser::GetAttribute(const std::string& attributeName, const std::string& expression) {
    CFastMutexGuard guard(m_lock);
    std::string value;
    if (!m_loaded || expression.empty())
        return value;
    platform::CallSwallowingExceptions([&] {
        // A missing attribute and one with an empty value both give an empty string; callers can't
        // tell them apart here.
        const pugi::xpath_node match = m_document->select_node(expression.c_str());
        if (const pugi::xml_attribute attribute = match.node().attribute(attributeName.c_str()))
            value = attribute.value();
    });
    return value;
}

std::vector<std::string> CXMLParser::GetAttributes(const std::string& attributeName,
                                                   const std::string& expression) {
    CFastMutexGuard guard(m_lock);
    std::vector<std::string> values;
    if (!m_loaded || expression.empty())
        return values;
    const bool ok = platform::CallSwallowingExceptions([&] {
        for (const pugi::xpath_node& match : m_document->select_nodes(expression.c_str()))
            if (const pugi::xml_attribute attribute = match.node().attribute(attributeName.c_str()))
                values.emplace_back(attribute.value());
    });
    // All or nothing: values gathered before an exception are dropped.
    if (!ok)
        values.clear();
    return values;
}

namespace Utils {

// XPath 1.0 literals have no escape character, so the quote mark must be one that the text does
// not contain.
std::string XPathLiteral(std::string_view text) {
    if (text.find('"') == std::string_view::npos)
        return "\"" + std::string(text) + "\"";
    if (text.find('\'') == std::string_view::npos)
        return "'" + std::string(text) + "'";
    // Both quotes: concat("...", '""', "..."), runs of double quotes in single quotes.
    std::string out = "concat(";
    size_t start = 0;
    bool first = true;
    // Each pass emits one run, either all double quotes or free of them. The text a'b"c gives
    // concat("a'b", '"', "c", "").
    while (start < text.size()) {
        const bool quotes = text[start] == '"';
        size_t end = quotes ? text.find_first_not_of('"', start) : text.find('"', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (!first)
            out += ", ";
        const char mark = quotes ? '\'' : '"';
        out += mark;
        out.append(text.substr(start, end - start));
        out += mark;
        first = false;
        start = end;
    }
    // concat() wants two arguments at least.
    return out + ", \"\")";
}

}  // namespace Utils

}  // namespace velmora
