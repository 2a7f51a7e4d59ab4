// The name after "!OWN", "!PIN" or "!FOL": quoted or plain, with the
// qualifier and the name blanked in the line, and no name when the next
// qualifier or a comma follows.
#include "data/aigetown.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

TEST(Aigetown, NameAndTheLineLeft) {
  struct Case {
    std::string line;
    std::string name;  // trimmed buffer afterwards
    std::string left;  // the line afterwards, trailing blanks trimmed
  };
  const Case cases[] = {
      {"!OWN myprog !PIN x", "myprog", "            !PIN x"},
      {"!OWN !PIN other.pin", "VURUZERA", "     !PIN other.pin"},  // the next qualifier stays
      {"!OWN , next", "VURUZERA", "       next"},
      {"!OWN 'my prog' rest", "my prog", "               rest"},
      {"!OWN \"./bin/own\" rest", "./bin/own", "                 rest"},
      {"!OWN prog, rest", "prog", "           rest"},
      {"!OWN            far", "VURUZERA", "                far"},  // 11 blanks: no name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line + std::string(40, ' ');
    std::string name = "VURUZERA" + std::string(72, ' ');
    EXPECT_EQ(aigetown(line, name), 0);
    EXPECT_EQ(name.substr(0, name.find_last_not_of(' ') + 1), c.name);
    EXPECT_EQ(name.size(), 80u);
    EXPECT_EQ(line.substr(0, line.find_last_not_of(' ') + 1), c.left);
  }
}

}  // namespace
}  // namespace ostrel
