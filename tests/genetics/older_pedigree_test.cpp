// aipedr, the reader of the older pedigree route: entries and parent codes
// of small pedigrees worked out by hand, and the statuses that end it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "genetics/older_pedigree.h"
#include "support/pedigree_file_fixture.h"

namespace ostrel {
namespace {

class OlderReader : public testing_support::PedigreeFixture {
 protected:
  PedigreeResult read_older(const std::string& text, int64_t free_words = 4000) {
    make_areas(free_words);
    fio::OpenSpec request;
    request.name = write_file("ped.txt", text);
    request.status = fio::Status::Old;
    EXPECT_EQ(fio::open(27, request), 0);
    areas_.division = divide_older_area(free_words, settings_.idform);
    result_ = aipedr(27, settings_, areas_, pedalfsize.entries);
    fio::close(27);
    return result_;
  }
};

struct ReadCase {
  const char* what;
  const char* text;
  int32_t rep;
  int32_t status;
  int32_t entries;
  std::vector<int32_t> parents;  // first and second parent of entries 1, 2, ...
};

// Integer identities are coded by first appearance; a parent met first as
// a parent becomes the entry before the line that names it.
TEST_F(OlderReader, TableOfPedigrees) {
  const std::vector<ReadCase> cases = {
      // 12 0 0 -> 1; 13 0 0 -> 2; 14 12 13 -> 3.
      {"plain", "12 0 0\n13 0 0\n14 12 13\n", 0, 0, 3, {0, 0, 0, 0, 1, 2}},
      // 7's dam 5 and sire 4 are met first: 5 -> 1, 4 -> 2, 7 -> 3.
      {"parents inserted", "7 4 5\n", 0, 0, 3, {0, 0, 0, 0, 2, 1}},
      // A blank line ends the pedigree in this route.
      {"blank line ends", "1 0 0\n2 0 0\n\n3 1 2\n", 0, 0, 2, {0, 0, 0, 0}},
      // The same line twice: an error without !REP, dropped with it.
      {"repeat counted", "1 0 0\n2 0 0\n3 1 2\n3 1 2\n", 0, 1, 0, {}},
      {"repeat dropped", "1 0 0\n2 0 0\n3 1 2\n3 1 2\n", 1, 0, 3, {0, 0, 0, 0, 1, 2}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    settings_ = PedigreeSettings{};
    settings_.rep = c.rep;
    const PedigreeResult r = read_older(c.text);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 0) continue;
    EXPECT_EQ(r.entries, c.entries);
    for (std::size_t k = 0; 2 * k < c.parents.size(); ++k) {
      EXPECT_EQ(sire(static_cast<int32_t>(k) + 1), c.parents[2 * k]) << k + 1;
      EXPECT_EQ(dam(static_cast<int32_t>(k) + 1), c.parents[2 * k + 1]) << k + 1;
    }
  }
}

// An area of 40 words holds M = 2 ((40 / 4) / 9) = 2 entries: the third
// ends the reading with status 12.
TEST_F(OlderReader, TooManyEntriesForTheArea) {
  EXPECT_EQ(divide_older_area(40, 1).max_ped, 2);
  EXPECT_EQ(read_older("1 0 0\n2 0 0\n3 1 2\n", 40).status, 12);
}

}  // namespace
}  // namespace ostrel
