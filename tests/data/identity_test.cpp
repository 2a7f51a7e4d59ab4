// Identity packing and identity texts: codes in order of first appearance,
// missing identities, the integer and long ranges, the switch signal, the
// alphanumeric packing and its order, the sorted order list with its tail
// of 17, full tables, the switch of a pedigree to alphanumeric names that
// keeps the lines read before it, and the texts of codes.  Every code,
// packed word and position below is worked out by hand; orders are checked
// against a plain std::sort of the keys written out in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "data/identity.h"
#include "support/channel_capture.h"
#include "support/block_start.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

using testing_support::ChannelCapture;

// An identity table of its own storage, filled through aipack.
struct Ids {
  explicit Ids(int32_t form, int32_t capacity = 100, int64_t table_words = 0)
      : idform(form),
        idbase(capacity),
        table(static_cast<std::size_t>(table_words > 0 ? table_words : (form + 1) * int64_t{capacity})),
        order(static_cast<std::size_t>(capacity)) {}

  // Packs one identity; returns its code.
  int32_t pack(const std::string& name) {
    IdentityText text(name);
    last_result = aipack(text, table, idwords, idform, code, idbase, order, nident, isnew, status);
    last_text = std::string(text.trimmed());
    return code;
  }
  void close() {
    int32_t closing = -1;
    IdentityText text;
    aipack(text, table, idwords, idform, code, idbase, order, nident, isnew, closing);
    idbase = nident;
  }
  std::string text_of(int32_t c) {
    int32_t length = 0;
    const IdentityText t = aipstr(table, length, c, idform, entries);
    return std::string(t.view().substr(0, static_cast<std::size_t>(length)));
  }

  int32_t idform;
  int32_t idbase;
  std::vector<int32_t> table;
  std::vector<int32_t> order;
  int32_t idwords = 0;
  int32_t nident = 0;
  int32_t code = 0;
  int32_t isnew = 0;
  int32_t status = 0;
  int32_t entries = 0;  // the pedigree entry count aipstr is given
  int32_t last_result = kAipackOk;
  std::string last_text;
};

class Identity : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::start_first_run(); }
};

TEST_F(Identity, IntegerCodesInOrderOfFirstAppearance) {
  ChannelCapture report(7);
  Ids ids(1);
  struct Case {
    const char* text;
    int32_t code;
    int32_t isnew;
  };
  const Case cases[] = {
      {"101", 1, -1},        {"7", 2, -1}, {"101", 1, 0},              // found again
      {"0", 0, 0},                                                     // missing identities
      {"*", 0, 0},           {".", 0, 0},  {"NA", 0, 0},  {"", 0, 0},  // blank
      {"00", 3, -1},                                                   // the number 0 is an identity
      {"   42   ", 4, -1},                                             // leading blanks
      {"000042", 4, 0},                                                // the same number
      {"2147483647", 5, -1},                                           // the largest 32-bit identity
      {"'7'", 2, 0},                                                   // quotes are taken off
      {"9,8", 6, -1},                                                  // a comma ends the name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ids.pack(c.text), c.code);
    EXPECT_EQ(ids.isnew, c.isnew);
  }
  EXPECT_EQ(ids.nident, 6);
  EXPECT_EQ(ids.status, 0);
  EXPECT_EQ(std::vector<int32_t>(ids.table.begin(), ids.table.begin() + 6),
            (std::vector<int32_t>{101, 7, 0, 42, 2147483647, 9}));
  EXPECT_EQ(ids.last_text, "9 8");
  EXPECT_TRUE(report.lines().empty());
}

