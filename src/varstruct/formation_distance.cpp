// The power and distance formation q7vvdg and the driver's case for form
// class 6.
#include "varstruct/formation_distance.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "shared/debugprint.h"
#include "shared/fio/write.h"
#include "shared/linalg/packed_products.h"
#include "shared/linalg/q7vsmi.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/formation_distance_matern.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

constexpr double kZeroElement = 1e-17;     // matrix elements below this are exact zeros
constexpr double kZeroInverse = 1e-12;     // inverse elements below this x m0 are exact zeros
constexpr double kNoDistance = 1e10;       // start of the smallest-distance search
constexpr int32_t kTracedDerivatives = 4;  // a single block has at most four traces
constexpr int32_t kRangeType = 8;          // the range of SPH, CIR, LIN and LVR
// A power model's start below this correlation between the closest points
// is raised to the second (see power_start_far_off).
constexpr double kFarCorrelation = 0.05;
constexpr double kStartCorrelation = 0.5;
// Type codes of the Matern parameters phi, nu, delta, alpha and lambda.
constexpr int32_t kMaternTypes[5] = {9, 10, 11, 12, type_code::kLoading};

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The blocks of the layout and where the objects lie.
struct DistancePlan {
  int32_t n = 0;
  int32_t count = 1;    // blocks
  int64_t stored = 0;   // v
  int32_t p = 0;        // model parameters
  int64_t matrix = 0;   // A
  int64_t inverse = 0;  // B

  int64_t derivative(int32_t m) const { return matrix + m * stored; }
  int64_t sandwich(int32_t m) const { return inverse + m * stored; }
};

// Block b's number of points and packed offset (one block: all points).
int32_t block_size(const DistanceLayout& l, const DistancePlan& plan, int32_t b) {
  return plan.count < 2 ? plan.n : l.blocks[at(2 * b - 1)];
}
int64_t block_offset(const DistanceLayout& l, const DistancePlan& plan, int32_t b) {
  return plan.count < 2 ? 0 : l.blocks[at(2 * b)];
}
// Block b's first point (the points of a block are consecutive).
int32_t block_first_point(const DistanceLayout& l, const DistancePlan& plan, int32_t b) {
  int32_t first = 1;
  for (int32_t c = 1; c < b; ++c) first += block_size(l, plan, c);
  return first;
}

}  // namespace

DistanceBlockView distance_block_view(const DistanceLayout& l, int32_t count, int32_t b) {
  DistancePlan plan;
  plan.n = l.points;
  plan.count = count;
  return {block_first_point(l, plan, b), block_size(l, plan, b), block_offset(l, plan, b)};
}

