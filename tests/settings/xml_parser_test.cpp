// The XML document access: loading, the four queries, and their failures.

#include "settings/xml_parser.h"

#include <gtest/gtest.h>

#include "settings/settings_fixture.h"

namespace tessarine::test {
namespace {

using velmora::CXMLParser;
using Strings = std::vector<std::string>;

// The fixture gives each test a new temporary directory, so document names can repeat between
// tests.
class XMLParser : public HostDirectory {};

// Items 1 and 3 carry a name and Item 2 does not, Item 3 holds an element where the others hold
// text, and one more Item sits deeper, inside Group. The expected values below depend on these
// differences and on the order of the elements.
const char* kDocument = R"(<?xml version="1.0"?>
<Configuration>
  <Item id="1" name="a">first</Item>
  <Item id="2">second</Item>
  <Item id="3" name="c"><Nested>deep</Nested></Item>
  <Empty/>
  <Blank>  x  </Blank>
  <Group><Item name="inner"/></Group>
</Configuration>
)";

TEST_F(XMLParser, AnswersTheFourQueries) {
    WriteFile("doc.xml", kDocument);
    CXMLParser parser;
    ASSERT_TRUE(parser.Open(Path("doc.xml")));

    EXPECT_TRUE(parser.NodeExists("Configuration/Item[@id=\"2\"]"));
    EXPECT_FALSE(parser.NodeExists("Configuration/Item[@id=\"9\"]"));
    // An empty expression selects nothing and is answered like a path without a match.
    EXPECT_FALSE(parser.NodeExists(""));
    // Three Items match; the value is that of the first in document order.
    EXPECT_EQ(parser.GetNodeValue("Configuration/Item"), "first");
    EXPECT_EQ(parser.GetNodeValue("Configuration/Item[@id=\"2\"]"), "second");
    EXPECT_EQ(parser.GetNodeValue("Configuration/Empty"), "");
    EXPECT_EQ(parser.GetNodeValue("Configuration/Item[@id=\"3\"]"), "");  // first child is an element
    // The double slash reaches any depth: Nested sits inside Item 3, not directly under
    // Configuration.
    EXPECT_EQ(parser.GetNodeValue("Configuration//Nested"), "deep");
    EXPECT_EQ(parser.GetNodeValue("Configuration/Blank"), "  x  ");  // white space kept
    // A path may end in an attribute, whose value is then read in the way of an element's text.
    EXPECT_EQ(parser.GetNodeValue("Configuration/Item/@name"), "a");
    EXPECT_EQ(parser.GetAttribute("name", "Configuration/Item[@id=\"3\"]"), "c");
    // A missing attribute and, on the next line, a missing element both give an empty string, so
    // the result alone does not tell them apart.
    EXPECT_EQ(parser.GetAttribute("name", "Configuration/Item[@id=\"2\"]"), "");
    EXPECT_EQ(parser.GetAttribute("name", "Configuration/Missing"), "");
    // Three matches, the second without the attribute; document order.
    EXPECT_EQ(parser.GetAttributes("name", "Configuration/Item"), (Strings{"a", "c"}));
    // With the double slash the Item inside Group matches too and comes last, after Items 1 and 3.
    EXPECT_EQ(parser.GetAttributes("name", "Configuration//Item"), (Strings{"a", "c", "inner"}));
    EXPECT_TRUE(parser.GetAttributes("name", "Configuration/Missing").empty());
}

TEST_F(XMLParser, BadExpressionsGiveEmptyResults) {
    WriteFile("doc.xml", kDocument);
    CXMLParser parser;
    ASSERT_TRUE(parser.Open(Path("doc.xml")));
    // The first three do not parse: an open bracket, a path without a step, an open quote. The
    // last is valid XPath but yields a number instead of nodes, and must give the same empty
    // results.
    for (const std::string expression :
         {"Configuration/Item[", "///", "Configuration/Item[@id=\"1]", "count(//Item)"}) {
        EXPECT_FALSE(parser.NodeExists(expression)) << expression;
        EXPECT_EQ(parser.GetNodeValue(expression), "") << expression;
        EXPECT_EQ(parser.GetAttribute("id", expression), "") << expression;
        EXPECT_TRUE(parser.GetAttributes("id", expression).empty()) << expression;
    }
}

TEST_F(XMLParser, OpenFailsForMissingMalformedOrSecondFiles) {
    WriteFile("doc.xml", kDocument);
    WriteFile("other.xml", "<Configuration><Item>other</Item></Configuration>");
    // Item is never closed here, and the next file has two root elements where XML allows one.
    WriteFile("broken.xml", "<Configuration><Item>unclosed</Configuration>");
    WriteFile("two.xml", "<Configuration/><Configuration/>");
    CXMLParser parser;
    EXPECT_FALSE(parser.Open(""));
    EXPECT_FALSE(parser.Open(Path("missing.xml")));
    EXPECT_FALSE(parser.Open(dir_));         // a directory
    EXPECT_FALSE(parser.Open("/dev/zero"));  // a device that never ends
    EXPECT_FALSE(parser.Open(Path("broken.xml")));
    EXPECT_FALSE(parser.Open(Path("two.xml")));
    // The failed calls leave no document behind, and they do not keep the Open below from
    // succeeding.
    EXPECT_FALSE(parser.NodeExists("Configuration"));
    EXPECT_EQ(parser.GetNodeValue("Configuration/Item"), "");

    ASSERT_TRUE(parser.Open(Path("doc.xml")));
    // The file itself is valid, as the end of the test shows; it is refused because a document is
    // already open.
    EXPECT_FALSE(parser.Open(Path("other.xml")));
    EXPECT_EQ(parser.GetNodeValue("Configuration/Item"), "first");  // the first document stays

    parser.Close();
    EXPECT_FALSE(parser.NodeExists("Configuration"));
    EXPECT_EQ(parser.GetNodeValue("Configuration/Item"), "");
    EXPECT_EQ(parser.GetAttribute("id", "Configuration/Item"), "");
    EXPECT_TRUE(parser.GetAttributes("id", "Configuration/Item").empty());
    parser.Close();  // harmless
    ASSERT_TRUE(parser.Open(Path("other.xml")));
    EXPECT_EQ(parser.GetNodeValue("Configuration/Item"), "other");
}

TEST(XPathLiteral, StandsForTheTextWhateverItHolds) {
    EXPECT_EQ(velmora::Utils::XPathLiteral("cam1"), "\"cam1\"");
    EXPECT_EQ(velmora::Utils::XPathLiteral("a\"b"), "'a\"b'");
    // Text with both kinds of quote fits in no single XPath 1.0 literal, so it is cut at the
    // double quotes: they go in single quotes, the rest in double quotes, and concat joins the
    // pieces, ending with an empty one.
    EXPECT_EQ(velmora::Utils::XPathLiteral("it's \"x\""), "concat(\"it's \", '\"', \"x\", '\"', \"\")");
    // Neighbouring double quotes stay together in one piece.
    EXPECT_EQ(velmora::Utils::XPathLiteral("\"\"'"), "concat('\"\"', \"'\", \"\")");
    EXPECT_EQ(velmora::Utils::XPathLiteral(""), "\"\"");
}

}  // namespace
}  // namespace tessarine::test
