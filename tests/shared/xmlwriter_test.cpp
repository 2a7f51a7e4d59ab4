// The XML report writer: element lines and their indentation, the tag
// stack, escaping of element text, the number forms, and well-formedness
// of a whole report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/block_start.h"
#include "shared/xmlwriter.h"
#include "shared/blocks/aixml.h"
#include "shared/fio/channels.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

// The report channel opened on a fresh file, the writer on and reset.
class XmlWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::start_first_run();
    // The process id and the test name both go into the file name, so tests run at the same time
    // in separate processes do not write over each other's report.
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("xmlwriter_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".xml");
    fio::OpenSpec request;
    request.name = path_.string();
    request.status = fio::Status::Replace;
    // A failed open ends SetUp here with the writer still off; gtest then skips the test body but
    // still runs TearDown, which removes the path.
    ASSERT_EQ(fio::open(aixml.luxml, request), fio::kIoOk);
    aixml.reset();
    aixml.xmlout = true;
  }
  // The aixml state is global and outlives the fixture, so it is switched off and reset here for
  // whatever test runs next in the process. The channel is closed before its file is removed.
  void TearDown() override {
    aixml.xmlout = false;
    aixml.reset();
    fio::close(aixml.luxml);
    std::filesystem::remove(path_);
  }
  // Closes the channel and returns the lines written.
  std::vector<std::string> lines() {
    // Closing comes before reading so that everything written has reached the file. Call this
    // after the last write of a test; the tag stack and depth can still be checked afterwards.
    fio::close(aixml.luxml);
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::filesystem::path path_;
};

TEST_F(XmlWriter, NestedElementsAreIndentedByDepth) {
  xmla("OSReport", "open");
  xmla("Iteration", "open");
  xmli("ItrtnNumber", 3);
  xmla("Iteration", "close");
  EXPECT_EQ(aixml.xmld, 1);
  EXPECT_EQ(aixml.xmlp, 10);  // ";OSReport" fills 1..9
  EXPECT_EQ(aixml.tags.trimmed(), ";OSReport");
  // A line is indented by one blank plus one per element already open: 1, 2 and 3 blanks here. The
  // closing tag lines up with its opening tag, and OSReport has no closing line because the test
  // leaves it open.
  const std::vector<std::string> expected = {
      " <OSReport>",
      "  <Iteration>",
      "   <ItrtnNumber> 3 </ItrtnNumber>",
      "  </Iteration>",
  };
  EXPECT_EQ(lines(), expected);
}

TEST_F(XmlWriter, ClosingAnOuterElementClosesTheInnerOnesFirst) {
  xmla("OSReport", "open");
  xmla("Iteration", "open");
  xmla("Step", "open");
  xmla("OSReport", "close");
  // One close has popped three entries, innermost first, and position 1 is again the next free one
  // in the tag stack.
  EXPECT_EQ(aixml.xmld, 0);
  EXPECT_EQ(aixml.xmlp, 1);
  EXPECT_TRUE(aixml.tags.blank());
  const std::vector<std::string> expected = {
      " <OSReport>", "  <Iteration>", "   <Step>", "   </Step>", "  </Iteration>", " </OSReport>",
  };
  EXPECT_EQ(lines(), expected);
}

TEST_F(XmlWriter, ClosingAnElementThatIsNotOpenIsAnErrorLine) {
  xmla("OSReport", "open");
  xmla("Iteration", "open");
  const auto tags = aixml.tags.str();
  // Names are matched whole: a part of an open name is not open.
  for (const char* name : {"Cycle", "Report", "Iter"}) xmla(name, "close");
  EXPECT_EQ(aixml.tags.str(), tags);
  EXPECT_EQ(aixml.xmld, 2);
  // ";OSReport" takes 9 characters and ";Iteration" 10, so 19 are in use and the next free
  // position is 20. The three failed closes moved nothing.
  EXPECT_EQ(aixml.xmlp, 20);
  const std::vector<std::string> expected = {
      " <OSReport>", "  <Iteration>", "XML close error Cycle", "XML close error Report", "XML close error Iter",
  };
  EXPECT_EQ(lines(), expected);
}

TEST_F(XmlWriter, ReopenEndsAndStartsTheElementAgain) {
  xmla("OSReport", "open");
  xmla("Equation", "reopen");  // not open yet: opened
  xmli("Level", 1);
  xmla("Equation", "reopen");
  xmla("Detail", "open");
  xmla("Equation", "reopen");  // ends Detail first
  xmla("OSReport", "close");
  // A reopen of an open element puts both tags on one line with a single leading blank, whatever
  // the depth. The depth itself is unchanged, so Detail still gets 3 blanks.
  const std::vector<std::string> expected = {
      " <OSReport>",  "  <Equation>", "   <Level> 1 </Level>",   " </Equation> <Equation>",
      "   <Detail>",  "   </Detail>", " </Equation> <Equation>", "  </Equation>",
      " </OSReport>",
  };
  EXPECT_EQ(lines(), expected);
}

