// Index sorts.  Every member is checked against std::stable_sort of the
// entry numbers 1..n under the member's key order written out here
// independently; since the sorts are stable, the permutation must match
// exactly (ties in input order), for every size and key pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "shared/sorts.h"

namespace ostrel {
namespace {

constexpr int32_t kUntouched = -77;

// Sizes cover: empty, one entry, the insertion-only range 2..9, the first
// sizes that go through the quicksort, and larger lists.
const std::vector<int> kSizes = {0,  1,  2,  3,  4,  5,  6,  7,   8,   9,    10,  11,
                                 12, 13, 16, 17, 20, 31, 64, 100, 257, 1000, 4099};

struct Pattern {
  const char* name;
  std::function<int(int i, int n, std::mt19937& rng)> value;  // i = 0..n-1
};

const std::vector<Pattern> kPatterns = {
    {"random", [](int, int, std::mt19937& g) { return static_cast<int>(g() % 1000000); }},
    {"few_distinct", [](int, int, std::mt19937& g) { return static_cast<int>(g() % 3); }},
    {"ascending", [](int i, int, std::mt19937&) { return i; }},
    {"ascending_ties", [](int i, int, std::mt19937&) { return i / 4; }},
    {"descending", [](int i, int n, std::mt19937&) { return n - i; }},
    {"descending_ties", [](int i, int n, std::mt19937&) { return (n - i) / 3; }},
    {"all_equal", [](int, int, std::mt19937&) { return 7; }},
    {"organ_pipe", [](int i, int n, std::mt19937&) { return std::min(i, n - 1 - i); }},
    {"sawtooth", [](int i, int, std::mt19937&) { return i % 5; }},
};

// Runs body(description, base values) for every pattern and size.
void for_each_case(const std::function<void(const std::string&, const std::vector<int>&)>& body) {
  std::mt19937 rng(20240611u);
  for (const Pattern& p : kPatterns) {
    for (int n : kSizes) {
      std::vector<int> base(n);
      for (int i = 0; i < n; ++i) base[i] = p.value(i, n, rng);
      body(std::string(p.name) + " n=" + std::to_string(n), base);
    }
  }
}

// The reference: stable sort of 1..n by less(a, b) on entry numbers.
template <class Less>
std::vector<int32_t> reference_order(int n, Less less) {
  std::vector<int32_t> idx(n);
  std::iota(idx.begin(), idx.end(), 1);
  std::stable_sort(idx.begin(), idx.end(), less);
  return idx;
}

// Calls run(index pointer) on an index array prefilled with a marker and
// compares the first n entries with the reference; entries past n must be
// left alone.
template <class Run, class Less>
void expect_matches_reference(int n, Run run, Less less, const std::string& what) {
  std::vector<int32_t> index(n + 3, kUntouched);
  run(index.data());
  const std::vector<int32_t> got(index.begin(), index.begin() + n);
  EXPECT_EQ(got, reference_order(n, less)) << what;
  for (int k = n; k < n + 3; ++k) EXPECT_EQ(index[k], kUntouched) << what;
}

TEST(Sorts, NothingWrittenForEmptyOrNegativeCount) {
  std::vector<int32_t> index(4, kUntouched);
  const int32_t ikey[1] = {5};
  const double dkey[2] = {1.0, 2.0};
  const float rkey[1] = {1.0f};
  const char text[2] = {'a', 'b'};
  const int32_t pos[1] = {1};
  for (int32_t n : {0, -1, -100}) {
    sortix(n, ikey, index.data());
    sortrx(n, rkey, index.data());
    sortd1(n, dkey, index.data());
    sortd2(n, dkey, index.data());
    sortd3(n, 1, 1, dkey, index.data());
    sortax(n, text, 1, index.data());
    sortav(n, text, pos, index.data(), 0);
    for (int32_t v : index) EXPECT_EQ(v, kUntouched) << "n=" << n;
  }
}

TEST(Sorts, IntegerKeys) {
  for_each_case([](const std::string& what, const std::vector<int>& base) {
    std::vector<int32_t> key(base.begin(), base.end());
    for (int32_t& k : key) k = 3 * k - 500000;  // negative keys too
    const int n = static_cast<int>(key.size());
    expect_matches_reference(
        n, [&](int32_t* ix) { sortix(n, key.data(), ix); },
        [&](int32_t a, int32_t b) { return key[a - 1] < key[b - 1]; }, what);
  });
  // Extreme values: a comparison by subtraction would overflow here.
  const std::vector<int32_t> ext = {std::numeric_limits<int32_t>::max(),
                                    std::numeric_limits<int32_t>::min(),
                                    0,
                                    -1,
                                    1,
                                    std::numeric_limits<int32_t>::min(),
                                    std::numeric_limits<int32_t>::max(),
                                    7,
                                    -7,
                                    0,
                                    3};
  const int n = static_cast<int>(ext.size());
  expect_matches_reference(
      n, [&](int32_t* ix) { sortix(n, ext.data(), ix); }, [&](int32_t a, int32_t b) { return ext[a - 1] < ext[b - 1]; },
      "extremes");
}

TEST(Sorts, SingleAndDoublePrecisionKeys) {
  for_each_case([](const std::string& what, const std::vector<int>& base) {
    const int n = static_cast<int>(base.size());
    std::vector<float> rkey(n);
    std::vector<double> dkey(n);
    for (int i = 0; i < n; ++i) {
      rkey[i] = 0.25f * static_cast<float>(base[i]) - 10.0f;
      dkey[i] = 0.1 * base[i] - 3.0;
    }
    expect_matches_reference(
        n, [&](int32_t* ix) { sortrx(n, rkey.data(), ix); },
        [&](int32_t a, int32_t b) { return rkey[a - 1] < rkey[b - 1]; }, "sortrx " + what);
    expect_matches_reference(
        n, [&](int32_t* ix) { sortd1(n, dkey.data(), ix); },
        [&](int32_t a, int32_t b) { return dkey[a - 1] < dkey[b - 1]; }, "sortd1 " + what);
  });
}

TEST(Sorts, PairsBySecondThenFirstValue) {
  std::mt19937 rng(7u);
  for_each_case([&rng](const std::string& what, const std::vector<int>& base) {
    const int n = static_cast<int>(base.size());
    // Second values from the pattern (with ties), first values drawn
    // independently from a few levels, so ties among pairs occur as well.
    std::vector<double> pair(2 * n);
    for (int i = 0; i < n; ++i) {
      pair[2 * i] = static_cast<double>(rng() % 3) - 1.0;
      pair[2 * i + 1] = static_cast<double>(base[i] / 2);
    }
    expect_matches_reference(
        n, [&](int32_t* ix) { sortd2(n, pair.data(), ix); },
        [&](int32_t a, int32_t b) {
          const double sa = pair[2 * (a - 1) + 1], sb = pair[2 * (b - 1) + 1];
          if (sa != sb) return sa < sb;
          return pair[2 * (a - 1)] < pair[2 * (b - 1)];
        },
        what);
  });
  // By hand: entries (first, second) = (9,1) (0,2) (5,1) (-4,2) (5,1):
  // second values 1 come first, ordered by first value 5, 5, 9 (entries 3
  // and 5 tie, input order), then second value 2 with first -4, 0.
  const double p[10] = {9, 1, 0, 2, 5, 1, -4, 2, 5, 1};
  int32_t index[5];
  sortd2(5, p, index);
  EXPECT_EQ(std::vector<int32_t>(index, index + 5), (std::vector<int32_t>{3, 5, 1, 4, 2}));
}

TEST(Sorts, TableColumnKeys) {
  std::mt19937 rng(11u);
  for_each_case([&rng](const std::string& what, const std::vector<int>& base) {
    const int n = static_cast<int>(base.size());
    // Records of 4 values, the key in the third; the others are noise.
    const int ld = 4, k = 3;
    std::vector<double> table(static_cast<size_t>(ld) * n + 1);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < ld; ++c) table[i * ld + c] = static_cast<double>(rng() % 1000);
      table[i * ld + k - 1] = base[i] * 0.5;
    }
    expect_matches_reference(
        n, [&](int32_t* ix) { sortd3(n, k, ld, table.data(), ix); },
        [&](int32_t a, int32_t b) { return table[(a - 1) * ld + k - 1] < table[(b - 1) * ld + k - 1]; }, what);
    // With k = 1 and ld = 1 the table is a plain list: same order as sortd1.
    std::vector<double> plain(n);
    for (int i = 0; i < n; ++i) plain[i] = base[i] * 0.5;
    std::vector<int32_t> by_d3(n + 1), by_d1(n + 1);
    sortd3(n, 1, 1, plain.data(), by_d3.data());
    sortd1(n, plain.data(), by_d1.data());
    EXPECT_EQ(by_d3, by_d1) << what;
  });
}

