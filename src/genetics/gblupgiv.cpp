// The genomic relationship matrix of a marker file and its inverse.
#include "genetics/gblupgiv.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "genetics/grm_form.h"
#include "genetics/q7vsmisg.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"
#include "shared/fio/replace_file.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "shared/q7vtme.h"
#include "shared/state/markercommon.h"

namespace ostrel {

namespace {

constexpr int kReport = 7;
constexpr int kStats = channel::kResidualStats;

bool stats_open() { return fio::is_open(kStats); }

// First and last diagonal value, mean diagonal and mean off-diagonal
// value of the leading m rows of a packed triangle.  The mean
// off-diagonal value of a single row is 0.
void summary_line(std::span<const double> g, int64_t n, int64_t m, const char* title) {
  if (!stats_open() || n < 1) return;
  double diagonal = 0.0, off = 0.0;
  for (int64_t i = 1; i <= n; ++i) {
    // Packed storage runs row by row, so row i starts at packed_index(i, 1) and holds i values: i
    // - 1 off-diagonal cells, then the diagonal.
    const double* row = &g[static_cast<std::size_t>(packed_index(i, 1) - 1)];
    for (int64_t k = 0; k < i - 1; ++k) off += row[k];
    diagonal += row[i - 1];
  }
  // m is just the divisor; the sums above run over all n rows. Each off-diagonal pair is stored
  // once and m rows have m(m - 1)/2 pairs, hence the factor 2: with m = 3 and an off-diagonal sum
  // of 1.5 the mean is 3.0 / 6 = 0.5. The tests on m avoid a division by zero.
  const double md = m > 0 ? diagonal / static_cast<double>(m) : 0.0;
  const double mo = m > 1 ? 2.0 * off / (static_cast<double>(m) * static_cast<double>(m - 1)) : 0.0;
  fio::write(kStats, "(A,4ES16.8)", title, g[0], g[static_cast<std::size_t>(packed_index(n, n) - 1)], md, mo);
}

// The codes of the first 20 genotypes for the first 20 markers.
void code_table(const markercommon_t& mc, std::span<const int32_t> store) {
  if (!stats_open()) return;
  const MarkerLayout l = mc.layout();
  for (int64_t i = 1; i <= std::min<int64_t>(20, l.genotypes); ++i) {
    std::vector<int32_t> codes;
    for (int64_t j = 1; j <= std::min<int64_t>(20, l.markers); ++j) {
      const double v = marker_measure(l, store, i, j);
      // A missing marker is shown as -1. With 32 bits the measure is rounded as it stands;
      // otherwise it is divided by the layout's step first, so that multiples of the step print as
      // whole numbers.
      codes.push_back(v == kMissing ? -1
                                    : static_cast<int32_t>(nint(l.bits == 32 ? v : v / static_cast<double>(l.step()))));
    }
    fio::write(kStats, "(20I4)", codes);
  }
}

void small_matrix(std::span<const double> g, int64_t n) {
  // The largest matrix shown has order 4, which is 10 values on two lines.
  if (n >= 5 || !stats_open()) return;
  fio::write(kStats, "(5G16.9)",
             std::vector<double>(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(packed_length(n))));
}

// Text rows of the lower triangle, 10 values a line, each row on new lines.
int write_text_rows(int channel, std::span<const double> g, int64_t m) {
  for (int64_t i = 1; i <= m; ++i) {
    const std::vector<double> row(g.begin() + static_cast<std::ptrdiff_t>(packed_index(i, 1) - 1),
                                  g.begin() + static_cast<std::ptrdiff_t>(packed_index(i, i)));
    // A row of 12 values takes two lines, 10 and then 2. The first failing write ends the loop,
    // and its code is handed to write_replacing.
    if (const int rc = fio::write(channel, "(10F12.6)", row); rc != 0) return rc;
  }
  return 0;
}

// Writes one unformatted record a row, holding the doubles as they lie in memory: record i is 8i
// bytes long, so row 3 gives 24 bytes. The order is not written ahead of the rows.
int write_binary_rows(int channel, std::span<const double> g, int64_t m) {
  for (int64_t i = 1; i <= m; ++i) {
    const auto* p = reinterpret_cast<const std::byte*>(&g[static_cast<std::size_t>(packed_index(i, 1) - 1)]);
    if (const int rc = fio::write_record(channel, std::span<const std::byte>(p, static_cast<std::size_t>(i) * 8));
        rc != 0)
      return rc;
  }
  return 0;
}

// Save code 1 gives text, other codes binary; grm_inverse_name makes the same test, so the two
// must change together or extension and contents disagree. A failed write is reported but not
// returned, and the job goes on with the inverse in memory.
void save(const markercommon_t& mc, const GblupgivArgs& a, std::span<const double> g, int64_t m) {
  const std::string name = grm_inverse_name(a.job_base, mc.file_name, mc.save_code);
  const bool text = mc.save_code == 1;
  const int rc = fio::write_replacing(name, a.channel, text ? fio::Form::Formatted : fio::Form::Unformatted, [&]() {
    return text ? write_text_rows(a.channel, g, m) : write_binary_rows(a.channel, g, m);
  });
  if (rc == 0) fio::write_line(kReport, " GRM inverse written to " + name);
  else fio::write_line(kReport, " Failed to write the GRM inverse to " + name);
}

// Step 10: singular rows and negative pivots.  False when the job stops.
bool singular_rows(markercommon_t& mc, Workspace& ws, const SmisgResult& r) {
  const int32_t l = r.singular;
  if (l + r.negative <= 0) return true;
  q7verror("Singular/ND GRR based GRM!", 1);
  const std::string counts = fio::format("(A,I0,A,I0,A)", " Notice: ", l, " singular rows and ", r.negative,
                                         " negative pivots detected in GRR based GRM");
  if (stats_open()) fio::write_line(kStats, counts);
  if (mc.marker_count < mc.genotypes) {
    fio::write_line(kReport, " Notice: The GRM matrix will always be singular");
    fio::write_line(kReport, std::string(9, ' ') + "when there are more genotypes than regressors!");
  }
  // Singular rows stop the job when they exceed the allowance; negative pivots alone do not. With
  // 0 singular rows, 2 negative pivots and an allowance of 0, the messages are recorded and the
  // job goes on.
  if (l > mc.singularities_allowed) {
    fio::write_line(kReport, counts);
    fio::write(kReport, "(A,A,I0,A)", std::string(9, ' '), "Specify !NSD ", l,
               " on .grr line to allow Ostrel to proeed using Singular GRM ");
    return false;
  }
  // The order returned by q7vsmisg can exceed the number of genotypes, so the record has to carry
  // it in place of n.
  ws.ix(5 * static_cast<int64_t>(mc.relationship_number) + 1) = r.order;
  return true;
}

}  // namespace

// Drops the folder and the last extension: job base "run1" and marker file "data/chip.v2.grr" give
// "run1_chip.v2.giv" for save code 1.
std::string grm_inverse_name(const std::string& job_base, const std::string& marker_file, int32_t save_code) {
  const std::string stem = std::filesystem::path(marker_file).stem().string();
  return job_base + "_" + stem + (save_code == 1 ? ".giv" : ".dgiv");
}

int32_t gblupgiv(Workspace& ws, markercommon_t& mc, const GblupgivArgs& a) {
  q7vtme(kStats, " In FBAGIV");
  const MarkerLayout l = mc.layout();
  const int64_t n = l.genotypes, m = l.markers;
  mc.singular_rows = 0;
  // The room the reader reserved: four packed triangles of order
  // n + "!NSD" behind the slot.
  const int64_t d = n + mc.singularities_allowed;
  std::span<double> g(&ws.x(mc.matrix_slot + 1), static_cast<std::size_t>(2 * d * (d + 1)));
  std::span<const int32_t> store(&ws.ix(mc.marker_area), static_cast<std::size_t>(l.store_words()));
  std::span<const double> weights(&ws.x(mc.weights_start), static_cast<std::size_t>(m));
  std::span<const double> centres(&ws.x(mc.centres_start), static_cast<std::size_t>(m));
  if (stats_open()) fio::write(kStats, "(A,2G16.8)", "Form SSP", weights[0], weights[static_cast<std::size_t>(m - 1)]);
  form_grm(l, store, weights, centres, mc.ridge, g);
  if (a.iteration < 2) code_table(mc, store);
  summary_line(g, n, n, " GRR GRM 1st Lst Mean AveC");
  q7vtme(kStats, " Call SMISG");
  // With n = 1000 the right side is 4,004,000 words, so lenx must be at least 10,010,000 for the
  // job to go on.
  if (2 * a.lenx / 5 < 4 * n * (n + 1)) {
    q7verror("Increase workspace for GRR based GRM", 3);
    return 1;
  }
  small_matrix(g, n);
  // The labels have room for n rows and as many added ones; the first n are numbered 1 to n and
  // the rest start at 0.
  std::vector<int32_t> labels(static_cast<std::size_t>(2 * n), 0);
  for (int64_t i = 1; i <= n; ++i) labels[static_cast<std::size_t>(i - 1)] = static_cast<int32_t>(i);
  const SmisgResult r = q7vsmisg(g, static_cast<int32_t>(n), labels, 1e-7, kReport);
  // The slot is filled before the singularity test, so it holds the log-determinant even when the
  // job then stops.
  ws.x(mc.matrix_slot) = r.logdet;
  mc.singular_rows = r.singular;
  small_matrix(g, n);
  if (!singular_rows(mc, ws, r)) return 1;
  if (r.singular > 0) fio::write(kReport, "(A,I0,A)", " Notice: ", r.singular, " singularities in GRR based GRM!");
  summary_line(g, n, n - r.singular, " GRR GIV 1st Lst Mean AveC");
  // Passes r.order rather than n, so that rows added for singularities reach the file too.
  if (mc.save_code > 0) save(mc, a, g, r.order);
  q7vtme(kStats, " Done SMIGE");
  return 0;
}

}  // namespace ostrel
