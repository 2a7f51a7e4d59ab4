// List-directed reading: repeat counts ("3*2.5", "2*"), "/" ending the
// read, empty values and reads that go on over several records.
//
// The two gfortran tables are the output of tools/listgen/listgen.f90:
//   gfortran -o /tmp/listgen tools/listgen/listgen.f90 && /tmp/listgen
// (gfortran 12.2, Debian), which runs gfortran's own list-directed READ on
// each case.  Items gfortran leaves alone (empty values, items after "/")
// show as M; this reader gives them the missing value.  A status k > 0 is
// gfortran's "item k" of a value it refuses: this reader fails at the same
// value, as a field that is not a number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/fio/freeread.h"
#include "shared/numbers.h"

namespace ostrel::fio {
namespace {

constexpr double M = kMissing;

struct NumberCase {
  std::vector<const char*> records;
  std::size_t n;               // items of the first read
  int status;                  // 0 read; k > 0 item k refused; -1 the records ran out
  std::vector<double> values;  // the n items after it, M where it gave none
  std::size_t then_n;          // items of a second read on the records that follow (0: none)
  std::vector<double> then_values;
};

// The numbers read, with M for the items a failed read did not reach.
std::vector<double> padded(std::vector<double> values, std::size_t n) {
  if (values.size() < n) values.resize(n, M);
  return values;
}

TEST(ListRead, NumbersAsGfortranReadsThem) {
  const NumberCase cases[] = {
      // tools/listgen/listgen.f90 output, first table.
      {{"3*2.5"}, 3, 0, {2.5, 2.5, 2.5}, 0, {}},
      {{"2* 7"}, 3, 0, {M, M, 7.0}, 0, {}},
      {{"2*,7"}, 3, 0, {M, M, 7.0}, 0, {}},
      {{"1,,3"}, 3, 0, {1.0, M, 3.0}, 0, {}},
      {{"1,2*,,3"}, 5, 0, {1.0, M, M, M, 3.0}, 0, {}},
      {{"2*1 2*2"}, 3, 0, {1.0, 1.0, 2.0}, 0, {}},
      {{"03*1"}, 3, 0, {1.0, 1.0, 1.0}, 0, {}},
      {{"-2.5 2*-1"}, 3, 0, {-2.5, -1.0, -1.0}, 0, {}},
      {{"2*1.5d1 1"}, 3, 0, {15.0, 15.0, 1.0}, 0, {}},
      {{"1 / 5"}, 3, 0, {1.0, M, M}, 0, {}},
      {{"1/5"}, 3, 0, {1.0, M, M}, 0, {}},
      {{"2*1/"}, 3, 0, {1.0, 1.0, M}, 0, {}},
      {{"2*/"}, 3, 0, {M, M, M}, 0, {}},
      {{"/"}, 2, 0, {M, M}, 0, {}},
      {{"1 2,/"}, 3, 0, {1.0, 2.0, M}, 0, {}},
      {{"5*1", "4"}, 3, 0, {1.0, 1.0, 1.0}, 1, {4.0}},
      {{"3*2.5", "8"}, 2, 0, {2.5, 2.5}, 1, {8.0}},
      {{"2*5", "3*6", "9"}, 3, 0, {5.0, 5.0, 6.0}, 1, {9.0}},
      {{"1 2*", "3"}, 3, 0, {1.0, M, M}, 1, {3.0}},
      {{"1 /", "3 4"}, 3, 0, {1.0, M, M}, 2, {3.0, 4.0}},
      {{"1", "/"}, 3, 0, {1.0, M, M}, 0, {}},
      {{"2*1", "", "4"}, 3, 0, {1.0, 1.0, 4.0}, 0, {}},
      {{"1", "2*5"}, 3, 0, {1.0, 5.0, 5.0}, 0, {}},
      {{"1 2", ",3"}, 3, 0, {1.0, 2.0, 3.0}, 0, {}},
      {{"1 2,", ",3"}, 3, 0, {1.0, 2.0, M}, 0, {}},
      {{"1,", ",", "5"}, 3, 0, {1.0, M, 5.0}, 0, {}},
      {{"200000000*1"}, 3, 0, {1.0, 1.0, 1.0}, 0, {}},
      {{"1 2", "3"}, 0, 0, {}, 1, {3.0}},
      {{"0*1"}, 3, 1, {M, M, M}, 0, {}},
      {{"*3"}, 3, 1, {M, M, M}, 0, {}},
      {{"2*x"}, 3, 1, {M, M, M}, 0, {}},
      {{"1 2*x"}, 3, 2, {1.0, M, M}, 0, {}},
      {{"-2*1"}, 3, 1, {M, M, M}, 0, {}},
      {{"+2*1"}, 3, 1, {M, M, M}, 0, {}},
      {{"2*3*4"}, 3, 1, {M, M, M}, 0, {}},
      {{"1 0*"}, 3, 2, {1.0, M, M}, 0, {}},
      {{"200000001*1"}, 3, 1, {M, M, M}, 0, {}},
      {{"1,2,"}, 3, -1, {1.0, 2.0, M}, 0, {}},
      {{"2*,"}, 3, -1, {M, M, M}, 0, {}},
  };
  for (const NumberCase& c : cases) {
    std::string where;
    for (const char* r : c.records) where += std::string(where.empty() ? "" : " | ") + r;
    SCOPED_TRACE(where);
    std::size_t next = 0;
    const NextRecord source = [&](std::string& record) {
      if (next == c.records.size()) return false;
      record = c.records[next++];
      return true;
    };
    // A read's outcome against the row; `end` names where a short read ran out.
    auto check = [&](bool ok, const std::vector<double>& values, const std::string& error, const char* end) {
      ASSERT_EQ(ok, c.status == 0) << error;
      EXPECT_EQ(padded(values, c.n), c.values);
      const std::string refused = "field " + std::to_string(c.status) + " is not a number";
      if (c.status > 0) {
        EXPECT_EQ(error.substr(0, refused.size()), refused);
      } else if (c.status < 0) {
        EXPECT_EQ(error, "only " + std::to_string(values.size()) + " of " + std::to_string(c.n) + " values " + end);
      }
    };
    std::vector<double> values;
    std::string error;
    check(read_list(source, values, c.n, &error), values, error, "before the end of the input");
    if (c.then_n > 0) {
      ASSERT_TRUE(read_list(source, values, c.then_n));
      EXPECT_EQ(values, c.then_values);
    }

    // The read of one record (as !PVAL rows are read) agrees where the
    // case needs no other record.
    if (c.records.size() == 1) check(read_numbers(c.records[0], values, c.n, &error), values, error, "on the line");
  }
}

// Words: one read of three items from one record; "" is an item that
// gfortran leaves alone, which this reader gives as an empty value.
TEST(ListRead, WordsAsGfortranReadsThem) {
  const struct {
    const char* record;
    std::vector<std::string> items;
  } cases[] = {
      // tools/listgen/listgen.f90 output, second table.
      {"2*ab cd", {"ab", "ab", "cd"}},
      {"ab/cd x", {"ab", "", ""}},
      {"2*,cd", {"", "", "cd"}},
      {"x,,y", {"x", "", "y"}},
      {"3*a/b", {"a", "a", "a"}},
      {"*ab a*b 2*x", {"*ab", "a*b", "x"}},
      {"1.5 2*7e0", {"1.5", "7e0", "7e0"}},
      {"ab,/", {"ab", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    ListRead read(c.record);
    std::vector<std::string> items;
    FreeValue v;
    while (items.size() < 3 && read.next(v)) {
      EXPECT_EQ(v.kind == FreeValue::Kind::Missing, v.text.empty()) << v.text;
      items.push_back(v.text);
    }
    EXPECT_EQ(read.ended(), items.size() < 3);  // only "/" stops these reads short
    items.resize(3);
    EXPECT_EQ(items, c.items);
  }
}

// The program's own missing codes keep their meaning inside repeat forms
// and beside them, where gfortran would refuse the value; a refused form
// is reported as written.  Expected by hand from the reader's rules.
TEST(ListRead, MissingCodesAndRefusedForms) {
  const struct {
    const char* record;
    std::size_t n;
    std::vector<double> values;  // when read
    const char* error;           // else
  } cases[] = {
      {"3*NA", 3, {M, M, M}, ""},
      {"2** 4", 3, {M, M, 4}, ""},  // two copies of the code "*"
      {"2*. *", 3, {M, M, M}, ""},
      {"2 * 3", 3, {2, M, 3}, ""},  // "*" alone is the missing code, not a repeat
      {"0*1", 1, {}, "field 1 is not a number: '0*1'"},
      {"1 0*", 2, {}, "field 2 is not a number: '0*'"},
      {"99999999999999999999*1", 1, {}, "field 1 is not a number: '99999999999999999999*1'"},
      {"2*x", 1, {}, "field 1 is not a number: 'x'"},
      {"1 2*3*4", 3, {}, "field 2 is not a number: '3*4'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    std::vector<double> values;
    std::string error;
    ASSERT_EQ(read_numbers(c.record, values, c.n, &error), c.values.size() == c.n) << error;
    if (c.values.size() == c.n) {
      EXPECT_EQ(values, c.values);
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  // No record at all is no failure for a read that wants no value.
  std::vector<double> values{5.0};
  EXPECT_TRUE(read_list([](std::string&) { return false; }, values, 0));
  EXPECT_TRUE(values.empty());
}

}  // namespace
}  // namespace ostrel::fio