namespace {

// Set-up step 1: the number of stored elements; a blocked layout is
// scanned once and its block table kept.
int64_t stored_elements(DistanceLayout& l, int32_t& count) {
  const int32_t n = l.points;
  count = l.record[distance_word::kBlocks];
  if (count < 2) {
    count = 1;
    return packed_length(n);
  }
  int32_t& scanned = l.record[distance_word::kScanned];
  if (scanned <= 0) return -static_cast<int64_t>(scanned);
  int32_t block = 0, start = 1;
  int64_t v = 0;
  const auto close = [&](int32_t end) {
    const int32_t size = end - start + 1;
    l.blocks[at(2 * block - 1)] = size;
    l.blocks[at(2 * block)] = static_cast<int32_t>(v);
    v += packed_length(size);
  };
  for (int32_t i = 1; i <= n; ++i) {
    const auto pair = at(distance_word::kFirstPair + 2 * (i - 1));
    if (l.record[pair + 1] == i || i == 1) {
      if (block > 0) close(i - 1);
      ++block;
      start = i;
    }
    l.record[pair] = block;
  }
  close(n);
  count = block;
  scanned = -static_cast<int32_t>(v);
  return v;
}

std::span<double> from(FormationHost& h, int64_t p) { return h.args.work.subspan(at(p - 1)); }

// The model code has no distance: the codes 0, 8, 10 and -1 to -10, and
// the codes 1 to 3 with one coordinate and two parameters.
bool without_distance(int32_t m, int32_t per_point, int32_t p) {
  if (std::abs(m) >= distance_model::kFirstExponentCode) return false;
  if (m >= distance_model::kExponential && m <= distance_model::kEuclidean) return per_point == 1 && p > 1;
  return m < distance_model::kSpherical || m == 8 || m == 10;
}

ClassOutcome reject(FormationHost& h, int32_t m, const char* why) {
  q7verror(" Distance structure model code " + std::to_string(m) + " " + why, 3);
  return h.cannot_form(form_class::kDistance);
}

// The block's pair-wise routine, by the model code.
void form_pairs(PairBlock& b, const double* theta, double& smallest, double& largest) {
  const int32_t m = b.model;
  const double t2 = b.parameters > 1 ? theta[2] : 1.0;
  if (std::abs(m) >= distance_model::kFirstExponentCode) {
    powexr(b, theta[1], t2);
  } else if (m <= distance_model::kEuclidean) {
    powexp(b, theta[1], t2, smallest);
  } else {
    powisp(b, theta[1], t2, smallest, largest);
  }
}

PairBlock pair_block(FormationHost& h, DistanceLayout& l, const DistancePlan& plan, int32_t b) {
  const int32_t k = l.record[distance_word::kPerPoint];
  const int64_t off = block_offset(l, plan, b);
  const int32_t first = block_first_point(l, plan, b);
  PairBlock pb;
  pb.coordinates = l.coordinates.subspan(at(static_cast<int64_t>(first - 1) * k));
  pb.per_point = k;
  pb.points = block_size(l, plan, b);
  pb.model = l.record[distance_word::kModel];
  pb.parameters = plan.p;
  pb.matrix = from(h, plan.matrix + off);
  pb.d1 = from(h, plan.derivative(1) + off);
  pb.d2 = plan.p > 1 ? from(h, plan.derivative(2) + off) : pb.d1;
  return pb;
}

// A one-parameter power model (codes 1 to 3) in the first iteration whose
// start leaves the two closest points all but uncorrelated: theta^d there
// is below kFarCorrelation.  The matrix is then the identity to a few
// digits, its derivative has the pattern of its off-diagonal part, and
// with an independent error (units) or a scale beside it the parameters
// carry the same information: the AI matrix is singular.  Such a start
// says nothing about the data (the default 0.1 ignores the unit of the
// coordinates), so the fit starts from the correlation kStartCorrelation
// between the closest points instead, as the range of SPH starts from
// three times the smallest distance.  `smallest` is the smallest distance
// of the model's kind (the squared one for the Gaussian).
bool power_start_far_off(const FormationHost& h, int32_t m, const DistancePlan& plan, double theta, double smallest) {
  if (h.args.iteration != 1 || plan.p != 1 || m < distance_model::kExponential || m > distance_model::kEuclidean)
    return false;
  if (smallest >= kNoDistance || smallest <= 0.0) return false;
  return std::pow(std::clamp(theta, 1e-7, sp(0.999f)), smallest) < kFarCorrelation;
}

// Every block's matrix and derivatives from the current parameters; for
// SPH, CIR, LIN and LVR a range below every distance is reset to three
// times the smallest distance and the matrix formed again, and a power
// model's start that leaves the closest points uncorrelated is raised.
void form_elements(FormationHost& h, StructureRecord r, DistanceLayout& l, const DistancePlan& plan) {
  const int32_t f = r.first_parameter();
  const int32_t m = l.record[distance_word::kModel];
  const bool kriging = m >= distance_model::kSpherical && m <= distance_model::kLinearVariance;
  for (int pass = 0; pass < 2; ++pass) {
    double theta[3] = {0.0, h.gamma(f), plan.p > 1 ? h.gamma(f + 1) : 1.0};
    double smallest = kNoDistance, largest = 0.0;
    for (int32_t b = 1; b <= plan.count; ++b) {
      PairBlock pb = pair_block(h, l, plan, b);
      form_pairs(pb, theta, smallest, largest);
    }
    if (!kriging) {
      if (pass == 1 || !power_start_far_off(h, m, plan, theta[1], smallest)) return;
      h.gamma(f) = std::pow(kStartCorrelation, 1.0 / smallest);
      q7verror(fio::format("('Closest points uncorrelated: correlation start',F7.4,' raised to',F7.4)", theta[1],
                           h.gamma(f)),
               1);
      continue;
    }
    if (at(f) < h.args.distance_argument.size()) h.args.distance_argument[at(f)] = 1.01 * smallest;
    const double range = m == distance_model::kLinear ? 1.0 / theta[1] : theta[1];
    if (pass == 1 || smallest <= range || smallest >= kNoDistance) return;
    h.gamma(f) = m == distance_model::kLinear ? 1.0 / (3.0 * smallest) : 3.0 * smallest;
  }
}

// Common step 1: tiny elements become exact zeros; R is copied to B.
void clean_and_copy(FormationHost& h, const DistancePlan& plan) {
  for (int64_t k = 0; k < plan.stored; ++k) {
    if (std::fabs(h.x(plan.matrix + k)) >= kZeroElement) continue;
    for (int32_t m = 0; m <= plan.p; ++m) h.x(plan.derivative(m) + k) = 0.0;
  }
  for (int64_t k = 0; k < plan.stored; ++k) h.x(plan.inverse + k) = h.x(plan.matrix + k);
}

// Common step 2: each block inverted in place at B; log det R summed.
void invert_blocks(FormationHost& h, const DistanceLayout& l, const DistancePlan& plan, int32_t& singular) {
  double total = 0.0;
  for (int32_t b = 1; b <= plan.count; ++b) {
    const int32_t size = block_size(l, plan, b);
    double logdet = 0.0;
    int32_t negative = 0;
    // Pivot list in the low scratch (free until the sandwich products).
    q7vsmige(&h.args.work[1], plan.inverse - 1 + block_offset(l, plan, b), plan.inverse - 1 - 3 * plan.stored, logdet,
             &h.args.iwork[1], singular, size, negative);
    if (h.args.debug && (singular > 0 || negative > 0))
      fio::write(h.args.unit, "(A,I5,I6,A,I6,A,I6)", " Block", b, singular, " Singularities,", negative,
                 " Negative pivots.  Block size", size);
    total += logdet;
  }
  h.logdet() = total;
}

// Diagonal element (i, i) of the blocked inverse.
double inverse_diagonal(FormationHost& h, const DistanceLayout& l, const DistancePlan& plan, int32_t i) {
  int32_t first = 1;
  for (int32_t b = 1; b <= plan.count; ++b) {
    const int32_t size = block_size(l, plan, b);
    if (i < first + size)
      return h.x(plan.inverse + block_offset(l, plan, b) + packed_index(i - first + 1, i - first + 1) - 1);
    first += size;
  }
  return 0.0;
}

// Common step 3: inverse elements below 1e-12 m0 become exact zeros, m0
// the mean of the diagonals (1, 1) to (4, 4) that exist and (n, n).
void round_inverse(FormationHost& h, const DistanceLayout& l, const DistancePlan& plan) {
  double sum = 0.0;
  int32_t taken = 0;
  for (int32_t i = 1; i <= std::min(plan.n, 4); ++i, ++taken) sum += inverse_diagonal(h, l, plan, i);
  sum += inverse_diagonal(h, l, plan, plan.n);
  const double cut = kZeroInverse * sum / (taken + 1);
  int64_t rounded = 0;
  for (int64_t k = 0; k < plan.stored; ++k) {
    double& e = h.x(plan.inverse + k);
    if (e != 0.0 && std::fabs(e) < cut) {
      e = 0.0;
      ++rounded;
    }
  }
  if (h.args.debug && rounded > 0) fio::write(h.args.unit, "(I10,A)", rounded, " elements of Inverse rounded to zero");
}

// Common steps 4 and 5: traces, sandwich products and the result entries.
void traces_and_entries(FormationHost& h, StructureRecord r, const DistanceLayout& l, const DistancePlan& plan) {
  const int32_t f = r.first_parameter();
  for (int32_t m = 1; m <= plan.p; ++m) {
    double trace = 0.0;
    for (int32_t b = 1; b <= plan.count; ++b) {
      const int64_t off = block_offset(l, plan, b);
      const int32_t size = block_size(l, plan, b);
      if (plan.count > 1 || m <= kTracedDerivatives)
        trace += q7vvtr(from(h, plan.derivative(m) + off), from(h, plan.inverse + off), size);
      q7vvaa(from(h, plan.sandwich(m) + off), from(h, plan.inverse + off), from(h, plan.derivative(m) + off),
             from(h, 3 * plan.stored), size);
    }
    h.trace(f + m - 1) = trace;
    stlbri(h, f + m - 1, {storage_code::kPacked, h.first_scale, plan.derivative(m), 0},
           {storage_code::kPacked, h.second_scale, plan.sandwich(m), 0});
  }
  h.entry() = ResultEntry{{storage_code::kPacked, h.first_scale, plan.matrix, 0},
                          {storage_code::kPacked, h.second_scale, plan.inverse, 0}};
}

void set_types(FormationHost& h, StructureRecord r, int32_t m, int32_t p) {
  const int32_t f = r.first_parameter();
  if (m == distance_model::kMatern) {
    for (int32_t k = 0; k < p; ++k) h.type(f + k) = kMaternTypes[static_cast<std::size_t>(k)];
    return;
  }
  if (m >= distance_model::kSpherical && m <= distance_model::kLinearVariance) {
    h.type(f) = kRangeType;
    if (p > 1) h.type(f + 1) = type_code::kPositive;
    return;
  }
  for (int32_t k = 0; k < std::min(p, 2); ++k) h.type(f + k) = type_code::kPositive;
}

}  // namespace

