// A job whose fit takes seconds: tests that watch a run while it goes
// (an interrupt, output that must show before the end) start it.
#pragma once
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace ostrel::e2e {

// A field trial of 60 x 70 plots and 20 treatments with an AR1 x AR1
// residual (correlations 0.5 down the rows and 0.4 along them; normal
// errors from a fixed seed).  Its 21 equations are all dense, so the
// factorisation passes none of its own polls, and the fit makes some
// fifteen iterations (!EXTRA adds ten after convergence) of a few tenths
// of a second each in the test build.  The algebraic denominator df of
// the last iteration are not asked for.
inline void write_field_job(const std::filesystem::path& folder) {
  constexpr int kRows = 60, kCols = 70, kTreatments = 20;
  write_file(folder / "job.os",
             "Field trial\n row 60\n col 70\n trt 20\n yield\n"
             "field.txt !MAXIT 200 !EXTRA 10 !DDF -1\n"
             "yield ~ mu trt\nresidual ar1(row).ar1(col)\n");
  std::mt19937 rng(20261217u);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<int> treatment(1, kTreatments);
  std::vector<double> effect(kTreatments + 1);
  for (double& v : effect) v = 0.5 * normal(rng);
  // e(i, j) = 0.5 e(i-1, j) + 0.4 e(i, j-1) - 0.2 e(i-1, j-1) + z(i, j)
  std::vector<std::vector<double>> e(kRows + 1, std::vector<double>(kCols + 1, 0.0));
  std::string data;
  for (int i = 1; i <= kRows; ++i)
    for (int j = 1; j <= kCols; ++j) {
      e[i][j] = 0.5 * e[i - 1][j] + 0.4 * e[i][j - 1] - 0.2 * e[i - 1][j - 1] + normal(rng);
      const int t = treatment(rng);
      data += std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(t) + " " +
              std::to_string(20.0 + effect[t] + e[i][j]) + "\n";
    }
  write_file(folder / "field.txt", data);
}

// A field trial of 20 x 16 plots and 8 treatments with an independent plot
// error (units) and an AR1 x AR1 residual, fitted with the algebraic
// denominator df: the Kenward-Roger pass of its last iteration forms
// derivatives of the 320 x 320 residual and takes a few seconds in the
// test build, after a fit of about as long.
inline void write_spatial_kr_job(const std::filesystem::path& folder) {
  constexpr int kRows = 20, kCols = 16, kTreatments = 8;
  write_file(folder / "job.os",
             "Field trial\n row 20\n col 16\n trt 8\n yield\n"
             "field.txt !MAXIT 30 !DDF\n"
             "yield ~ mu trt !r units\nresidual ar1(row).ar1(col)\n");
  std::mt19937 rng(20261218u);
  std::normal_distribution<double> normal(0.0, 1.0);
  // e(i, j) = 0.5 e(i-1, j) + 0.3 e(i, j-1) - 0.15 e(i-1, j-1) + z(i, j),
  // and a plot error of variance 0.8.
  std::vector<std::vector<double>> e(kRows + 1, std::vector<double>(kCols + 1, 0.0));
  std::string data;
  for (int i = 1; i <= kRows; ++i)
    for (int j = 1; j <= kCols; ++j) {
      e[i][j] = 0.5 * e[i - 1][j] + 0.3 * e[i][j - 1] - 0.15 * e[i - 1][j - 1] + 2.0 * normal(rng);
      const int t = 1 + (i * kCols + j * 3) % kTreatments;
      data += std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(t) + " " +
              std::to_string(20.0 + 0.4 * t + e[i][j] + 0.9 * normal(rng)) + "\n";
    }
  write_file(folder / "field.txt", data);
}

}  // namespace ostrel::e2e
