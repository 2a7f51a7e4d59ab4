// q7vfcon: the conditional Wald tests and the "!FOWN" tests.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "report/wald_tests.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// Working state of one call.
struct ConWork {
  // Computes conditional F statistics by omitting the equations of some terms from a work copy of
  // the augmented matrix and testing a term on what remains. ConWork ties the passes together:
  // flag says how a term currently stands in the copy, level decides when it is tested. The FOWN
  // groups go first and replace the level of the terms they claim; the marginality loop then works
  // from the highest level down. Both passes read the NumDF table, so the pattern may overwrite it
  // only after them.
  std::vector<uint64_t> sets;
  std::vector<int32_t> level;
  std::vector<int32_t> flag;
  std::vector<int32_t> first_row;  // augmented-matrix row of each term's first equation
  std::vector<int32_t> pattern;    // T x T, column k for tested term k
  std::vector<double> copy;        // work copy of the augmented matrix
  std::vector<double> w;           // work vector of q7vkdr
  int32_t lmax = 0;
};

int32_t& pattern_at(const ConditionalTests& c, ConWork& s, int32_t m, int32_t k) {
  return s.pattern[static_cast<std::size_t>(k - 1) * c.tested + m];
}

int32_t table(const ConditionalTests& c, int32_t i, int32_t j) {
  return c.numdf_table[numdf_cell(c.table_order, i, j)];
}

void fresh_copy(const ConditionalTests& c, ConWork& s) {
  std::copy(c.augmented.begin(), c.augmented.begin() + packed_index(c.order, c.order) + 1, s.copy.begin());
}

void omit(const ConditionalTests& c, ConWork& s, int32_t m) {
  q7vkdr(s.copy, s.w, c.order, s.first_row[m], s.first_row[m] + c.equations[m] - 1);
}

void test_term(const ConditionalTests& c, ConWork& s, int32_t k) {
  c.fcon[k] = aotss(s.copy, s.first_row[k], c.equations[k], c.numdf[k]);
  // Column k keeps a snapshot of the flags at test time; the term's own entry is set afterwards
  // because this loop writes it too.
  for (int32_t m = 1; m <= c.tested; ++m) pattern_at(c, s, m, k) = s.flag[m];
  pattern_at(c, s, k, k) = kPatternSelf;
}