int32_t q7vvdg(FormationHost& h, StructureRecord r, DistanceLayout& l, int32_t& singular) {
  singular = 0;
  const int32_t m = l.record[distance_word::kModel];
  const int32_t k = l.record[distance_word::kPerPoint];
  DistancePlan plan;
  plan.n = l.points;
  plan.p = r.model_parameter_count();
  if (m == distance_model::kMatern) {
    if (!matern_parameters(h, r, k, plan.p)) return 1;
  } else if (k < 1 || k > 2 || plan.p < 1 || plan.p > 2 || without_distance(m, k, plan.p)) {
    reject(h, m, "has no distance for these coordinates and parameters");
    return 1;
  }
  plan.stored = stored_elements(l, plan.count);
  const int64_t total = plan.stored * (plan.p + 1);
  if (h.args.free_mark - 2 * total < 9 * plan.stored || !h.scratch_fits(9 * plan.stored)) {
    h.args.error = formation_error::kWorkspace;
    return 1;
  }
  plan.inverse = h.take(2 * total);
  if (plan.inverse == 0) return 1;
  plan.matrix = plan.inverse + total;
  if (m == distance_model::kMatern) {
    if (!matern_blocks(h, r, l, plan.count, plan.matrix, plan.stored, plan.p)) return 1;
  } else {
    form_elements(h, r, l, plan);
  }
  set_types(h, r, m, plan.p);
  clean_and_copy(h, plan);
  if (h.args.debug) q7vplt(" POWER", from(h, plan.matrix).subspan(1, at(plan.stored)), h.args.unit);
  invert_blocks(h, l, plan, singular);
  round_inverse(h, l, plan);
  if (h.args.debug) q7vplt(" POWinv", from(h, plan.inverse).subspan(1, at(plan.stored)), h.args.unit);
  traces_and_entries(h, r, l, plan);
  return 0;
}

