// The nesting bound of project files against documents shaped to look shallower than the XML
// reader nests them, and the declarations a project file is refused for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>

#include <boost/property_tree/xml_parser.hpp>

#include "project/project_file.h"
#include "wire/xml_nesting.h"

namespace kro {
namespace {

// How deep elements nest in a parsed tree; attributes and comments are children of the tree
// but no elements (and no element can bear their names, which hold a ">").
std::size_t ElementDepth(const boost::property_tree::ptree& tree) {
  std::size_t deepest = 0;
  for (const auto& [key, child] : tree) {
    if (key == "<xmlattr>" || key == "<xmlcomment>") continue;
    deepest = std::max(deepest, 1 + ElementDepth(child));
  }
  return deepest;
}

// The depth the XML reader itself gives a text, with no scan before it.
std::size_t ReaderDepth(const std::string& text) {
  std::istringstream in(text);
  boost::property_tree::ptree tree;
  boost::property_tree::read_xml(in, tree);
  return ElementDepth(tree);
}

std::string Repeated(const std::string& unit, std::size_t times) {
  std::string text;
  text.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// Each shape nests one element per repetition of `open` as the reader reads it, and `close`
// ends one of them; `inner`, when there is one, is a leaf one level deeper still. Most hide
// their closing tags from a scan that takes the markup differently from the reader.
struct Shape {
  const char* label;
  std::string open;
  std::string inner;
  std::string close;
  bool refusedAtAnyDepth;  // it holds a declaration

  std::string nested(std::size_t depth) const {
    const std::size_t levels = inner.empty() ? depth : depth - 1;
    return Repeated(open, levels) + inner + Repeated(close, levels);
  }
};

const Shape kShapes[] = {
    {"plain elements", "<a>", "", "</a>", false},
    {"a leaf element at the deepest level", "<a>", "<b x='1'/>", "</a>", false},
    {"leaf elements beside the nesting", "<b/><c x='1'/><a>", "", "</a>", false},
    {"closing tags inside a DOCTYPE's brackets", "<a><!DOCTYPE [></a>]>", "", "</a>", true},
    {"a double quote inside an element name", "<a\" x=\"></a>\">", "", "</a>", false},
    {"an apostrophe inside an element name", "<a' x='></a>'>", "", "</a>", false},
    {"a double quote inside an attribute name", "<a b\"c='></a>'>", "", "</a>", false},
    {"attribute values holding > and tags", "<a x=\"></a>\" y='<b/></a>' z=\"/>\">", "", "</a>", false},
    {"a comment holding tags", "<a><!-- </a> -> -- > <b> -->", "", "</a>", false},
    {"CDATA holding tags", "<a><![CDATA[</a> ]> <b> ]]]>", "", "</a>", false},
    {"a processing instruction holding tags", "<a><?pi </a> > ? <b>?>", "", "</a>", false},
    {"names of odd characters", "<a<b=\"c>", "", "</x\">", false},
    {"empty closing names", "<a>", "", "</ >", false},
};

TEST(ProjectNesting, HiddenNestingIsRefusedOnePastTheBound) {
  for (const Shape& shape : kShapes) {
    for (const std::size_t depth : {kMaxProjectNesting, kMaxProjectNesting + 1}) {
      SCOPED_TRACE(std::string(shape.label) + ", " + std::to_string(depth) + " levels");
      const std::string text = shape.nested(depth);
      for (const ProjectReading reading : {ProjectReading::kAsStored, ProjectReading::kTrimmed}) {
        if (shape.refusedAtAnyDepth || depth > kMaxProjectNesting) {
          EXPECT_THROW(ProjectDocument::Parse(text, reading), ProjectFileError);
        } else {
          // Read, and exactly as deep as built: the shape hides nothing from the reader.
          std::size_t parsed = 0;
          EXPECT_NO_THROW(parsed = ProjectDocument::Parse(text, reading).elementDepth());
          EXPECT_EQ(parsed, depth);
        }
      }
    }
  }
}

TEST(ProjectNesting, DeclarationsAreRefusedCommentsAndCdataAreNot) {
  const char* const refused[] = {
      "<!DOCTYPE Project><Project><Programs/></Project>",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE Project [<!ENTITY e \"x\">]>\n<Project><Programs/></Project>",
      "<Project><!DOCTYPE\tx><Programs/></Project>",
      "<Project><!ELEMENT Project ANY><Programs/></Project>",
      "<Project><!-x><Programs/></Project>",
      "<Project><![INCLUDE[x]]><Programs/></Project>",
      "<Project><!><Programs/></Project>",
  };
  for (const char* text : refused) {
    EXPECT_THROW(ProjectDocument::Parse(text, ProjectReading::kAsStored), ProjectFileError) << text;
  }
  const char* const read[] = {
      "<Project><!-- <!DOCTYPE x> --><Programs/></Project>",
      "<Project><![CDATA[<!DOCTYPE x>]]><Programs/></Project>",
      "<Project><Programs a=\"<!DOCTYPE x>\"/></Project>",
      "<?xml version=\"1.0\"?><?pi <!DOCTYPE x> ?><Project><Programs/>text <!-- --></Project>",
  };
  for (const char* text : read) {
    EXPECT_NO_THROW(ProjectDocument::Parse(text, ProjectReading::kAsStored)) << text;
  }
}

// A text the reader would refuse is refused before it is read, at the place the reader stops.
TEST(ProjectNesting, AnUnreadableTextIsRefusedWhereTheReaderStops) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"<Project>\n<Programs x=1/>\n</Project>", "(line 2)"},
      {"<Project>\n<Programs/>\n", "(line 3)"},
      {"<Project><Programs/></Project>\n\ntext", "(line 3)"},
      {"<Project><!-- <Programs/>\n", "(line 1)"},
  };
  for (const auto& c : cases) {
    try {
      ProjectDocument::Parse(c.text, ProjectReading::kAsStored);
      ADD_FAILURE() << "read: " << c.text;
    } catch (const ProjectFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.line), std::string::npos) << e.what();
    }
  }
}