TEST_F(XmlWriter, TextElementsEscapeEveryMarkupCharacter) {
  struct Case {
    const char* text;
    const char* line;
  };
  // An ampersand is escaped even where the text already looks like an entity, while those produced
  // by escaping are not escaped again. "  lead" shows three blanks: the separator and its own two.
  const Case cases[] = {
      {"plain text   ", " <T> plain text </T>"},  // trailing blanks dropped
      {"  lead", " <T>   lead </T>"},             // leading blanks kept
      {"a<b", " <T> a&lt;b </T>"},
      {"a<b<c", " <T> a&lt;b&lt;c </T>"},
      {"x & y > z", " <T> x &amp; y &gt; z </T>"},
      {"&lt;", " <T> &amp;lt; </T>"},
      {"<<>>&&", " <T> &lt;&lt;&gt;&gt;&amp;&amp; </T>"},
      {"it's \"q\"", " <T> it's \"q\" </T>"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    xmla("T", c.text);
    expected.push_back(c.line);
  }
  EXPECT_EQ(lines(), expected);
  // A text element is complete on its line and leaves nothing on the tag stack.
  EXPECT_EQ(aixml.xmld, 0);
}

TEST(XmlEscape, BytesBecomeValidUtf8WithoutControlCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A byte that starts no valid sequence is taken as Latin-1: E9 becomes C3 A9, and the surrogate
  // ED A0 80 becomes three two-byte characters. Tabs stay, other control characters turn into
  // blanks. Explicit lengths keep the zero byte, and the split literal stops \x01 from absorbing
  // the following c.
  const Case cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},                // UTF-8 passes
      {"caf\xE9", "caf\xC3\xA9"},                    // Latin-1 e-acute re-encoded
      {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},          // euro sign, 3 bytes
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // 4 bytes
      {"\xC3", "\xC3\x83"},                          // cut sequence: Latin-1
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // a surrogate is not a character
      {"\xEF\xBF\xBF", "\xC3\xAF\xC2\xBF\xC2\xBF"},  // nor U+FFFF
      {std::string("a\tb\x01"
                   "c\nd\re",
                   9),
       "a\tb c d e"},
      {std::string("a\0b", 3), "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_escape_text(c.in), c.out) << c.in;
}

// Number forms by magnitude.  Expected texts: gfortran 12, e.g.
// write(t,'(F12.0)') 12345.678d0; print *, trim(adjustl(t)) for the fixed
// forms and '(E16.8)' for the exponent form.
TEST(XmlReal, FormChosenByMagnitude) {
  struct Case {
    double value;
    const char* text;
  };
  // The choice depends on the rounded text, not just the value: -9999999999.4 gives
  // "-9999999999.", exactly 12 characters, while -9999999999.6 would round to 13 and so takes the
  // exponent form.
  const Case cases[] = {
      {12345.678, "12346."},
      {3.14159, "3.1416"},
      {0.5, "0.5000000"},
      {0.0, "0.00000000E+00"},
      {kMissing, "-0.10000000E-36"},
      {12345678901.5, "0.12345679E+11"},
      {1e10, "10000000000."},
      {1000.0, "1000.0000"},
      {-2.5, "-2.5000"},
      {1.0, "1.0000000"},
      {0.001, "0.10000000E-02"},
      {0.0005, "0.50000000E-03"},
      // F12.0 has no room for the sign here (gfortran writes asterisks):
      // the exponent form is used instead.
      {-1e10, "-0.10000000E+11"},
      {-9999999999.6, "-0.10000000E+11"},
      {-9999999999.4, "-9999999999."},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_real_text(c.value), c.text) << c.value;
}

TEST_F(XmlWriter, NumberElements) {
  xmla("Run", "open");
  xmlr("Mean", 3.14159);
  xmlr("Zero", 0.0);
  // The smallest int32 is written as a difference because 2147483648 does not fit an int before
  // the minus is applied.
  xmli("Count", -2147483647 - 1);
  const std::vector<std::string> expected = {
      " <Run>",
      "  <Mean> 3.1416 </Mean>",
      "  <Zero> 0.00000000E+00 </Zero>",
      "  <Count> -2147483648 </Count>",
  };
  EXPECT_EQ(lines(), expected);
  EXPECT_EQ(aixml.text.trimmed(), "-2147483648");
}

TEST_F(XmlWriter, NothingIsWrittenWhileTheReportIsOff) {
  xmla("OSReport", "open");
  // Switched off with one element open, so that a stray push, pop or error line from the calls
  // below would show in the state or the file.
  aixml.xmlout = false;
  const auto tags = aixml.tags.str();
  const auto text = aixml.text.str();
  xmla("Iteration", "open");
  xmla("Iteration", "reopen");
  xmla("Title", "a<b");
  xmli("ItrtnNumber", 3);
  xmlr("Mean", 1.5);
  xmla("Missing", "close");
  xmla("OSReport", "close");
  EXPECT_EQ(aixml.tags.str(), tags);
  EXPECT_EQ(aixml.text.str(), text);
  EXPECT_EQ(aixml.xmld, 1);
  EXPECT_EQ(aixml.xmlp, 10);
  EXPECT_EQ(lines(), std::vector<std::string>{" <OSReport>"});
}

TEST_F(XmlWriter, AReportWithMarkupInItsTextsIsWellFormed) {
  if (!std::filesystem::exists("/usr/bin/xmllint")) GTEST_SKIP() << "xmllint is not installed";
  fio::write_line(aixml.luxml, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>");
  xmla("OSReport", "open");
  // The E9 byte is not valid in the utf-8 the header declares, so the file parses only if the
  // writer re-encodes it.
  xmla("Title", "Growth & yield <trial> 2019 > 2018 caf\xE9");
  xmla("Iteration", "open");
  xmli("ItrtnNumber", 1);
  xmlr("REML_LogL", -1234.5678);
  xmla("Iteration", "reopen");
  xmla("Inner", "open");
  xmla("Iteration", "reopen");
  xmla("Conclusion", "LogL Converged; a<b && c>d");
  xmla("OSReport", "close");
  // Closed here, as lines() is not called, so that xmllint reads the complete file.
  fio::close(aixml.luxml);
  const std::string command = "/usr/bin/xmllint --noout '" + path_.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << "file: " << path_;
}

}  // namespace
}  // namespace ostrel
