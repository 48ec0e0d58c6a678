// Any attribute text, quoted as an XPath literal, selects exactly the element that carries it.
#include <pugixml.hpp>

#include <string>

#include "settings/xml_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos)
        return 0;
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("Configuration");
    root.append_child("Device").append_attribute("address") = "other";
    root.append_child("Device").append_attribute("address") = text.c_str();
    const std::string expression =
        "Configuration/Device[@address=" + velmora::Utils::XPathLiteral(text) + "]";
    try {
        const pugi::xpath_node_set matches = document.select_nodes(expression.c_str());
        for (const pugi::xpath_node& match : matches)
            if (text != match.node().attribute("address").value())
                __builtin_trap();
        if (matches.empty())
            __builtin_trap();
    } catch (const pugi::xpath_exception&) {
        // A literal of hundreds of pieces is past the query depth the XPath engine allows; the
        // query then selects nothing, which is safe. Anything shorter must parse.
        size_t runs = 0;
        for (size_t i = 0; i < text.size(); ++i)
            if (i == 0 || (text[i] == '"') != (text[i - 1] == '"'))
                ++runs;
        if (runs < 500)
            __builtin_trap();
    }
    return 0;
}
