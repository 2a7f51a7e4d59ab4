// The marker file: its label line and its genotype rows, coded and packed
// into the store.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "genetics/marker_read.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

// Opens a marker file, settles how many markers it holds and what they are called, and packs coded
// genotype values into the integer workspace. Reading skips the leading lines, takes labels and
// count from a label line or the settings, runs through the rows and ends with a summary. The
// marker state carries the count, labels, value range and store position between the steps, so
// position and count are set before the first row is read. Packing a value also keeps the missing
// count and the extremes seen.
constexpr int kReport = 7;

// A comma anywhere in the line wins over a tab, and a tab over blanks, so "A B,C" yields the
// comma.
char separator_of(const std::string& line) {
  if (line.find(',') != std::string::npos) return ',';
  if (line.find('\t') != std::string::npos) return '\t';
  return ' ';
}

// An empty string is not a number here, and a sign or decimal point makes a label text. The cast
// is needed because isdigit is undefined for negative char values.
bool all_digits(const std::string& s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

double MarkerFile::value_of(const std::string& field) const {
  // Shortcut for the plain codes 0, 1 and 2, which avoids strtod for them.
  if (field.size() == 1 && field[0] >= '0' && field[0] <= '2') return field[0] - '0';
  if (field.empty() || field == "*" || field == "." || field == "NA" || field == "na") return kMissing;
  char* end = nullptr;
  const double v = std::strtod(field.c_str(), &end);
  // The whole field must be a finite number: "1.5x", "inf" and "nan" all come out as missing.
  if (end == field.c_str() || *end != '\0' || !std::isfinite(v)) return kMissing;
  return v;
}

// Step 1: the label line.  Its first field stands over the identity (or,
// without an identity field, is already a label); the fields that the rows
// skip are passed over too.
bool MarkerFile::label_line() {
  std::string line;
  if (fio::read_line(a_.channel, line) != fio::kIoOk) {
    fio::write_line(kReport, " Failed to open GRR file " + a_.name);
    return false;
  }
  const char sep = separator_of(line);
  // Without a separator there is nothing to split, so the file is refused, not taken as having one
  // label.
  if (line.find_first_of(", \t") == std::string::npos) {
    fio::write_line(kReport, " Failed to parse GRR Label Line: " + line.substr(0, 50));
    fio::write_line(kReport, " Failed to open GRR file " + a_.name);
    return false;
  }
  std::vector<std::string> fields = marker_fields(line, sep);
  // With an identity field, skip_before 2 and skip_after 1, four fields are passed over; with
  // identity_kind -1 only three.
  const int64_t pass = std::max<int64_t>(0, 1 + q_.skip_before + q_.skip_after - (mc_.identity_kind == -1 ? 1 : 0));
  fields.erase(fields.begin(), fields.begin() + std::min<int64_t>(pass, static_cast<int64_t>(fields.size())));
  // Empty fields go only after the skipping, so that they still count as skipped positions. They
  // must go before the digit test, where an empty field would turn the labels into text.
  std::erase_if(fields, [](const std::string& f) { return f.empty(); });
  // A single label that is not all digits makes the whole line text labels.
  const bool texts = std::any_of(fields.begin(), fields.end(), [](const std::string& f) { return !all_digits(f); });
  mc_.labels.clear();
  if (texts) {
    mc_.label_words = 4;
    for (const std::string& f : fields) mc_.labels.push_back(f.substr(0, 16));
    fio::write(kReport, "(I0,A)", static_cast<int64_t>(mc_.labels.size()), " Marker labels found");
    if (mc_.labels.size() >= 2)
      fio::write_line(kReport, "Marker labels " + mc_.labels.front() + " ... " + mc_.labels.back());
  } else {
    mc_.label_words = 1;
    // Numeric labels are rewritten from their value, so "007" becomes "7"; a label of 0 ends the
    // list there.
    for (const std::string& f : fields) {
      const long v = std::strtol(f.c_str(), nullptr, 10);
      if (v < 1) break;
      mc_.labels.push_back(std::to_string(v));
    }
    if (!mc_.labels.empty())
      fio::write_line(
          kReport, fio::format("(I0,A)", static_cast<int64_t>(mc_.labels.size()), " Marker/Regressor labels found: ") +
                       mc_.labels.front() + " ... " + mc_.labels.back());
  }
  fio::write_line(kReport, "GRR Header line begins: " + line.substr(0, 40));
  const auto found = static_cast<int32_t>(mc_.labels.size());
  // The smaller count wins: 500 given and 480 found uses 480, 300 given and 480 found keeps the
  // first 300 labels. A given count of 0 leaves the found count in force.
  if (found != q_.given_count) {
    fio::write(kReport, "(A,I0,A)", " Notice: The header line indicates there are ", found, " regressors in the file.");
    if (q_.given_count > 0) {
      if (q_.given_count >= found) {
        fio::write(kReport, "(A,I0,A)", " Notice: Using the ", found, " regressors that appear to be in the file.");
      } else {
        fio::write(kReport, "(A,I0,A)", " Notice: Using the first ", q_.given_count,
                   " of the regressors that appear to be in the file.");
        mc_.labels.resize(static_cast<std::size_t>(q_.given_count));
      }
    }
  }
  mc_.marker_count = static_cast<int32_t>(mc_.labels.size());
  count_fixed_ = true;
  return mc_.marker_count > 0;
}

// First row: the separator, text identities, the -1/0/1 coding and the
// digit-string rows.
bool MarkerFile::first_row_setup(const std::string& line, std::size_t values_at) {
  // The min keeps substr from throwing when the line ends before the values begin.
  const std::string rest = line.substr(std::min(values_at, line.size()));
  if (rest.find("-1") != std::string::npos) {
    // The coding moves to -1..1 only while the range is still 0..2, so any other range stays as
    // set.
    if (mc_.range_low == 0.0 && mc_.range_high == 2.0) mc_.range_low = -1.0, mc_.range_high = 1.0;
  } else {
    const std::string next = rest.substr(0, 10);
    // Ten characters without a separator mean one digit per marker: "0120110201" sets digit rows,
    // "0 1 2 0 1" does not.
    digit_rows_ = next.find_first_of(" ,\t") == std::string::npos;
  }
  const auto first = rest.find_first_not_of(" ,\t");
  fio::write_line(kReport,
                  " Notice: SNP data line begins: " +
                      line.substr(0, std::min(line.size(), values_at + (first == std::string::npos ? 0 : first) + 30)));
  return true;
}

// Called before the missing count is raised, so it falls silent once ten values are missing. The
// first code reported is remembered and not reported again.
void MarkerFile::missing_notice(double v) {
  if (missing_ >= 10) return;
  // The missing mark, and values too large for an int32 cast, become 0, which prints nothing.
  // Other values are cut to whole numbers for the message.
  const int32_t iv = v == kMissing || !(std::fabs(v) < 2e9) ? 0 : static_cast<int32_t>(v);
  if (iv != missing_recorded_ && iv != 0) {
    fio::write(kReport, "(A,I0,A)", " Notice: Markers coded ", iv, " treated as missing.");
    fio::write_line(kReport, std::string(10, ' ') + "Use !RANGE min max  if this value is to be included.");
    if (missing_recorded_ == 0) missing_recorded_ = iv;
  }
}

// Codes and packs value v of marker j for genotype i; false when the row
// would pass the room of the store.
bool MarkerFile::store_value(int64_t i, int64_t j, double v) {
  const MarkerLayout l = mc_.layout();
  const int64_t words = i * l.row_words();
  // Positions count doubles, each two integer words wide. With position 101 and 50 free words the
  // store starts at word 201 and may reach word 300, so rows needing more than 100 words are
  // refused before anything is written.
  if (mc_.marker_area + words - 1 > 2 * (a_.position + a_.free_words - 1)) return false;
  std::span<int32_t> store(&ws_.ix(mc_.marker_area), static_cast<std::size_t>(words));
  if (l.bits == 32) {
    if (v == kMissing) ++missing_;
    // The missing mark is stored like a value but kept out of the extremes, which it would
    // otherwise distort.
    if (v != kMissing) {
      low_value_ = std::min(low_value_, v);
      high_value_ = std::max(high_value_, v);
    }
    put_marker(l, store, i, j, v);
    return true;
  }
  const int32_t c = marker_code(l, v);
  // A code at or above the bound means missing. It is still packed below, and marker_statistics
  // later replaces it.
  if (c >= l.bound()) {
    missing_notice(v);
    ++missing_;
  } else {
    low_code_ = std::min(low_code_, static_cast<uint32_t>(c));
    high_code_ = std::max(high_code_, static_cast<uint32_t>(c));
  }
  put_marker_code(l, store, i, j, static_cast<uint32_t>(c));
  return true;
}

int32_t MarkerFile::read() {
  fio::OpenSpec spec;
  spec.name = a_.name;
  spec.status = fio::Status::Old;
  spec.action = fio::Action::Read;
  if (fio::open(a_.channel, spec) != fio::kIoOk) {
    fio::write_line(kReport, " Failed to open GRR file " + a_.name);
    return 1;
  }
  std::string skipped;
  // A file that ends within the skipped lines is not an error here; the reads that follow decide.
  for (int32_t k = 0; k < q_.skip_lines; ++k)
    if (fio::read_line(a_.channel, skipped) != fio::kIoOk) break;
  // First integer word of the double at the 1-based position: position 101 gives word 201.
  mc_.marker_area = 2 * (a_.position - 1) + 1;
  if (q_.header == 1) {
    if (!label_line()) {
      fio::close(a_.channel);
      return 1;
    }
  } else {
    if (q_.given_count <= 0) {
      fio::write_line(kReport, " Notice: Please indicate the expected number of regressors             (markers).");
      // A provisional count: count_fixed_ is not set here, unlike when the label line or the
      // settings supply the count.
      mc_.marker_count = 1000;
    } else {
      mc_.marker_count = q_.given_count;
      count_fixed_ = true;
    }
  }
  const int32_t status = rows();
  fio::close(a_.channel);
  if (status != 0) return status;
  // Numeric labels that do not match the final marker count are replaced by 1, 2, ... up to that
  // count; text labels are left as they are.
  if (mc_.label_words == 1 && static_cast<int32_t>(mc_.labels.size()) != mc_.marker_count) {
    mc_.labels.clear();
    for (int32_t j = 1; j <= mc_.marker_count; ++j) mc_.labels.push_back(std::to_string(j));
  }
  summary();
  return 0;
}

void MarkerFile::summary() const {
  const MarkerLayout l = mc_.layout();
  if (extra_rows_ > 0) fio::write(kReport, "(A,I0,A)", " Notice: ", extra_rows_, " records had extra fields.");
  if (l.bits == 32)
    fio::write(kReport, "(A,I0,A,I0,A,A)", " Data for ", mc_.genotypes, " genotypes and ", mc_.marker_count,
               " regressors read from ", a_.name);
  else
    fio::write(kReport, "(A,I0,A,I0,A,A)", " Marker data [0/1/2] for ", mc_.genotypes, " genotypes and ",
               mc_.marker_count, " markers read from ", a_.name);
}

}  // namespace ostrel
