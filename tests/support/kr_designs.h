// Small mixed-model designs with reference figures for the Kenward-Roger
// tests: the oats split plot (blocks, varieties on whole plots, nitrogen
// on subplots; 72 plots, and an unbalanced copy without plots 3, 10, 25,
// 40 and 61) and the penicillin plate assay (6 samples on each of 24
// plates).  The data part [y X Z]'[y X Z] of each is built here, the
// fixed effects coded by sum-to-zero contrasts (level j of L: column j is
// 1, the last level -1 in every column), interactions as products with
// the first factor varying fastest.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "shared/numbers.h"

namespace ostrel::testing_support {

// Oats: block (1..6), variety (1..3), nitrogen level (1..4), yield.
inline constexpr std::array<std::array<int32_t, 4>, 72> kOatsPlots{{
    {1, 3, 1, 111}, {1, 3, 2, 130}, {1, 3, 3, 157}, {1, 3, 4, 174}, {1, 1, 1, 117}, {1, 1, 2, 114}, {1, 1, 3, 161},
    {1, 1, 4, 141}, {1, 2, 1, 105}, {1, 2, 2, 140}, {1, 2, 3, 118}, {1, 2, 4, 156}, {2, 3, 1, 61},  {2, 3, 2, 91},
    {2, 3, 3, 97},  {2, 3, 4, 100}, {2, 1, 1, 70},  {2, 1, 2, 108}, {2, 1, 3, 126}, {2, 1, 4, 149}, {2, 2, 1, 96},
    {2, 2, 2, 124}, {2, 2, 3, 121}, {2, 2, 4, 144}, {3, 3, 1, 68},  {3, 3, 2, 64},  {3, 3, 3, 112}, {3, 3, 4, 86},
    {3, 1, 1, 60},  {3, 1, 2, 102}, {3, 1, 3, 89},  {3, 1, 4, 96},  {3, 2, 1, 89},  {3, 2, 2, 129}, {3, 2, 3, 132},
    {3, 2, 4, 124}, {4, 3, 1, 74},  {4, 3, 2, 89},  {4, 3, 3, 81},  {4, 3, 4, 122}, {4, 1, 1, 64},  {4, 1, 2, 103},
    {4, 1, 3, 132}, {4, 1, 4, 133}, {4, 2, 1, 70},  {4, 2, 2, 89},  {4, 2, 3, 104}, {4, 2, 4, 117}, {5, 3, 1, 62},
    {5, 3, 2, 90},  {5, 3, 3, 100}, {5, 3, 4, 116}, {5, 1, 1, 80},  {5, 1, 2, 82},  {5, 1, 3, 94},  {5, 1, 4, 126},
    {5, 2, 1, 63},  {5, 2, 2, 70},  {5, 2, 3, 109}, {5, 2, 4, 99},  {6, 3, 1, 53},  {6, 3, 2, 74},  {6, 3, 3, 118},
    {6, 3, 4, 113}, {6, 1, 1, 89},  {6, 1, 2, 82},  {6, 1, 3, 86},  {6, 1, 4, 104}, {6, 2, 1, 97},  {6, 2, 2, 99},
    {6, 2, 3, 119}, {6, 2, 4, 121},
}};

// Penicillin: plate (1..24), sample (1..6), diameter.
inline constexpr std::array<std::array<int32_t, 3>, 144> kPenicillinAssays{{
    {1, 1, 27},  {1, 2, 23},  {1, 3, 26},  {1, 4, 23},  {1, 5, 23},  {1, 6, 21},  {2, 1, 27},  {2, 2, 23},  {2, 3, 26},
    {2, 4, 23},  {2, 5, 23},  {2, 6, 21},  {3, 1, 25},  {3, 2, 21},  {3, 3, 25},  {3, 4, 24},  {3, 5, 24},  {3, 6, 20},
    {4, 1, 26},  {4, 2, 23},  {4, 3, 25},  {4, 4, 23},  {4, 5, 23},  {4, 6, 20},  {5, 1, 25},  {5, 2, 22},  {5, 3, 26},
    {5, 4, 22},  {5, 5, 23},  {5, 6, 20},  {6, 1, 24},  {6, 2, 22},  {6, 3, 25},  {6, 4, 23},  {6, 5, 22},  {6, 6, 19},
    {7, 1, 24},  {7, 2, 20},  {7, 3, 23},  {7, 4, 21},  {7, 5, 22},  {7, 6, 19},  {8, 1, 26},  {8, 2, 22},  {8, 3, 26},
    {8, 4, 24},  {8, 5, 24},  {8, 6, 21},  {9, 1, 24},  {9, 2, 21},  {9, 3, 24},  {9, 4, 22},  {9, 5, 22},  {9, 6, 20},
    {10, 1, 24}, {10, 2, 21}, {10, 3, 24}, {10, 4, 23}, {10, 5, 22}, {10, 6, 19}, {11, 1, 26}, {11, 2, 23}, {11, 3, 26},
    {11, 4, 24}, {11, 5, 24}, {11, 6, 21}, {12, 1, 25}, {12, 2, 22}, {12, 3, 26}, {12, 4, 24}, {12, 5, 24}, {12, 6, 20},
    {13, 1, 26}, {13, 2, 24}, {13, 3, 26}, {13, 4, 24}, {13, 5, 25}, {13, 6, 22}, {14, 1, 26}, {14, 2, 23}, {14, 3, 26},
    {14, 4, 23}, {14, 5, 23}, {14, 6, 20}, {15, 1, 26}, {15, 2, 23}, {15, 3, 25}, {15, 4, 24}, {15, 5, 24}, {15, 6, 22},
    {16, 1, 25}, {16, 2, 22}, {16, 3, 25}, {16, 4, 23}, {16, 5, 23}, {16, 6, 20}, {17, 1, 25}, {17, 2, 21}, {17, 3, 24},
    {17, 4, 23}, {17, 5, 23}, {17, 6, 20}, {18, 1, 25}, {18, 2, 22}, {18, 3, 24}, {18, 4, 23}, {18, 5, 23}, {18, 6, 19},
    {19, 1, 24}, {19, 2, 21}, {19, 3, 23}, {19, 4, 21}, {19, 5, 21}, {19, 6, 19}, {20, 1, 26}, {20, 2, 23}, {20, 3, 26},
    {20, 4, 24}, {20, 5, 24}, {20, 6, 21}, {21, 1, 25}, {21, 2, 21}, {21, 3, 24}, {21, 4, 22}, {21, 5, 22}, {21, 6, 18},
    {22, 1, 25}, {22, 2, 22}, {22, 3, 25}, {22, 4, 22}, {22, 5, 22}, {22, 6, 20}, {23, 1, 24}, {23, 2, 21}, {23, 3, 24},
    {23, 4, 22}, {23, 5, 24}, {23, 6, 19}, {24, 1, 24}, {24, 2, 21}, {24, 3, 24}, {24, 4, 22}, {24, 5, 21}, {24, 6, 18},
}};

// A design row by row: response, fixed-effect columns, then the indicator
// columns of the random terms.
struct KrDesign {
  std::vector<std::vector<double>> rows;  // each: y, x_1..x_p, z_1..z_q
  int32_t fixed = 0;                      // p
  std::vector<int32_t> random_sizes;      // levels of each random term, in column order
  // Data part, packed of order 1 + p + q, 1-based: response row 1.
  std::vector<double> data_part() const {
    const auto m = static_cast<int64_t>(rows.front().size());
    std::vector<double> d(static_cast<std::size_t>(packed_length(m)) + 1, 0.0);
    for (const std::vector<double>& r : rows)
      for (int64_t i = 1; i <= m; ++i)
        for (int64_t j = 1; j <= i; ++j) d[static_cast<std::size_t>(packed_index(i, j))] += r[i - 1] * r[j - 1];
    return d;
  }
};

// Sum-to-zero contrast column j (1..levels-1) of a factor at `level`.
inline double contrast(int32_t level, int32_t levels, int32_t j) {
  return level == levels ? -1.0 : (level == j ? 1.0 : 0.0);
}

// Oats without the listed plots (1-based): intercept, variety (2),
// nitrogen (3), variety.nitrogen (6); random block.variety (18) and
// block (6).
inline KrDesign oats_design(const std::vector<int32_t>& dropped) {
  KrDesign d;
  d.fixed = 12;
  d.random_sizes = {18, 6};
  for (int32_t k = 1; k <= 72; ++k) {
    bool skip = false;
    for (const int32_t x : dropped) skip = skip || x == k;
    if (skip) continue;
    const auto& p = kOatsPlots[static_cast<std::size_t>(k - 1)];
    std::vector<double> r{static_cast<double>(p[3]), 1.0};
    for (int32_t j = 1; j <= 2; ++j) r.push_back(contrast(p[1], 3, j));
    for (int32_t j = 1; j <= 3; ++j) r.push_back(contrast(p[2], 4, j));
    for (int32_t b = 1; b <= 3; ++b)
      for (int32_t a = 1; a <= 2; ++a) r.push_back(contrast(p[1], 3, a) * contrast(p[2], 4, b));
    for (int32_t l = 1; l <= 18; ++l) r.push_back((p[0] - 1) * 3 + p[1] == l ? 1.0 : 0.0);
    for (int32_t l = 1; l <= 6; ++l) r.push_back(p[0] == l ? 1.0 : 0.0);
    d.rows.push_back(r);
  }
  return d;
}

// Penicillin: intercept and sample (5); random plate (24).
inline KrDesign penicillin_design() {
  KrDesign d;
  d.fixed = 6;
  d.random_sizes = {24};
  for (const auto& a : kPenicillinAssays) {
    std::vector<double> r{static_cast<double>(a[2]), 1.0};
    for (int32_t j = 1; j <= 5; ++j) r.push_back(contrast(a[1], 6, j));
    for (int32_t l = 1; l <= 24; ++l) r.push_back(a[0] == l ? 1.0 : 0.0);
    d.rows.push_back(r);
  }
  return d;
}

// Reference figures from R (lme4 1.1, pbkrtest), options(contrasts =
// c("contr.sum", "contr.poly")):
//   m <- lmer(yield ~ Variety*nf + (1|Block) + (1|Block:Variety), REML = TRUE)
//   (nf = factor(nitro); the unbalanced fit on Oats[-c(3,10,25,40,61), ]),
//   m <- lmer(diameter ~ sample + (1|plate), Penicillin, REML = TRUE);
// components: as.data.frame(VarCorr(m))$vcov (random terms in lme4's
// order, then the residual); w: attr(vcovAdj(m), "W"), packed by rows;
// phi, phi_a: diag(vcov(m)), diag(vcovAdj(m)); per term, with L the rows
// of the identity picking the term's columns, KRmodcomp(m, L)$stats:
// ddf, F.scaling, FstatU (the Wald F on the adjusted matrix), aux A1, A2.
struct KrTermReference {
  int32_t first = 0, size = 0;  // fixed-effect columns first+1 .. first+size
  double ddf = 0.0, scaling = 0.0, f_adjusted = 0.0, a1 = 0.0, a2 = 0.0;
};
struct KrReference {
  const char* name = "";
  std::vector<int32_t> dropped;  // oats plots left out (penicillin: none used)
  bool penicillin = false;
  std::vector<double> components;  // random terms, then the residual variance
  std::vector<double> w;           // packed, order components.size()
  std::vector<double> phi, phi_a;  // diagonals
  std::vector<KrTermReference> terms;
  int64_t values = 0;
  KrDesign design() const { return penicillin ? penicillin_design() : oats_design(dropped); }
};

inline std::vector<KrReference> kr_references() {
  return {
      {"oats balanced",
       {},
       false,
       {106.061800551953, 214.480954712582, 177.083066028192},
       {4607.08284447079, -1506.65871456995, 28505.7500235936, -348.426803043835, -5.04772378939228e-14,
        1393.70721217534},
       {44.0986350664856, 16.7036185621113, 16.7036185621113, 7.37846108450801, 7.37846108450802, 7.37846108450802,
        14.756922169016, 14.756922169016, 14.756922169016, 14.756922169016, 14.756922169016, 14.756922169016},
       {44.0986350664859, 16.7036185621113, 16.7036185621113, 7.37846108450801, 7.37846108450802, 7.37846108450802,
        14.756922169016, 14.756922169016, 14.756922169016, 14.756922169016, 14.756922169016, 14.756922169016},
       {{1, 2, 10.0, 1.0, 1.48534108914173, 0.799999999999999, 0.4},
        {3, 3, 45.0000000000001, 1.0, 37.6857039449359, 0.4, 0.133333333333333},
        {6, 6, 45.0, 1.0, 0.302823986520895, 1.6, 0.266666666666667}},
       72},
      {"oats unbalanced",
       {3, 10, 25, 40, 61},
       false,
       {117.377796083583, 187.492464299055, 182.558736852051},
       {5765.08719516295, -1882.59022137481, 24342.048244733, -459.636154267409, 0.221323877053979, 1665.64727837408},
       {40.5683305803436, 18.3761132136452, 18.5327508773147, 9.04235591639751, 8.28944666927832, 8.35389105978398,
        16.6489699518996, 16.7884469286281, 15.8960607047804, 17.3244508275128, 15.9605050952861, 16.1468496209599},
       {40.5731122220525, 18.3808948553541, 18.5435412566667, 9.10624637552863, 8.30941962666578, 8.38993013010306,
        16.7128604110307, 16.8621113355357, 15.9160336621679, 17.3910145613612, 15.9965441656052, 16.1810596699485},
       {{1, 2, 9.95079116182855, 0.999953447422886, 1.33738354867004, 0.803714161512636, 0.402052479503769},
        {3, 3, 40.703688344175, 0.999997470845047, 29.9270360487021, 0.442202558513594, 0.147414003668143},
        {6, 6, 40.6198919079694, 0.999987828249729, 0.115138783923588, 1.77224683483419, 0.295491195724327}},
       67},
      {"penicillin",
       {},
       true,
       {0.716908646107426, 0.302415425206118},
       {0.051241268480508, -0.000265087215659702, 0.00159052329395822},
       {0.0319713007072964, 0.0105005355974347, 0.0105005355974347, 0.0105005355974347, 0.0105005355974347,
        0.0105005355974347},
       {0.0319713007072964, 0.0105005355974347, 0.0105005355974347, 0.0105005355974347, 0.0105005355974347,
        0.0105005355974347},
       {{1, 5, 115.0, 1.0, 297.089490006037, 0.434782608695653, 0.0869565217391305}},
       144},
  };
}

}  // namespace ostrel::testing_support