std::string trimmed(const std::string& text) {
  const auto end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Storage index of a "!FOWN" member, 0 when it is not a tested term.
int32_t find_member(const ConditionalTests& c, int32_t code) {
  // The sign only marks a background member, so -4 and 4 find the same term.
  const int32_t number = code < 0 ? -code : code;
  for (int32_t k = 1; k <= c.tested; ++k) {
    if (c.term_number[k] == number) return k;
  }
  return 0;
}

void fown_refusal(const std::string& first, const std::string& second) {
  q7verror("An FOWN test is not calculated if any term in the test model,", 1);
  q7verror("tested or background, would have changed NUMdf.", 1);
  q7verror("The usual conditional tests are performed instead.", 1);
  q7verror(first, 2);
  q7verror(second, 2);
}

// Checks one group against the NumDF table; false when the group cannot be
// performed (messages issued for every offending pair).
bool fown_group_ok(const ConditionalTests& c, const std::vector<int32_t>& members, const std::vector<int32_t>& codes) {
  bool ok = true;
  for (std::size_t a = 0; a < members.size(); ++a) {
    const int32_t t = members[a];
    if (t == 0 || codes[a] < 0) continue;
    const std::string nt = trimmed(c.names[t]);
    for (const int32_t o : members) {
      if (o == 0 || o >= t) continue;
      // Storage order is the reverse of the model order, so o < t was fitted after t. The group is
      // refused if the NumDF entry of o changes at t.
      if (table(c, o, t) != table(c, o, t - 1)) {
        ok = false;
        fown_refusal("The FOWN test of " + nt + " is not calculated.  Move " + trimmed(c.names[o]),
                     "to before " + nt + " in the fitted model to obtain it.");
      }
    }
    for (int32_t u = t + 1; u <= c.tested; ++u) {
      // A term outside the group would be omitted by fown_test, so the NumDF of t must not depend
      // on it.
      if (std::find(members.begin(), members.end(), u) != members.end()) continue;
      if (table(c, t, u) != table(c, t, t)) {
        ok = false;
        fown_refusal("The FOWN test of " + nt + " is not calculated. Move " + trimmed(c.names[u]),
                     "to follow " + nt + " in the fitted model to obtain it.");
      }
    }
  }
  return ok;
}

// One performable group: its tested members against the model of its
// members and background terms.
void fown_test(const ConditionalTests& c, ConWork& s, const std::vector<int32_t>& members,
               const std::vector<int32_t>& codes, int32_t group_code) {
  fresh_copy(c, s);
  std::fill(s.flag.begin(), s.flag.end(), kPatternOmitted);
  for (std::size_t a = 0; a < members.size(); ++a) {
    const int32_t m = members[a];
    if (m == 0) continue;
    if (codes[a] > 0 && s.level[m] <= s.lmax) {
      s.flag[m] = kPatternTested;
      s.level[m] = group_code;
    } else {
      s.flag[m] = kPatternInModel;  // background, or claimed by an earlier group
    }
  }
  for (int32_t k = 1; k <= c.tested; ++k) {
    // A term without NumDF is neither omitted nor tested, even if the group lists it, since its
    // flag no longer reads kPatternTested.
    if (c.numdf[k] == 0) {
      s.flag[k] = kPatternNoDf;
    } else if (s.flag[k] == kPatternOmitted) {
      omit(c, s, k);
    }
  }
  for (std::size_t a = 0; a < members.size(); ++a) {
    const int32_t m = members[a];
    if (m != 0 && codes[a] > 0 && s.flag[m] == kPatternTested && s.level[m] == group_code) test_term(c, s, m);
  }
}

// Walks the "!FOWN" list: checks every group, marks a failed one as not
// performed (its count negated, its extent kept) and performs the others.
void fown_groups(ConditionalTests& c, ConWork& s) {
  if (c.fown.size() < 2) return;
  // fown[1] is the index just past the list, and each group is a count followed by that many
  // signed term numbers. With end 7 and entries 2, 3, -1, 1, 4 from index 2, the groups are {3,
  // -1} and {4}.
  const int32_t end = c.fown[1];
  int32_t group_code = kFownFirstCode;
  for (int32_t p = 2; p < end && p < static_cast<int32_t>(c.fown.size());) {
    const int32_t count = c.fown[p];
    const int32_t extent = count < 0 ? -count : count;
    if (count > 0) {
      std::vector<int32_t> members, codes;
      for (int32_t q = p + 1; q <= p + extent; ++q) {
        const int32_t k = find_member(c, c.fown[q]);
        if (k == 0) {
          const int32_t number = std::abs(c.fown[q]);
          const std::string name = number < static_cast<int32_t>(c.model_names.size()) ? trimmed(c.model_names[number])
                                                                                       : std::to_string(number);
          q7verror(name + " is in an !FOWN list but does not appear in the FIXED model.", 1);
        }
        members.push_back(k);
        codes.push_back(c.fown[q]);
      }
      if (fown_group_ok(c, members, codes)) {
        fown_test(c, s, members, codes, group_code++);
      } else {
        c.fown[p] = -count;
      }
    }
    p += extent + 1;
  }
}

// Step 9 for one term at the current level.
void marginal_test(const ConditionalTests& c, ConWork& s, int32_t k, int32_t level) {
  bool refresh = false;
  for (int32_t j = 1; j <= c.tested; ++j) {
    // A term already omitted may stay out only if its factors include all those of k. With k = 011
    // an omitted 111 is fine, but 101 | 011 = 111 differs from 101 and calls for a fresh copy.
    if (s.flag[j] == kPatternOmitted && !((s.sets[j] | s.sets[k]) == s.sets[j])) refresh = true;
  }
  if (refresh) {
    fresh_copy(c, s);
    for (int32_t m = 1; m < k; ++m) {
      // All omitted terms lie before k, because the earlier tests at this level ran in ascending
      // order and each omitted only terms before its own. Clearing their flags lets the loop below
      // decide anew.
      if (s.flag[m] == kPatternOmitted) s.flag[m] = kPatternTested;
    }
  }
  for (int32_t m = 1; m < k; ++m) {
    if (s.flag[m] == kPatternOmitted) continue;
    // A higher term holds all of k's factors and more: for k = 01, an m = 11 of a higher level
    // goes out before k is tested.
    const bool higher = s.level[m] > level && s.sets[m] != s.sets[k] && (s.sets[m] | s.sets[k]) == s.sets[m];
    if (higher) {
      omit(c, s, m);
      s.flag[m] = kPatternOmitted;
    } else if (table(c, m, k) != table(c, m, k - 1) && s.flag[m] != kPatternNoDf) {
      // The minus records that a NumDF change, not marginality, removed a term; abs keeps it
      // negative when a second m does the same.
      s.level[k] = -std::abs(s.level[k]);
      omit(c, s, m);
      s.flag[m] = kPatternOmitted;
    }
  }
  test_term(c, s, k);
  s.flag[k] = kPatternTested;
}

void marginality_loop(const ConditionalTests& c, ConWork& s) {
  std::fill(s.flag.begin(), s.flag.end(), kPatternInModel);
  for (int32_t level = s.lmax; level >= 1; --level) {
    fresh_copy(c, s);
    for (int32_t k = 1; k <= c.tested; ++k) {
      if (s.flag[k] == kPatternOmitted) s.flag[k] = kPatternInModel;
    }
    for (int32_t k = 1; k <= c.tested; ++k) {
      if (c.numdf[k] == 0) {
        s.flag[k] = kPatternNoDf;
        // The whole row is written because terms tested before this point may have copied an older
        // flag of k.
        for (int32_t col = 1; col <= c.tested; ++col) pattern_at(c, s, k, col) = kPatternNoDf;
      } else if (s.level[k] == level) {
        marginal_test(c, s, k, level);
      }
    }
    if (level < 2) break;
    bool lower = false;
    for (int32_t k = 1; k <= c.tested; ++k) lower = lower || s.level[k] < level;
    if (!lower) break;
  }
}

}  // namespace

