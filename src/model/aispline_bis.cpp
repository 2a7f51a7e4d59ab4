// Three-level bisquare basis over a square grid laid on two coordinates.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "model/aispline.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

struct Axis {
  double origin = 0.0;
  int32_t points = 0;
};

// Grid origin and point count along one axis for spacing a.
Axis lay_axis(double lo, double mean, double hi, double a) {
  Axis ax;
  const double k = static_cast<double>(nint((lo - mean) / a - 2.0));
  ax.origin = mean + k * a;
  if (lo - a > ax.origin + a) ax.origin += a;
  ax.points = static_cast<int32_t>((hi - ax.origin) / a + 2.0);
  if (ax.origin + (ax.points - 1) * a > hi) --ax.points;
  return ax;
}

void report_axis(const char* label, double lo, double mean, double hi, const Axis& ax, double a) {
  const int u = channel::kResidualStats;
  fio::write(u, "(A,A,3G12.5)", " Bisquare design grid Min Mean Max of ", label, lo, mean, hi);
  fio::write(u, "(I4,A,2G12.5,A,G12.5)", ax.points, " points: ", ax.origin + a, ax.origin + 2 * a, " ... ",
             ax.origin + ax.points * a);
  fio::write(u, "(A,I4)", " Step 3 and Step 9 grids coincide at base grid point", ((ax.points - 1) % 9) / 2 + 1);
}

// A term whose grid cannot be laid out: the reason goes to the deferred
// list as an Error and is the text of the failure.
Status fail(std::string_view reason) {
  q7verror(reason, 3);
  return Status::failure(std::string(reason));
}

}  // namespace

Status bisquare(int32_t& count, const ColumnCode& term_code, std::span<const double> summary, bisqucom_t& b) {
  count = 0;
  // Both coordinates must be record positions that the summary covers: a
  // missing Y (word 4 below 1), a Y beyond the record (a number written as
  // the last argument) or an X that is no data field (a term on the trait
  // index) leave nothing to lay the grid on.
  const auto positions = static_cast<int64_t>(summary.size() / 4);
  const ConstColumnWords term(term_code);
  const int32_t px = term.first_input_field();
  const int32_t py = term.second_coordinate();
  if (py < 1 || py > positions || px < 1 || px > positions) return fail(kBisquareNeedsCoordinates);
  const auto stat = [&](int32_t pos, int k) { return summary[4 * static_cast<size_t>(pos - 1) + k]; };
  const double xmin = stat(px, 0), xmean = stat(px, 1), xmax = stat(px, 2);
  const double ymin = stat(py, 0), ymean = stat(py, 1), ymax = stat(py, 2);

  double g = static_cast<double>(term.basis_argument());
  while (g > 100.0) g /= 10.0;
  const double d = g < 5.0 ? 15.0 : g;
  const double a = ((xmax - xmin) + (ymax - ymin)) / d;
  // Coordinates that span no range leave no grid to lay out (a zero spacing
  // would divide by zero below).
  if (!(a > 0.0) || !std::isfinite(a)) return fail(kBisquareZeroRange);
  const Axis ax = lay_axis(xmin, xmean, xmax, a);
  const Axis ay = lay_axis(ymin, ymean, ymax, a);

  b.spacing = a;
  b.x0 = ax.origin;
  b.y0 = ay.origin;
  b.last_d2 = 0.0;
  b.r1 = (1.5 * a) * (1.5 * a);
  b.r2 = (4.5 * a) * (4.5 * a);
  b.r3 = (13.5 * a) * (13.5 * a);
  b.nx = ax.points;
  b.ny = ay.points;
  b.hx = 8 - ((b.nx - 1) % 9) / 2;
  b.hy = 8 - ((b.ny - 1) % 9) / 2;
  const int32_t l1 = b.nx * b.ny;
  const int32_t l2 = ((b.nx + 2) / 3) * ((b.ny + 2) / 3);
  const int32_t l3 = ((b.nx + 8) / 9) * ((b.ny + 8) / 9);
  b.offset2 = l1;
  b.offset3 = l1 + l2;
  b.total = l1 + l2 + l3;
  count = b.total;

  report_axis("X", xmin, xmean, xmax, ax, a);
  report_axis("Y", ymin, ymean, ymax, ay, a);
  const int u = channel::kResidualStats;
  fio::write(u, "(A,I4,A,I0,A,I0,A)", " There are therefore", l1, " Level 1 basis functions (", b.nx, "x", b.ny, ")");
  fio::write(u, "(I26,A,I0,A,I0,A)", l2, " Level 2 basis functions (", (b.nx + 2) / 3, "x", (b.ny + 2) / 3, ")");
  fio::write(u, "(I26,A,I0,A,I0,A,I5)", l3, " Level 3 basis functions (", (b.nx + 8) / 9, "x", (b.ny + 8) / 9,
             "); Total", b.total);
  fio::write(u, "(A)", " although some may be null if there are no actual data points");
  fio::write(u, "(A)", " near the grid points.");
  return Status::success();
}

void bisqubasisfun(bisqucom_t& b, double x, double y, std::span<double> out) {
  std::fill(out.begin(), out.begin() + b.total, 0.0);
  for (int32_t i = 1; i <= b.nx; ++i) {
    const double dx = x - b.x0 - i * b.spacing;
    for (int32_t j = 1; j <= b.ny; ++j) {
      const double dy = y - b.y0 - j * b.spacing;
      const double d2 = dx * dx + dy * dy;
      b.last_d2 = d2;
      if (d2 >= b.r3) continue;
      if ((b.hx + i) % 9 == 0 && (b.hy + j) % 9 == 0) {
        const double t = 1.0 - d2 / b.r3;
        out[b.offset3 + ((b.ny + 8) / 9) * ((i - 1) / 9) + (j + 8) / 9 - 1] = t * t;
      }
      if (d2 >= b.r2) continue;
      if ((b.hx + i) % 3 == 0 && (b.hy + j) % 3 == 0) {
        const double t = 1.0 - d2 / b.r2;
        out[b.offset2 + ((b.ny + 2) / 3) * ((i - 1) / 3) + (j + 2) / 3 - 1] = t * t;
      }
      if (d2 < b.r1) {
        const double t = 1.0 - d2 / b.r1;
        out[static_cast<size_t>((i - 1) * b.ny + j - 1)] = t * t;
      }
    }
  }
}

}  // namespace ostrel
