#include "model/quinit.h"

#include <string>

#include "shared/fio/format.h"
#include "shared/fio/write.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// Offset of the weights from the nodes in the table.
constexpr int32_t kWeightOffset = 30;

// Copies the leading random-effect coefficients (equations 2 .. t + 1) of
// each row into the dense table; returns the number of holes.
int64_t design_table(const QuinitArgs& a) {
  DesignRows& rows = *a.rows;
  const int32_t t = a.dimension;
  int64_t holes = 0;
  for (int64_t k = 1; k <= rows.row_count; ++k) {
    const DesignRow row = rows.row(k);
    int64_t p = row.first_position();
    for (int32_t i = 1; i <= t; ++i) {
      double& cell = a.design[at((k - 1) * t + i)];
      if (p <= row.last_position() && rows.equation(p) == i + 1) {
        cell = rows.value(p);
        ++p;
      } else {
        cell = 0.0;
        ++holes;
      }
    }
  }
  return holes;
}

}  // namespace

// Nodes are sqrt(2) times the roots of the Hermite polynomial, weights the
// Gauss-Hermite weights divided by sqrt(pi), so that a rule's weights sum
// to 1.  They are held to double precision: short decimals of five digits
// leave the 10-point weights summing to 0.99999 only.
const std::array<double, 61> quadaw = {
    0.0,
    // 10-point nodes
    -4.8594628283323118, -3.5818234835519269, -2.4843258416389546, -1.4659890943911582, -0.48493570751549764,
    0.48493570751549764, 1.4659890943911582, 2.4843258416389546, 3.5818234835519269, 4.8594628283323118,
    // 20-point nodes
    -7.6190485416797591, -6.5105901570136551, -5.5787388058932015, -4.7345813340460552, -3.9439673506573163,
    -3.18901481655339, -2.4586636111723679, -1.745247320814127, -1.0429453488027511, -0.34696415708135592,
    0.34696415708135592, 1.0429453488027511, 1.745247320814127, 2.4586636111723679, 3.18901481655339,
    3.9439673506573163, 4.7345813340460552, 5.5787388058932015, 6.5105901570136551, 7.6190485416797591,
    // 10-point weights
    4.3106526307182987e-06, 0.00075807093431221756, 0.01911158050077031, 0.13548370298026777, 0.34464233493201907,
    0.34464233493201907, 0.13548370298026777, 0.01911158050077031, 0.00075807093431221756, 4.3106526307182987e-06,
    // 20-point weights
    1.2578006724379234e-13, 2.4820623623151755e-10, 6.127490259982928e-08, 4.402121090230851e-06,
    0.00012882627996192928, 0.00183010313108049, 0.013997837447101022, 0.061506372063976897, 0.16173933398399998,
    0.26079306344955488, 0.26079306344955488, 0.16173933398399998, 0.061506372063976897, 0.013997837447101022,
    0.00183010313108049, 0.00012882627996192928, 4.402121090230851e-06, 6.127490259982928e-08, 2.4820623623151755e-10,
    1.2578006724379234e-13};

int32_t quinit(const QuinitArgs& a) {
  const int32_t t = a.dimension, u = a.rule_size;
  // Only the stored rules give a correct grid: any other size would take
  // part of a rule or reach past the table.
  if (u != 10 && u != 20) return 1;
  if (t < 1 || t > 3) return 1;
  int64_t points = 1;
  for (int32_t i = 0; i < t; ++i) points *= u;
  if (points != a.expected_points) return 1;
  if (a.rows == nullptr || a.design.size() < at(a.rows->row_count * t) + 1 || a.nodes.size() < at(points * t) + 1 ||
      a.weights.size() < at(points) + 1)
    return 1;
  if (const int64_t holes = design_table(a); holes > 0)
    fio::write_line(a.screen, fio::free_format(holes, " Quadrature holes in design to fix"));
  const int32_t first = u == 10 ? 0 : 10;  // the rule's position in quadaw
  auto node = [&](int32_t i) { return quadaw[at(first + i)]; };
  auto weight = [&](int32_t i) { return quadaw[at(first + kWeightOffset + i)]; };
  // Point p = ((c - 1) u + (b - 1)) u + a: the first coordinate varies fastest.
  for (int64_t p = 1; p <= points; ++p) {
    int64_t rest = p - 1;
    double w = 1.0;
    for (int32_t i = 1; i <= t; ++i) {
      const int32_t index = static_cast<int32_t>(rest % u) + 1;
      rest /= u;
      a.nodes[at((p - 1) * t + i)] = node(index);
      w *= weight(index);
    }
    a.weights[at(p)] = w;
  }
  std::string line = " W ";
  for (int64_t p = 1; p <= std::min<int64_t>(points, 8); ++p) line += " " + fio::free_format(a.weights[at(p)]);
  fio::write_line(a.screen, line);
  return 0;
}

}  // namespace ostrel