void write_pattern_heading(const ConditionalTests& c);
void write_pattern_rows(ConditionalTests& c, std::span<const int32_t> level);

void q7vfcon(ConditionalTests& c) {
  const int32_t t = c.tested;
  // This value stays for a term that no test reaches, such as one with zero NumDF.
  for (int32_t k = 1; k <= t; ++k) c.fcon[k] = kMissing;
  ConWork s;
  s.sets = factor_sets(c);
  s.level = term_levels(s.sets, t);
  // Needs at least one tested term, since an empty range has no element to read.
  s.lmax = *std::max_element(s.level.begin() + 1, s.level.end());
  s.flag.assign(t + 1, kPatternOmitted);
  s.first_row.assign(t + 1, 2);
  // Row and column 1 hold the residual variance and the solutions, so terms start at row 2; with 3
  // and 2 equations the first three terms start at 2, 5 and 7.
  for (int32_t k = 2; k <= t; ++k) s.first_row[k] = s.first_row[k - 1] + c.equations[k - 1];
  s.pattern.assign(static_cast<std::size_t>(t) * t + 1, kPatternOmitted);
  s.copy.assign(packed_index(c.order, c.order) + 1, 0.0);
  s.w.assign(c.order + 1, 0.0);

  fown_groups(c, s);
  write_pattern_heading(c);
  marginality_loop(c, s);
  // The pattern, as absolute values, replaces the NumDF table (leading
  // dimension T), where the denominator-df step reads it.
  for (std::size_t i = 1; i < s.pattern.size(); ++i) c.numdf_table[i] = std::abs(s.pattern[i]);
  write_pattern_rows(c, s.level);
}

}  // namespace ostrel
