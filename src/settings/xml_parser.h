#pragma once

// The driver's only way to read XML: one file loaded into a DOM, queried with XPath 1.0 expressions
// evaluated against the document node ("Configuration/Default" is the child Default of the root
// element Configuration). Every query is safe on an unloaded parser and never throws; a failure
// gives false or an empty result.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/fast_mutex.h"

namespace pugi {
class xml_document;
}

namespace velmora {

class CXMLParser {
  public:
    CXMLParser();
    virtual ~CXMLParser();
    CXMLParser(const CXMLParser&) = delete;
    CXMLParser& operator=(const CXMLParser&) = delete;

    // Loads the file; false when anything fails or a file is loaded already.
    bool Open(const std::string& path);
    void Close();

    bool NodeExists(const std::string& expression);
    // Value of the first child of the first matching node (the text of an element holding text).
    std::string GetNodeValue(const std::string& expression);
    // Attribute `attributeName` of the first matching node.
    std::string GetAttribute(const std::string& attributeName, const std::string& expression);
    // Attribute `attributeName` of every matching node that has it, in document order.
    std::vector<std::string> GetAttributes(const std::string& attributeName, const std::string& expression);

  private:
    CFastMutex m_lock;
    std::unique_ptr<pugi::xml_document> m_document;
    std::string m_path;
    bool m_loaded = false;
};

namespace Utils {
// An XPath 1.0 string literal that stands for `text` exactly, whatever quotes it holds.
std::string XPathLiteral(std::string_view text);
}  // namespace Utils

}  // namespace velmora
