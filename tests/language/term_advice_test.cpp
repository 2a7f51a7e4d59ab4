// The advice for a model term the model line cannot read.  Edit distances
// are counted by hand (kitten -> sitting is the textbook 3); the advice
// texts follow from the four fields of the table below.
#include "language/term_advice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/column_view.h"

namespace ostrel {
namespace {

TEST(TermAdvice, EditDistanceCountsSingleCharacterChanges) {
  struct Case {
    const char *a, *b;
    int distance;
  };
  const std::vector<Case> cases = {{"varety", "variety", 1}, {"blok", "block", 1}, {"kitten", "sitting", 3},
                                   {"", "abc", 3},           {"Row", "row", 0},    {"nitrogen", "nitrogen", 0},
                                   {"col", "row", 2},        {"ab", "ba", 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " " << c.b;
    EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " " << c.a;
  }
}

TEST(TermAdvice, NamesTheNearestFieldOrTheRandomForm) {
  auto table = std::make_unique<facode_t>();
  const char* names[] = {"yield", "block", "variety", "nitrogen"};
  int32_t c = 0;
  for (const char* name : names) {
    ++c;
    table->columns.set_name(c, name);
    table->columns.row(c).set_size(c == 1 ? 1 : 3);
    table->columns.row(c).set_field_count(1);
  }
  // A column made by the model line (no field of its own) is no candidate.
  table->columns.set_name(++c, "varieti.nitrogen");
  table->columns.set_count(c);
  struct Case {
    const char* term;
    const char* advice;
  };
  const std::vector<Case> cases = {
      {"varety", "the model term varety is no field of the job: did you mean variety?"},
      {"block.varety", "the model term block.varety names varety, which is no field of the job: did you mean variety?"},
      {"Yield", "the model term Yield is no field of the job: did you mean yield?"},
      {"plotnumber", "the model term plotnumber is no field of the job (the fields: yield block variety nitrogen)."},
      {"(1|block.variety)",
       "(1|block.variety) is an R formula term: random terms follow \"!r\" on the model line, here \"!r "
       "block.variety\"."},
      {"(nitrogen|block)",
       "(nitrogen|block) is an R formula term: random terms follow \"!r\" on the model line, here \"!r block\" (an "
       "effect of nitrogen within block needs a structure line)."},
      // Every part a field or a call: nothing to say.
      {"block.variety", ""},
      {"ar1(block)", ""},
  };
  for (const Case& k : cases) EXPECT_EQ(unknown_term_advice(*table, k.term), k.advice) << k.term;
}

}  // namespace
}  // namespace ostrel