TEST_F(Identity, NumbersBeyondTheFormAreErrorsNotOtherIdentities) {
  ChannelCapture report(7);
  Ids ids(1);
  ASSERT_EQ(ids.pack("1"), 1);
  // 4294967297 = 2^32 + 1 would wrap to 1 in 32 bits and silently become
  // identity "1"; 2147483648 would wrap to -2147483648.  Both are errors,
  // even while fewer than 4 identities are held (no switch signal).
  EXPECT_EQ(ids.pack("4294967297"), 0);
  EXPECT_EQ(ids.pack("2147483648"), 0);
  EXPECT_EQ(ids.idform, 1);
  EXPECT_EQ(ids.nident, 1);
  EXPECT_EQ(ids.status, 2);

  // The long form holds them: 2^32 + 1 is low word 1, high word 1.
  Ids longs(2);
  EXPECT_EQ(longs.pack("4294967297"), 1);
  EXPECT_EQ(longs.pack("1"), 2);
  EXPECT_EQ(longs.pack("9223372036854775807"), 3);  // 2^63 - 1
  EXPECT_EQ(longs.pack("9223372036854775808"), 0);  // 2^63
  EXPECT_EQ(longs.status, 1);
  EXPECT_EQ(std::vector<int32_t>(longs.table.begin(), longs.table.begin() + 6),
            (std::vector<int32_t>{1, 1, 1, 0, -1, 0x7fffffff}));
  EXPECT_EQ(report.lines(),
            (std::vector<std::string>{
                " Invalid INTEGER Identifier: 4294967297  (above 2147483647: use !LONG or !ALPHA)",
                " Invalid INTEGER Identifier: 2147483648  (above 2147483647: use !LONG or !ALPHA)",
                " Invalid INTEGER Identifier: 9223372036854775808  (above 9223372036854775807: use !ALPHA)"}));
}

