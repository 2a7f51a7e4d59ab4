// Turning points of a table of predictions over one label column (a
// covariate at given values, usually): the table's peaks are found, a
// window of up to five rows around each is fitted by a quadratic (three
// rows) or a least-squares cubic (four or five rows), and the stationary
// point of the fitted curve is reported with the fitted value there.
// End rows of a table that rises or falls into its end are reported as
// they stand.
//
// Pure computation: no global block is read or written.
#pragma once
#include <span>
#include <string>
#include <vector>

namespace ostrel {

// One printed row of the table: its value, standard error and the level
// value of the label column.
struct TurningRow {
  double y = 0.0;
  double e = 0.0;
  double x = 0.0;
};

struct TurningPoint {
  double x = 0.0;
  double value = 0.0;
};

// The turning points in the order they were found.
std::vector<TurningPoint> find_turning_points(std::span<const TurningRow> rows);

// The notice of a point: " Notice: A turning point is at" x (F8.4)
// " M; value is" value (F10.4) " for " and the factor's name.
std::string turning_point_notice(const TurningPoint& p, const std::string& name);

}  // namespace ostrel