ClassOutcome form_distance(FormationHost& h, StructureRecord r) {
  FormationArgs& a = h.args;
  const int32_t kind = special_kind::kCoordinatesBase + h.structure;
  for (int32_t e = 1; e <= a.specials.count(); ++e) {
    const SpecialMatrixEntry entry = a.specials.entry(e);
    if (entry.kind() != kind || entry.order() != h.order) continue;
    const int64_t ip = entry.integer_position();
    const int64_t rp = entry.real_position();
    if (ip < 1 || rp < 1 || at(ip) + distance_word::kFirstPair >= a.special_ints.size() ||
        at(rp) >= a.special_reals.size())
      break;
    DistanceLayout l;
    l.record = a.special_ints.subspan(at(ip - 1));
    l.coordinates = a.special_reals.subspan(at(rp - 1));
    const int64_t bp = entry.fifth_word();
    if (bp >= 1 && at(bp) < a.special_ints.size()) l.blocks = a.special_ints.subspan(at(bp - 1));
    l.points = h.order;
    if (l.record[distance_word::kBlocks] >= 2 && l.blocks.empty()) break;
    int32_t singular = 0;
    if (q7vvdg(h, r, l, singular) != 0) return ClassOutcome::kStop;
    if (singular == 0) return ClassOutcome::kFinish;
    if (a.debug) fio::write(a.unit, "(A,I6)", " Singularities in Power structure", singular);
    return h.cannot_form(form_class::kDistance);
  }
  q7verror(" Distance structure without coordinates", 3);
  return h.cannot_form(form_class::kDistance);
}

}  // namespace ostrel