TEST_F(Identity, NonIntegerIdentitySignalsTheSwitchOnlyEarly) {
  ChannelCapture report(7);
  Ids ids(1);
  for (const char* t : {"11", "12", "13"}) ids.pack(t);
  // Three identities held: a letter asks the caller to switch.
  EXPECT_EQ(ids.pack("A12"), 0);
  EXPECT_EQ(ids.idform, kIdentitySwitch);
  EXPECT_EQ(ids.nident, 3);
  EXPECT_EQ(ids.status, 0);

  ids.idform = 1;
  ids.pack("14");
  // Four held: reported and counted instead.
  for (const char* t : {"A12", " -5", "12a"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(ids.pack(t), 0);
    EXPECT_EQ(ids.idform, 1);
  }
  EXPECT_EQ(ids.status, 3);
  EXPECT_EQ(ids.nident, 4);
  // The text from position 1 to the end of the name.
  EXPECT_EQ(report.lines(),
            (std::vector<std::string>{" Invalid INTEGER Identifier: A12", " Invalid INTEGER Identifier:  -5",
                                      " Invalid INTEGER Identifier: 12a"}));
  // The long form never signals the switch.
  Ids longs(2);
  EXPECT_EQ(longs.pack("B1"), 0);
  EXPECT_EQ(longs.idform, 2);
  EXPECT_EQ(longs.status, 1);
}

TEST_F(Identity, AlphanumericNamesArePackedFourToAWord) {
  Ids ids(5);
  struct Case {
    const char* text;
    int32_t code;
    const char* name;  // what aipstr gives back after closing
  };
  const Case cases[] = {
      {"ABCD", 1, "ABCD"},
      {"ABCDE", 2, "ABCDE   "},       // a new word: a different identity
      {"\"my cow\"", 3, "my_cow  "},  // inner blank of a quoted name
      {"A12,B7", 4, "A12 "},          // only A12 is the name
      {"NA1", 5, "NA1 "},             // ordinary names
      {"na", 6, "na  "},
      {"NA", 0, ""},  // missing
      {"ABCD", 1, "ABCD"},
      {"'my cow'", 3, "my_cow  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ids.pack(c.text), c.code);
  }
  // Words by hand: "ABCD" = 0x41424344; "ABCDE" = 0x41424344 0x45202020;
  // "my_cow" = 0x6d795f63 0x6f772020.  Index words 128 x offset + words.
  EXPECT_EQ(ids.idwords, 1 + 2 + 2 + 1 + 1 + 1);
  EXPECT_EQ(std::vector<int32_t>(ids.table.begin(), ids.table.begin() + 6),
            (std::vector<int32_t>{1, 128 * 1 + 2, 128 * 3 + 2, 128 * 5 + 1, 128 * 6 + 1, 128 * 7 + 1}));
  const auto chars = ids.table.begin() + ids.idbase;
  EXPECT_EQ(std::vector<int32_t>(chars, chars + 5),
            (std::vector<int32_t>{0x41424344, 0x41424344, 0x45202020, 0x6d795f63, 0x6f772020}));
  // Order by bytes: "A1" < "AB", and ABCD before ABCDE (equal words, the
  // shorter first): A12 < ABCD < ABCDE < NA1 < my_cow < na.
  EXPECT_EQ(std::vector<int32_t>(ids.order.begin(), ids.order.begin() + 6), (std::vector<int32_t>{4, 1, 2, 5, 3, 6}));

  ids.close();
  EXPECT_EQ(ids.idform, ids.idwords);
  ids.idform = ids.nident;  // what the pedigree reader does after closing
  ids.entries = ids.nident;
  for (const Case& c : cases) {
    if (c.code > 0) {
      EXPECT_EQ(ids.text_of(c.code), c.name) << c.text;
    }
  }
  // The closed table only looks names up.
  EXPECT_EQ(ids.pack("ABCDE"), 2);
  ids.pack("ZZZ");
  EXPECT_EQ(ids.status, 1);
  EXPECT_EQ(ids.nident, 6);
}

TEST_F(Identity, BytesAboveAsciiStayDistinct) {
  // With 7 bits per character "A" + byte 200 and "BH" packed alike
  // (65 x 128 + 200 = 66 x 128 + 72 = 8520); they are different names.
  const std::string a_200 = std::string("A") + static_cast<char>(200);
  const std::string b200_a = std::string(1, static_cast<char>(200)) + "A";
  Ids ids(5);
  EXPECT_EQ(ids.pack(a_200), 1);
  EXPECT_EQ(ids.pack("BH"), 2);
  EXPECT_EQ(ids.pack(b200_a), 3);
  EXPECT_EQ(ids.pack("~"), 4);
  EXPECT_EQ(ids.pack(a_200), 1);
  // Byte order: 0x41c82020 < 0x42482020 < 0x7e202020 < 0xc8412020 (the
  // last one negative as a signed word, yet ordered last).
  EXPECT_EQ(std::vector<int32_t>(ids.order.begin(), ids.order.begin() + 4), (std::vector<int32_t>{1, 2, 4, 3}));
  ids.close();
  ids.idform = ids.nident;
  ids.entries = 4;
  EXPECT_EQ(ids.text_of(1), a_200 + "  ");
  EXPECT_EQ(ids.text_of(3), b200_a + "  ");
}

// The order-list invariant: the first nident - nident mod 17 entries
// ascending, the tail ascending, and together a permutation of 1..nident.
void expect_order_invariant(const Ids& ids, const std::vector<int64_t>& keys) {
  const int32_t n = ids.nident;
  const int32_t sorted = n - n % 17;
  std::vector<int32_t> seen(ids.order.begin(), ids.order.begin() + n);
  for (int32_t p = 1; p < n; ++p) {
    if (p == sorted) continue;  // between the sorted part and the tail
    EXPECT_LT(keys[static_cast<std::size_t>(seen[p - 1] - 1)], keys[static_cast<std::size_t>(seen[p] - 1)])
        << "n=" << n << " p=" << p;
  }
  std::sort(seen.begin(), seen.end());
  for (int32_t p = 0; p < n; ++p) ASSERT_EQ(seen[static_cast<std::size_t>(p)], p + 1);
}

TEST_F(Identity, OrderListMergesEverySeventeenth) {
  // 60 distinct numbers in scrambled order: 37 k mod 61 for k = 1..60.
  std::vector<int64_t> keys;
  Ids ids(1);
  for (int k = 1; k <= 60; ++k) {
    const int64_t number = 37 * k % 61;
    keys.push_back(number);
    ASSERT_EQ(ids.pack(std::to_string(number)), k);
    expect_order_invariant(ids, keys);
    if (k % 17 == 0) {
      // The whole list is ascending right after the merge.
      std::vector<int32_t> expected(static_cast<std::size_t>(k));
      for (int i = 0; i < k; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
      std::sort(expected.begin(), expected.end(), [&](int32_t a, int32_t b) { return keys[a - 1] < keys[b - 1]; });
      EXPECT_EQ(std::vector<int32_t>(ids.order.begin(), ids.order.begin() + k), expected) << k;
    }
  }
  // Every identity is found again (tail and sorted part), none added.
  for (int k = 1; k <= 60; ++k) EXPECT_EQ(ids.pack(std::to_string(keys[static_cast<std::size_t>(k - 1)])), k);
  EXPECT_EQ(ids.nident, 60);
}

TEST_F(Identity, ClosingCallLeavesTheWholeListAscending) {
  // 16 identities: all tail, ascending without a merge; 18: the 18th is
  // merged by the closing call; 34: nothing left to merge.
  for (int n : {16, 18, 34}) {
    SCOPED_TRACE(n);
    Ids ids(1);
    std::vector<int64_t> keys;
    for (int k = 1; k <= n; ++k) {
      keys.push_back(1000 - 7 * k);  // descending numbers: the worst case
      ids.pack(std::to_string(keys.back()));
    }
    ids.close();
    // Ascending keys are descending codes.
    std::vector<int32_t> expected;
    for (int k = n; k >= 1; --k) expected.push_back(k);
    EXPECT_EQ(std::vector<int32_t>(ids.order.begin(), ids.order.begin() + n), expected);
    // As a closed table every identity is found by binary search alone.
    for (int k = 1; k <= n; ++k) EXPECT_EQ(ids.pack(std::to_string(keys[static_cast<std::size_t>(k - 1)])), k);
    EXPECT_EQ(ids.pack("1"), 0);
    EXPECT_EQ(ids.status, 1);
  }
}

TEST_F(Identity, LongKeysOrderByLowWordThenHighWord) {
  Ids ids(2);
  // 4294967296 = high 1, low 0; 5 = high 0, low 5; 4294967301 = high 1,
  // low 5; 3000000000 = high 0, low -1294967296 (as a signed word).
  ASSERT_EQ(ids.pack("4294967296"), 1);
  ASSERT_EQ(ids.pack("5"), 2);
  ASSERT_EQ(ids.pack("4294967301"), 3);
  ASSERT_EQ(ids.pack("3000000000"), 4);
  // Low words -1294967296 < 0 < 5 = 5, the tie broken by the high word.
  EXPECT_EQ(std::vector<int32_t>(ids.order.begin(), ids.order.begin() + 4), (std::vector<int32_t>{4, 1, 2, 3}));
  ids.close();
  ids.entries = 4;
  EXPECT_EQ(ids.text_of(1), "      4294967296");
  EXPECT_EQ(ids.text_of(4), "      3000000000");
  Ids big(2);
  big.pack("1234567890123456789");
  big.entries = 1;
  EXPECT_EQ(big.text_of(1), "1234567890123456789");  // 19 digits, none cut
}

TEST_F(Identity, FullTablesAreRefused) {
  ChannelCapture report(7);
  // Room for 4 names and 3 character words.
  Ids alpha(5, 4, 4 + 3);
  EXPECT_EQ(alpha.pack("ABCDEFGH"), 1);  // 2 words
  EXPECT_EQ(alpha.pack("XYZ"), 2);       // 1 word: the area is full
  EXPECT_EQ(alpha.pack("Q"), 0);
  EXPECT_EQ(alpha.last_result, kAipackFull);
  EXPECT_EQ(alpha.pack("XYZ"), 2);  // held names are still found
  EXPECT_EQ(alpha.last_result, kAipackOk);
  EXPECT_EQ(alpha.nident, 2);
  EXPECT_EQ(alpha.idwords, 3);
  EXPECT_EQ(alpha.status, 1);

  // An order list of 3 entries but a table of only 2 words.
  Ids ints(1, 3, 2);
  ints.pack("1");
  ints.pack("2");
  EXPECT_EQ(ints.pack("3"), 0);
  EXPECT_EQ(ints.last_result, kAipackFull);
  EXPECT_EQ(ints.nident, 2);
  EXPECT_EQ(report.lines(),
            (std::vector<std::string>{" Identity table full: no room for identity Q after 2 identities",
                                      " Identity table full: no room for identity 3 after 2 identities"}));

  // A table filled up to idbase reads as a closed table: a new identity is
  // counted as absent (the pedigree reader stops at maxPED entries anyway).
  Ids exact(1, 2);
  exact.pack("1");
  exact.pack("2");
  EXPECT_EQ(exact.pack("3"), 0);
  EXPECT_EQ(exact.status, 1);
  EXPECT_EQ(exact.nident, 2);
}

TEST_F(Identity, SwitchToAlphanumericKeepsEarlierLines) {
  // Pedigree area of S = 259 words.  Integer form: maxPED = 259 / 12 = 21,
  // parents at 22..63, table at 85..126, work area (roles) from 127.
  // Alphanumeric form 5: maxPED = 259 / 20 = 12, parents at 13..36, table
  // at 49..120 (index words 49..60, characters from 61), work from 121.
  constexpr int64_t S = 259;
  std::vector<int32_t> area(S, 0);
  const PedigreeDivision d1 = divide_pedigree_area(S, 1);
  ASSERT_EQ(d1.max_ped, 21);
  ASSERT_EQ(d1.parents_first, 22);
  ASSERT_EQ(d1.table_first, 85);
  ASSERT_EQ(d1.work_first, 127);
  auto span_at = [&](int64_t first, int64_t count) {
    return std::span<int32_t>(area).subspan(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(count));
  };

  // Lines "101 0 0" and "102 101 0" read as integers: entries 1 and 2.
  int32_t idform = 1, idwords = 0, nident = 0, code = 0, isnew = 0, status = 0;
  auto pack = [&](const char* t, const PedigreeDivision& d) {
    IdentityText text(t);
    aipack(text, span_at(d.table_first, d.table_words), idwords, idform, code, d.max_ped, span_at(1, d.max_ped), nident,
           isnew, status);
    return code;
  };
  ASSERT_EQ(pack("101", d1), 1);
  ASSERT_EQ(pack("102", d1), 2);
  area[22 - 1 + 2] = 1;  // parents of entry 2: (101, unknown)
  area[127 - 1] = 1;     // role of entry 1: first parent
  // The third line names "A7": the switch signal.
  ASSERT_EQ(pack("A7", d1), 0);
  ASSERT_EQ(idform, kIdentitySwitch);

  PedigreeDivision d5;
  ASSERT_EQ(switch_to_alphanumeric(area, S, 1, 5, 2, nident, idform, idwords, d5), 0);
  EXPECT_EQ(idform, 5);
  EXPECT_EQ(d5.max_ped, 12);
  EXPECT_EQ(d5.parents_first, 13);
  EXPECT_EQ(d5.table_first, 49);
  EXPECT_EQ(d5.work_first, 121);
  EXPECT_EQ(nident, 2);
  EXPECT_EQ(idwords, 2);  // "101" and "102", one word each
  // Parent pairs and roles in their new places.
  EXPECT_EQ(std::vector<int32_t>(area.begin() + 12, area.begin() + 16), (std::vector<int32_t>{0, 0, 1, 0}));
  EXPECT_EQ(area[121 - 1], 1);
  EXPECT_EQ(area[127 - 1], 0);  // now the role of entry 7, still to come
  // "101" = 0x31303120, "102" = 0x31303220 at words 61 and 62.
  EXPECT_EQ(area[49 - 1], 128 * 0 + 1);
  EXPECT_EQ(area[50 - 1], 128 * 1 + 1);
  EXPECT_EQ(area[61 - 1], 0x31303120);
  EXPECT_EQ(area[62 - 1], 0x31303220);

  // Reading goes on: the earlier identities keep their codes.
  EXPECT_EQ(pack("A7", d5), 3);
  EXPECT_EQ(pack("102", d5), 2);
  EXPECT_EQ(pack("101", d5), 1);
  EXPECT_EQ(pack("A8", d5), 4);
  EXPECT_EQ(status, 0);

  // Closed, the names print as the pedigree file wrote them.
  int32_t closing = -1;
  IdentityText none;
  aipack(none, span_at(d5.table_first, d5.table_words), idwords, idform, code, d5.max_ped, span_at(1, d5.max_ped),
         nident, isnew, closing);
  idform = nident;
  const int32_t entries = nident;
  int32_t length = 0;
  const auto table = span_at(d5.table_first, d5.table_words);
  EXPECT_EQ(aipstr(table, length, 1, idform, entries).view().substr(0, 4), "101 ");
  EXPECT_EQ(length, 4);
  EXPECT_EQ(aipstr(table, length, 3, idform, entries).view().substr(0, 4), "A7  ");
}

TEST_F(Identity, SwitchThatDoesNotFitChangesNothing) {
  // S = 60: integer form holds 5 entries, alphanumeric form 5 only 3.
  std::vector<int32_t> area(60, 0);
  for (std::size_t i = 0; i < area.size(); ++i) area[i] = static_cast<int32_t>(i);
  const std::vector<int32_t> before = area;
  int32_t idform = kIdentitySwitch, idwords = 0;
  PedigreeDivision d;
  EXPECT_EQ(switch_to_alphanumeric(area, 60, 1, 5, 4, 4, idform, idwords, d), 1);
  EXPECT_EQ(area, before);
  EXPECT_EQ(idform, kIdentitySwitch);
}

TEST_F(Identity, DataValuesAreLookedUpInTheClosedTable) {
  Ids ids(1);
  for (const char* t : {"12", "5", "99999999", "40"}) ids.pack(t);
  ids.close();
  struct Case {
    double value;
    int32_t code;
    int32_t notid;
    int32_t status;
  };
  const Case cases[] = {
      {12.0, 1, 0, 0},          {12.7, 1, 0, 0},                                                      // truncated
      {5.0, 2, 0, 0},           {99999999.0, 3, 0, 0}, {kMissing, 0, 0, 0}, {123456789.0, 0, -1, 0},  // above 1e8
      {-123456789.0, 0, -1, 0}, {41.0, 0, 0, 1},  // not in the pedigree
      {-5.0, 0, 0, 1},                            // not an identity at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    int32_t notid = 7, status = 0;
    ChannelCapture report(7);
    EXPECT_EQ(pdcode(c.value, ids.table, ids.idform, ids.order, ids.nident, notid, status), c.code);
    EXPECT_EQ(notid, c.notid);
    EXPECT_EQ(status, c.status);
  }
  // An alphanumeric pedigree looks the number up as its text.
  Ids names(5);
  for (const char* t : {"B2", "17", "A1"}) names.pack(t);
  names.close();
  int32_t notid = 0, status = 0;
  EXPECT_EQ(pdcode(17.0, names.table, names.nident, names.order, names.nident, notid, status), 2);
  EXPECT_EQ(status, 0);
}

TEST_F(Identity, TextsOfSpecialCodes) {
  Ids ids(1);
  ids.pack("31");
  ids.entries = 1;
  EXPECT_EQ(ids.text_of(0), "0   ");
  EXPECT_EQ(ids.text_of(-3), "0   ");
  EXPECT_EQ(ids.text_of(1), "          31");
  // Beyond the pedigree: code - idform.
  EXPECT_EQ(ids.text_of(5), "Extra_4   ");
  EXPECT_EQ(ids.text_of(123456), "Extra_123455");  // longer than 10: not cut
}

TEST_F(Identity, UpperCaseOfTheFirstWord) {
  IdentityText t(std::string("ab{z~") + static_cast<char>(0xe9) + "9 cd");
  toupcase(t);
  // Only a-z change; "{", "~" and byte 0xe9 stay; the second word stays.
  EXPECT_EQ(t.trimmed(), std::string("AB{Z~") + static_cast<char>(0xe9) + "9 cd");
}

TEST_F(Identity, TagCopyAndMatch) {
  std::string dst = "........";
  gettag(dst, "ABCDEFGHIJ", 3);
  EXPECT_EQ(dst, "ABC.....");
  gettag(dst, "XY", 6);  // never past the source
  EXPECT_EQ(dst, "XYC.....");
  gettag(dst, "QQ", 0);
  EXPECT_EQ(dst, "XYC.....");
  EXPECT_EQ(matchtag("ABCD", "ABCE", 3), -1);
  EXPECT_EQ(matchtag("ABCD", "ABCE", 4), 0);
  EXPECT_EQ(matchtag("AB", "AB  ", 4), -1);  // blank extended
}

}  // namespace
}  // namespace ostrel