TEST(Sorts, NotANumberOrdersLastInInputOrder) {
  // Not settled by the callers; the sorts put such keys after every number
  // (ties in input order) instead of leaving the order to chance.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> d = {3, nan, 1, nan, 2, 0, nan, 5, 4, 1, nan, -1};
  std::vector<float> r(d.begin(), d.end());
  const std::vector<int32_t> want = {12, 6, 3, 10, 5, 1, 9, 8, 2, 4, 7, 11};  // by hand
  std::vector<int32_t> index(d.size());
  sortd1(static_cast<int32_t>(d.size()), d.data(), index.data());
  EXPECT_EQ(index, want);
  sortrx(static_cast<int32_t>(r.size()), r.data(), index.data());
  EXPECT_EQ(index, want);
}

// Texts compared by unsigned character codes, written independently.
bool text_less(const std::string& a, const std::string& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb;
  }
  return false;
}

TEST(Sorts, FixedLengthTexts) {
  for_each_case([](const std::string& what, const std::vector<int>& base) {
    const int n = static_cast<int>(base.size());
    // Texts of 70 characters: a common 62-character head, then the value
    // in 7 digits and a blank, so the order is decided past character 60.
    const int len = 70;
    std::string area;
    std::vector<std::string> texts(n);
    for (int i = 0; i < n; ++i) {
      char digits[16];
      std::snprintf(digits, sizeof digits, "%07d ", base[i]);
      texts[i] = std::string(62, 'H') + digits;
      area += texts[i];
    }
    expect_matches_reference(
        n, [&](int32_t* ix) { sortax(n, area.data(), len, ix); },
        [&](int32_t a, int32_t b) { return text_less(texts[a - 1], texts[b - 1]); }, what);
  });
}

