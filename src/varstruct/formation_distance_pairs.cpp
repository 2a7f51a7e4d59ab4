// The pair-wise elements of the power and distance structures: one block's
// packed matrix and derivative matrices, row by row, the strictly lower
// part of each row pair by pair and the diagonal last.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "shared/messages.h"
#include "shared/interrupt.h"
#include "shared/numbers.h"
#include "varstruct/formation_distance.h"

namespace ostrel {

namespace {

constexpr double kRepeated = 1e-12;  // a pair distance at or below this is one point twice
constexpr const char* kRepeatedText = "Repeated point in spatial layout";

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

double coordinate(const PairBlock& b, int32_t i, int32_t c) {
  return b.coordinates[at(static_cast<int64_t>(i - 1) * b.per_point + c)];
}

// Coordinate differences of points i and j (dy 0 with one coordinate).
void differences(const PairBlock& b, int32_t i, int32_t j, double& dx, double& dy) {
  dx = coordinate(b, i, 1) - coordinate(b, j, 1);
  dy = b.per_point == 2 ? coordinate(b, i, 2) - coordinate(b, j, 2) : 0.0;
}

void set_diagonal(PairBlock& b, int32_t i) {
  const auto k = at(packed_index(i, i));
  b.matrix[k] = 1.0;
  b.d1[k] = 0.0;
  if (b.parameters > 1) b.d2[k] = 0.0;
}

// theta1^d1 theta2^d2 and its derivatives at packed element k.
void store_power(PairBlock& b, std::size_t k, double d1, double d2, double t1, double t2) {
  const double e = std::exp(std::log(t1) * d1 + std::log(t2) * d2);
  b.matrix[k] = e;
  b.d1[k] = d1 * e / t1;
  if (b.parameters > 1) b.d2[k] = d2 * e / t2;
}

// The distances of the codes 1 to 3 (see the table of powexp).
void power_distances(const PairBlock& b, double dx, double dy, double& d1, double& d2) {
  d2 = 0.0;
  const bool two = b.per_point == 2;
  const bool separate = two && b.parameters > 1;
  switch (b.model) {
    case distance_model::kExponential:
      d1 = std::fabs(dx) + (separate ? 0.0 : std::fabs(dy));
      if (separate) d2 = std::fabs(dy);
      return;
    case distance_model::kGaussian:
      d1 = dx * dx + (separate ? 0.0 : dy * dy);
      if (separate) d2 = dy * dy;
      return;
    default:  // Euclidean
      d1 = two ? std::sqrt(dx * dx + dy * dy) : std::fabs(dx);
      return;
  }
}

// Moves point i by `shift` times `order` in both coordinates, `order`
// counting the points moved so far in this formation.  The shift is at least
// a millionth of the point's largest coordinate (plus 1e-5), so that the
// moved point is at a distance that no longer counts as repeated: 0.01 x the
// smallest distance alone can fall below the coordinates' precision, or
// shrink with each point moved before it, and the row would be formed again
// for ever.  The order sends each moved point to a place of its own: many
// copies of one point, each moved by the same shift, would otherwise land
// on the copy moved before them, and every copy would be moved and its row
// formed again once for each copy before it.
void move_repeated_point(PairBlock& b, int32_t i, double shift, int32_t order) {
  const std::size_t x = at(static_cast<int64_t>(i - 1) * 2 + 1);
  const double magnitude = std::max(std::fabs(b.coordinates[x]), std::fabs(b.coordinates[x + 1]));
  const double least = 1e-5 * (1.0 + 0.1 * magnitude);
  const double step = (std::isfinite(shift) ? std::max(shift, least) : least) * order;
  b.coordinates[x] += step;
  b.coordinates[x + 1] += step;
}

// Row i of powexp; false when point i was moved and the row must be
// formed again.  `moved` counts the points moved so far.
bool power_row(PairBlock& b, int32_t i, double t1, double t2, double& smallest, int32_t& moved) {
  for (int32_t j = 1; j < i; ++j) {
    double dx = 0.0, dy = 0.0, d1 = 0.0, d2 = 0.0;
    differences(b, i, j, dx, dy);
    power_distances(b, dx, dy, d1, d2);
    if (d1 + d2 <= kRepeated) {
      q7verror(kRepeatedText, 3);
      if (b.per_point == 2) {
        moved = std::min(moved + 1, b.points);
        move_repeated_point(b, i, 0.01 * smallest, moved);
        return false;
      }
    } else {
      smallest = std::min(smallest, d1 + d2);
    }
    store_power(b, at(packed_index(i, j)), d1, d2, t1, t2);
  }
  set_diagonal(b, i);
  return true;
}

}  // namespace

void powexp(PairBlock& b, double theta1, double theta2, double& smallest) {
  const double t1 = std::clamp(theta1, 1e-7, sp(0.999f));
  const double t2 = std::clamp(theta2, 1e-7, sp(0.999f));
  int32_t moved = 0;
  for (int32_t i = 1; i <= b.points; ++i) {
    if ((i & 255) == 0) check_interrupt();  // row i holds i pairs
    // A moved point is at a new place: its row starts again.
    while (!power_row(b, i, t1, t2, smallest, moved)) {
    }
  }
}

void powexr(PairBlock& b, double theta1, double theta2) {
  const double q = static_cast<double>(static_cast<float>(std::abs(b.model)) / 100.0f);
  const auto power = [q](double d) { return std::pow(d, q); };
  for (int32_t i = 1; i <= b.points; ++i) {
    if ((i & 255) == 0) check_interrupt();
    for (int32_t j = 1; j < i; ++j) {
      double dx = 0.0, dy = 0.0, d1 = 0.0, d2 = 0.0;
      differences(b, i, j, dx, dy);
      if (b.per_point == 1) {
        d1 = power(std::fabs(dx));
      } else if (b.model < 0) {
        const double e = std::sqrt(dx * dx + dy * dy);
        if (e <= kRepeated) q7verror(kRepeatedText, 3);
        d1 = q == 1.0 ? e : power(e);
      } else if (b.parameters > 1) {
        d1 = power(std::fabs(dx));
        d2 = power(std::fabs(dy));
      } else {
        d1 = power(std::fabs(dx)) + power(std::fabs(dy));
      }
      store_power(b, at(packed_index(i, j)), d1, d2, theta1, theta2);
    }
    set_diagonal(b, i);
  }
}

void powisp(PairBlock& b, double theta1, double scale, double& smallest, double& largest) {
  const double s = scale;
  const double r = b.model == distance_model::kLinear ? 1.0 / theta1 : theta1;
  constexpr double two_over_pi = 2.0 / std::numbers::pi;
  for (int32_t i = 1; i <= b.points; ++i) {
    if ((i & 255) == 0) check_interrupt();
    for (int32_t j = 1; j < i; ++j) {
      double dx = 0.0, dy = 0.0;
      differences(b, i, j, dx, dy);
      const double d = b.per_point == 2 ? std::sqrt(dx * dx + dy * dy) : std::fabs(dx);
      smallest = std::min(smallest, d);
      largest = std::max(largest, d);
      const auto k = at(packed_index(i, j));
      double e = 0.0, g = 0.0;
      if (d < r) {
        const double t = d / theta1;
        switch (b.model) {
          case distance_model::kSpherical:
            e = s * (1.0 - 1.5 * t + 0.5 * t * t * t);
            g = 1.5 * s * d * (1.0 - t * t) / (theta1 * theta1);
            break;
          case distance_model::kCircular: {
            const double root = std::sqrt(1.0 - t * t);
            e = s * (1.0 - two_over_pi * (std::asin(t) + t * root));
            g = two_over_pi * s * t * 2.0 * root / theta1;
            break;
          }
          case distance_model::kLinear:
            e = s * (1.0 - d * theta1);
            g = -s * d;
            break;
          default:  // linear variance
            e = s * (1.0 - d / theta1);
            g = s * d / (theta1 * theta1);
            break;
        }
      }
      b.matrix[k] = e;
      b.d1[k] = g;
      if (b.parameters > 1) b.d2[k] = e / s;
    }
    set_diagonal(b, i);
  }
}

}  // namespace ostrel