// The scan counts exactly the depth the reader nests to: one level less would let a document
// one level past the bound through.
TEST(ProjectNesting, TheScanCountsTheDepthTheReaderNestsTo) {
  const struct {
    const char* text;
    std::size_t depth;
  } cases[] = {
      {"<a/>", 1},
      {"<a><b/></a>", 2},
      {"<a><b></b><c><d x='1'/></c></a>", 3},
      {"<a/><b><c/></b>", 2},
      {"\xEF\xBB\xBF<a><b/></a>", 2},
      {"<?xml version=\"1.0\"?>\n<a>\n <b>text</b>\n</a>\n", 2},
      {"<a\"b><c/></a\"b>", 2},
      {"<a'b><c/></a'b>", 2},
      {"<a x='>' y=\"/>\"><b/></a>", 2},
      {"<a x=\"'\" y='\"'><b/></a>", 2},
      {"<a><!-- <b><c> --><?pi <b><c> ?><![CDATA[<b><c>]]></a>", 1},
      {"<a><!DOCTYPE x [<b>]><b/></a>", 2},
      {"<a><!DOCTYPE x [[]><b>]]><b/></a>", 2},
      {"<a><b></><c/></>", 2},
      {"<a>\" ' > <b/></a>", 2},
      {"<a<b><c/></a<b>", 2},
      {"<a x = \"1\"\t/><b/>", 1},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(NestedDeeperThan(c.text, c.depth - 1)) << c.text;
    EXPECT_FALSE(NestedDeeperThan(c.text, c.depth)) << c.text;
    EXPECT_EQ(ReaderDepth(c.text), c.depth) << c.text;
  }
}

}  // namespace
}  // namespace kro