TEST(Sorts, TextCharacterCodes) {
  // By hand, codes: tab 9 < blank 32 < 'A' 65 < 'C' 67 < 'B'... and the
  // Latin-1 byte 0xE9 (233) above every ASCII letter.  Entries 2, 4 and 7
  // are the same text blank-padded ("AB"): equal, kept in input order.
  const std::vector<std::string> texts = {"B    ", "AB   ",  "AB  C", "AB   ", "A    ", "\xE9    ",
                                          "AB   ", "AB\t  ", "z    ", "A   A", "AB   "};
  std::string area;
  for (const auto& t : texts) area += t;
  int32_t index[11];
  sortax(11, area.data(), 5, index);
  const std::vector<int32_t> want = {5, 10, 8, 2, 4, 7, 11, 3, 1, 9, 6};
  EXPECT_EQ(std::vector<int32_t>(index, index + 11), want);
  // Zero length: every text equal, input order.
  sortax(11, area.data(), 0, index);
  for (int k = 0; k < 11; ++k) EXPECT_EQ(index[k], k + 1);
}

// An area of 8-byte words and its big-endian unsigned value per word.
std::string word_of(uint64_t v) {
  std::string w(8, '\0');
  for (int b = 0; b < 8; ++b) w[b] = static_cast<char>((v >> (8 * (7 - b))) & 0xFF);
  return w;
}

TEST(Sorts, WordKeysInUnsignedBigEndianOrder) {
  // Distinct random words, one key per word: the order must be that of the
  // words read as unsigned 64-bit big-endian numbers (the reference keeps
  // the numbers themselves).  Half of them have the top bit set, which a
  // signed byte comparison would put first.
  std::mt19937_64 rng(99u);
  const int n = 200;
  std::vector<uint64_t> value(n);
  std::string area;
  std::vector<int32_t> pos(n);
  for (int i = 0; i < n; ++i) {
    value[i] = rng();
    area += word_of(value[i]);
    pos[i] = i + 1;
  }
  std::shuffle(pos.begin(), pos.end(), rng);
  expect_matches_reference(
      n, [&](int32_t* ix) { sortav(n, area.data(), pos.data(), ix, n); },
      [&](int32_t a, int32_t b) { return value[pos[a - 1] - 1] < value[pos[b - 1] - 1]; }, "random words");
}

TEST(Sorts, WordKeysSharedStartsAndLongKeys) {
  // Words: 1 "BBBBBBBB", 2 "AAAAAAAA", 3 "AAAAAAAA", 4 "AAAAAAAB", 5 "CCCCCCCC".
  // Keys from word 2 and word 3 agree in their first word; the second word
  // decides ("AAAAAAAA" < "AAAAAAAB"), so key@2 < key@3 < key@4 < key@1 < key@5.
  const std::string area = "BBBBBBBBAAAAAAAAAAAAAAAAAAAAAAABCCCCCCCC";
  const std::vector<int32_t> pos = {1, 3, 2, 5, 3, 4, 2, 1, 3, 2, 4, 5};
  // By hand: start 2 (entries 3, 7, 10), start 3 (2, 5, 9), start 4 (6, 11),
  // start 1 (1, 8), start 5 (4, 12); shared starts keep input order.
  const std::vector<int32_t> want = {3, 7, 10, 2, 5, 9, 6, 11, 1, 8, 4, 12};
  int32_t index[12];
  sortav(12, area.data(), pos.data(), index, 5);
  EXPECT_EQ(std::vector<int32_t>(index, index + 12), want);

  EXPECT_FALSE(agtb(area.data(), 3, 3, 5));  // same start: equal both ways
  EXPECT_TRUE(agtb(area.data(), 3, 2, 5));
  EXPECT_FALSE(agtb(area.data(), 2, 3, 5));
  EXPECT_TRUE(agtb(area.data(), 5, 1, 5));
  // Keys that agree up to the end of the area compare equal instead of
  // reading past it: "AAAAAAAA" at word 2 and 3 with a 3-word area.
  EXPECT_FALSE(agtb(area.data(), 2, 3, 3));
  EXPECT_FALSE(agtb(area.data(), 3, 2, 3));
}

TEST(Sorts, LargeListsOfFewKeys) {
  // Many ties in a long list: the stack bound and the stability at scale.
  std::mt19937 rng(3u);
  const int n = 200000;
  std::vector<int32_t> key(n);
  for (auto& k : key) k = static_cast<int32_t>(rng() % 17);
  expect_matches_reference(
      n, [&](int32_t* ix) { sortix(n, key.data(), ix); }, [&](int32_t a, int32_t b) { return key[a - 1] < key[b - 1]; },
      "200000 keys");
}

}  // namespace
}  // namespace ostrel
