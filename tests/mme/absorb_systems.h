// The small systems of the absorption tests, built from records made in
// the test (responses and covariates from a fixed value stream).
#pragma once
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/mme_systems.h"
#include "support/order_fixture.h"

namespace ostrel::testing_support {

struct Case {
  std::string name;
  System sys;
  int32_t ndense;
  std::vector<int32_t> codes;  // term code by equation
  std::vector<int32_t> sizes;  // equations per term
};

// Mean (2) and a random factor A of 4 levels (3..6), 12 records.
inline Case one_way() {
  Case c{"OneWay", System(6), 2, {0, 1, 2, 2, 2, 2}, {1, 4}};
  Values v;
  for (int r = 0; r < 12; ++r) {
    const int level = r % 4;
    c.sys.add_record(1.0 + 0.5 * level + v.next(), {{2, 1.0}, {3 + level, 1.0}});
  }
  for (int e = 3; e <= 6; ++e) c.sys.add_diagonal(e, 2.0);
  return c;
}

// Mean (2), random A of 3 levels (3..5) crossed with random B of 4
// levels (6..9), 15 records; every equation sparse.
inline Case crossed() {
  Case c{"Crossed", System(9), 1, {0, 1, 2, 2, 2, 3, 3, 3, 3}, {1, 3, 4}};
  Values v;
  for (int r = 0; r < 15; ++r) {
    const int a = r % 3;
    const int b = (r * 7 + r / 5) % 4;
    c.sys.add_record(2.0 + a - 0.5 * b + v.next(), {{2, 1.0}, {3 + a, 1.0}, {6 + b, 1.0}});
  }
  for (int e = 3; e <= 5; ++e) c.sys.add_diagonal(e, 1.5);
  for (int e = 6; e <= 9; ++e) c.sys.add_diagonal(e, 3.0);
  return c;
}

// Mean (2), random A of 2 levels (3..4) and B of 3 levels within each A
// level (5..10), 18 records.
inline Case nested() {
  Case c{"Nested", System(10), 2, {0, 1, 2, 2, 3, 3, 3, 3, 3, 3}, {1, 2, 6}};
  Values v;
  for (int r = 0; r < 18; ++r) {
    const int a = r % 2;
    const int b = (r / 2) % 3;
    c.sys.add_record(v.next() + a, {{2, 1.0}, {3 + a, 1.0}, {5 + 3 * a + b, 1.0}});
  }
  for (int e = 3; e <= 4; ++e) c.sys.add_diagonal(e, 1.0);
  for (int e = 5; e <= 10; ++e) c.sys.add_diagonal(e, 2.0);
  return c;
}

// Mean (2) and a covariate (3) in the dense block, random A of 4 levels
// (4..7), 12 records.
inline Case covariate(int32_t ndense = 3) {
  Case c{"Covariate", System(7), ndense, {0, 1, 2, 3, 3, 3, 3}, {1, 1, 4}};
  Values v;
  for (int r = 0; r < 12; ++r) {
    const double x = 3.0 * v.next();
    c.sys.add_record(0.7 * x + v.next(), {{2, 1.0}, {3, x}, {4 + r % 4, 1.0}});
  }
  for (int e = 4; e <= 7; ++e) c.sys.add_diagonal(e, 2.5);
  return c;
}

// A dense fixed block (mean and three covariates, 2..5) with random A of
// 4 levels (6..9) and random B of 3 levels (10..12), 20 records.
inline Case dense_block() {
  Case c{"DenseBlock", System(12), 5, {0, 1, 2, 3, 4, 5, 5, 5, 5, 6, 6, 6}, {1, 1, 1, 1, 4, 3}};
  Values v;
  for (int r = 0; r < 20; ++r) {
    const double x1 = v.next(), x2 = v.next(), x3 = v.next();
    c.sys.add_record(x1 - x2 + v.next(), {{2, 1.0}, {3, x1}, {4, x2}, {5, x3}, {6 + r % 4, 1.0}, {10 + r % 3, 1.0}});
  }
  for (int e = 6; e <= 9; ++e) c.sys.add_diagonal(e, 1.0);
  for (int e = 10; e <= 12; ++e) c.sys.add_diagonal(e, 2.0);
  return c;
}

// Mean (2, dense) with a fixed factor A of all 3 levels (3..5, sparse):
// the mean is redundant.  Random B of 4 levels (6..9), 15 records.
inline Case redundant_level() {
  Case c{"RedundantLevel", System(9), 2, {0, 1, 2, 2, 2, 3, 3, 3, 3}, {1, 3, 4}};
  Values v;
  for (int r = 0; r < 15; ++r) {
    c.sys.add_record(v.next() + r % 3, {{2, 1.0}, {3 + r % 3, 1.0}, {6 + (r * 3) % 4, 1.0}});
  }
  for (int e = 6; e <= 9; ++e) c.sys.add_diagonal(e, 2.0);
  return c;
}

// Mean (2), covariate x1 (3) and x2 = 2 x1 (4) in the dense block: x1 is
// aliased.  Random A of 4 levels (5..8), 12 records.
inline Case aliased_covariate() {
  Case c{"AliasedCovariate", System(8), 4, {0, 1, 2, 3, 4, 4, 4, 4}, {1, 1, 1, 4}};
  Values v;
  for (int r = 0; r < 12; ++r) {
    const double x = v.next();
    c.sys.add_record(x + v.next(), {{2, 1.0}, {3, x}, {4, 2.0 * x}, {5 + r % 4, 1.0}});
  }
  for (int e = 5; e <= 8; ++e) c.sys.add_diagonal(e, 1.5);
  return c;
}

// Larger generated systems for the orderer and the absorption together.
// Herds 2..1+h fixed (no mean: it would be aliased with them), animals
// after them; one record per animal from animal 11 on; sires and dams
// from earlier animals.
inline Case animal_model(int herds, int animals) {
  const int first_animal = 2 + herds;
  const int n = 1 + herds + animals;
  Case c{"AnimalModel", System(n), 2, {}, {herds, animals}};
  c.codes.push_back(0);
  for (int h = 0; h < herds; ++h) c.codes.push_back(1);
  for (int a = 0; a < animals; ++a) c.codes.push_back(2);
  Values v;
  std::vector<int> sire(static_cast<size_t>(animals + 1), 0), dam(sire);
  for (int i = 11; i <= animals; ++i) {
    // Parents: a sire among the first 10 animals or later multiples of 7,
    // a dam among the animals of the same herd born before.
    sire[i] = (i % 3 == 0) ? 1 + (i % 10) : 7 * (1 + (i / 7 - 1) % std::max(1, (i - 1) / 7));
    if (sire[i] >= i) sire[i] = 1 + i % 10;
    dam[i] = i - herds >= 1 ? i - herds : 0;
    if (dam[i] == sire[i]) dam[i] = 0;
  }
  const double alpha = 2.0;
  for (int i = 1; i <= animals; ++i) {
    const int eq = first_animal + i - 1;
    const int herd = 2 + (i - 1) % herds;
    if (i > 10) c.sys.add_record(1.0 + 0.1 * ((i - 1) % herds) + v.next(), {{herd, 1.0}, {eq, 1.0}});
    std::vector<std::pair<int, double>> e{{eq, 1.0}};
    if (sire[i] > 0) e.push_back({first_animal + sire[i] - 1, -0.5});
    if (dam[i] > 0) e.push_back({first_animal + dam[i] - 1, -0.5});
    const int known = static_cast<int>(e.size()) - 1;
    const double w = alpha * (known == 2 ? 2.0 : known == 1 ? 4.0 / 3.0 : 1.0);
    for (const auto& [p, cp] : e)
      for (const auto& [q, cq] : e) c.sys.at(p, q) += w * cp * cq;
  }
  return c;
}

// Mean (2) and a covariate (3) dense, random A (a levels) crossed with
// random B (b levels), each record meeting one A and one B level.
inline Case crossed_with_covariate(int a, int b, int records) {
  const int n = 3 + a + b;
  Case c{"CrossedCovariate", System(n), 3, {0, 1, 2}, {1, 1, a, b}};
  for (int i = 0; i < a; ++i) c.codes.push_back(3);
  for (int i = 0; i < b; ++i) c.codes.push_back(4);
  Values v;
  for (int r = 0; r < records; ++r) {
    const int la = r % a;
    const int lb = (r * 7 + r / a) % b;
    const double x = v.next();
    c.sys.add_record(0.3 * x + 0.2 * la - 0.1 * lb + v.next(), {{2, 1.0}, {3, x}, {4 + la, 1.0}, {4 + a + lb, 1.0}});
  }
  for (int i = 0; i < a; ++i) c.sys.add_diagonal(4 + i, 1.5);
  for (int i = 0; i < b; ++i) c.sys.add_diagonal(4 + a + i, 3.0);
  return c;
}

// Random A of 150 levels crossed with B of 130 over 12000 records, the
// mean and a covariate dense: eliminating either factor leaves the other
// a full block, wider than the blocked product's threshold.  Aliased: B
// is fixed and has a level 131 that copies level 1 (every record of level
// 1 also names it, and nothing else does), so one of the two is a
// singular pivot inside that block.
inline Case wide_crossed(bool aliased) {
  const int a = 150, b = 130;
  Case c = crossed_with_covariate(a, aliased ? b + 1 : b, 12000);
  const int first_b = 4 + a;
  System s(c.sys.n);
  Values v;
  for (int r = 0; r < 12000; ++r) {
    const int la = r % a;
    const int lb = (r * 7 + r / a) % b;
    const double x = v.next();
    std::vector<std::pair<int, double>> design{{2, 1.0}, {3, x}, {4 + la, 1.0}, {first_b + lb, 1.0}};
    if (aliased && lb == 0) design.emplace_back(first_b + b, 1.0);
    s.add_record(0.3 * x + 0.2 * la - 0.1 * lb + v.next(), design);
  }
  for (int i = 0; i < a; ++i) s.add_diagonal(4 + i, 1.5);
  for (int i = 0; i < b && !aliased; ++i) s.add_diagonal(first_b + i, 3.0);
  c.sys = s;
  return c;
}

// The order the orderer (code `code`) gives the system's sparse
// equations: order[p] is the equation at position p, order[0] unused.
inline std::vector<int> orderer_order(const Case& c, int32_t code) {
  mme_patterns::Pattern pattern;
  pattern.neq = c.sys.n;
  pattern.ndense = c.ndense;
  for (int i = 1; i <= c.sys.n; ++i)
    for (int j = 1; j <= i; ++j)
      if (c.sys.at(i, j) != 0.0) pattern.entries.emplace_back(i, j);
  OrderingCase oc(pattern);
  oc.term_sizes = {0};
  oc.term_sizes.insert(oc.term_sizes.end(), c.sizes.begin(), c.sizes.end());
  oc.term_codes.assign(oc.term_sizes.size(), 0);
  oc.run(code);
  EXPECT_EQ(oc.error, 0) << c.name << " code " << code;
  expect_valid_order(oc);
  std::vector<int> order(1, 0);
  for (int32_t q = 1; q <= c.sys.n; ++q) order.push_back(oc.at(q));
  return order;
}

// The systems both the absorption and the partial-inverse tests run through,
// by index: 0..4 the small systems above, 5 a covariate system with every
// equation dense (only the dense branch runs).
inline Case case_by_index(int i) {
  switch (i) {
    case 0: return one_way();
    case 1: return crossed();
    case 2: return nested();
    case 3: return covariate();
    case 4: return dense_block();
    default: {
      Case c = covariate(7);
      c.name = "AllDense";
      return c;
    }
  }
}

}  // namespace ostrel::testing_support
