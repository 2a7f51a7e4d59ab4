// Two field trials in two residual sections, for the tests of sectioned
// ar1(row).ar1(col) residuals: the plots of examples/field_ar twice, the
// second field's yields times 0.8 plus a fixed pattern, so that the two
// section variances differ.
#pragma once
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {

// "site,row,col,trt,yield" with the 240 plots.
inline std::string two_fields_csv() {
  const std::filesystem::path source =
      std::filesystem::path(OSTREL_SOURCE_ROOT) / ".." / "examples" / "field_ar" / "field_ar.csv";
  const std::vector<std::string> plots = lines_of(read_file(source));
  std::ostringstream data;
  data << "site,row,col,trt,yield\n";
  for (int site = 1; site <= 2; ++site)
    for (std::size_t k = 1; k < plots.size(); ++k) {
      std::istringstream in(plots[k]);
      std::string row, col, trt, yield;
      std::getline(in, row, ',');
      std::getline(in, col, ',');
      std::getline(in, trt, ',');
      std::getline(in, yield, ',');
      double y = std::stod(yield);
      if (site == 2) y = 0.8 * y + 0.5 * ((std::stoi(row) * 7 + std::stoi(col) * 3) % 5 - 2);
      data << site << ',' << row << ',' << col << ',' << trt << ',' << y << "\n";
    }
  return data.str();
}

// The job over two_fields_csv() written as "f2.csv", with `options` on the
// data line.
inline std::string two_fields_job(const std::string& options) {
  return "Two fields\n site 2\n row !I 10\n col !I 12\n trt !A\n yield\nf2.csv !SKIP 1 " + options +
         "\nyield ~ mu site trt\nresidual at(site,1).ar1(row).ar1(col) + at(site,2).ar1(row).ar1(col)\n";
}

}  // namespace ostrel::e2e
