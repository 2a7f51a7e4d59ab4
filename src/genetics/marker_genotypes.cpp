// The genotype rows of a marker file: the identity, the fields it skips
// and the M values of each row, which may go on over further lines.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "genetics/marker_read.h"
#include "shared/fio/channel_numbers.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

constexpr int kReport = 7;

}  // namespace

std::vector<std::string> marker_fields(const std::string& line, char separator) {
  std::vector<std::string> out;
  if (separator == ',') {
    // Trailing blanks go first, and a blank line gives end = 0 and so no fields. A comma at the
    // end still delimits an empty field: "a," gives "a" and "".
    const std::size_t end = line.find_last_not_of(" \t\r") + 1;
    std::size_t k = 0;
    while (end > 0) {
      const std::size_t c = std::min(line.find(',', k), end);
      std::string f = line.substr(k, c - k);
      const auto b = f.find_first_not_of(" \t\r");
      out.push_back(b == std::string::npos ? "" : f.substr(b, f.find_last_not_of(" \t\r") - b + 1));
      if (c == end) break;
      k = c + 1;
    }
    return out;
  }
  // Blanks and tabs are treated alike here, so two tabs in a row make one gap and not an empty
  // field, unlike two commas.
  for (std::size_t k = line.find_first_not_of(" \t\r"); k != std::string::npos;) {
    const std::size_t e = std::min(line.find_first_of(" \t\r", k), line.size());
    out.push_back(line.substr(k, e - k));
    k = line.find_first_not_of(" \t\r", e);
  }
  return out;
}

namespace {

// The values of a digit-string row: one character per marker.
std::vector<std::string> characters_of(const std::vector<std::string>& fields, std::size_t from) {
  // Field borders vanish: the fields "012" and "21" give five values, so a digit string may be
  // broken up by separators.
  std::vector<std::string> out;
  for (std::size_t k = from; k < fields.size(); ++k)
    for (char c : fields[k]) out.emplace_back(1, c);
  return out;
}

// An optional sign followed by digits alone; a lone sign or an empty text is not numeric.
bool numeric_identity(const std::string& s) {
  if (s.empty()) return false;
  const std::size_t k = s[0] == '-' || s[0] == '+' ? 1 : 0;
  return k < s.size() && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(k), s.end(),
                                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

int32_t MarkerFile::rows() {
  std::string line;
  int64_t i = 0;
  bool file_ended = false;
  while (i < q_.genotype_limit && !file_ended) {
    if (fio::read_line(a_.channel, line) != fio::kIoOk) break;
    // Blank lines are passed over without counting, so i stays the number of the genotype and not
    // of the line.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    ++i;
    // The first row settles the separator for the whole file, with a comma taking precedence over
    // a tab and a tab over blanks.
    if (i == 1)
      separator_ = line.find(',') != std::string::npos ? ',' : line.find('\t') != std::string::npos ? '\t' : ' ';
    std::vector<std::string> fields = marker_fields(line, separator_);
    std::size_t f = static_cast<std::size_t>(q_.skip_before);
    // The row number is the code for a file without identities and for text identities; a numeric
    // identity replaces it below.
    int32_t code = static_cast<int32_t>(std::min<int64_t>(i, INT32_MAX));
    if (mc_.identity_kind != -1) {
      const std::string id = f < fields.size() ? fields[f] : "";
      ++f;
      // Row 1 alone decides between numbers and texts. Once it has passed as numeric, later
      // identities go through strtol, which gives 0 for a text without leading digits.
      if (i == 1 && mc_.identity_kind == 0 && !numeric_identity(id)) mc_.identity_kind = 1;
      if (mc_.identity_kind == 1) {
        mc_.identities.push_back(id.substr(0, 16));
        if (q_.identity_factor.column > 0 && !enter_marker_identity(*a_.labels, q_.identity_factor, id, i)) return 1;
      } else code = static_cast<int32_t>(std::strtol(id.c_str(), nullptr, 10));
    }
    identity_codes_.push_back(code);
    f += static_cast<std::size_t>(q_.skip_after);
    if (i == 1) {
      // Rejoins the marker fields with one separator between them to find where they begin,
      // counted from the end of the line. For "A1,0,2" with f = 1 the rest "0,2" has 3 characters,
      // so the offset is 6 - 3 = 3.
      std::string rest;
      for (std::size_t k = f; k < fields.size(); ++k) rest += (k > f ? std::string(1, separator_) : "") + fields[k];
      const std::size_t at = line.size() - std::min(line.size(), rest.size());
      first_row_setup(line, at);
    }
    if (i % 100 == 0 && fio::is_open(channel::kResidualStats))
      fio::write(channel::kResidualStats, "(I8,1X,I0,1X,A)", i, code, line.substr(0, 60));
    // Taking the smaller of f and the field count keeps the start within the vector when a row is
    // shorter than its skipped fields; the values are then empty and the loop below looks to the
    // next line.
    std::vector<std::string> values =
        digit_rows_ ? characters_of(fields, f)
                    : std::vector<std::string>(fields.begin() + static_cast<std::ptrdiff_t>(std::min(f, fields.size())),
                                               fields.end());
    std::vector<double> row;
    std::size_t next = 0;
    while (static_cast<int32_t>(row.size()) < mc_.marker_count) {
      if (next < values.size()) {
        row.push_back(value_of(values[next++]));
        continue;
      }
      // When M is not known beforehand, the end of the first row's line fixes it, and later rows
      // must supply that many values, reading on over further lines if need be.
      if (i == 1 && !count_fixed_) {
        mc_.marker_count = static_cast<int32_t>(row.size());
        break;
      }
      if (fio::read_line(a_.channel, line) != fio::kIoOk) {
        fio::write(kReport, "(I12,A)", static_cast<int64_t>(row.size()), " Marker values found");
        file_ended = true;
        break;
      }
      if (i <= 10)
        fio::write(kReport, "(A,I0,A)", " Notice: Maybe there are only ", static_cast<int64_t>(row.size()),
                   " regressors!");
      // A continuation line carries no identity or skipped fields, so its values count from the
      // first field.
      const std::vector<std::string> more = marker_fields(line, separator_);
      values = digit_rows_ ? characters_of(more, 0) : more;
      next = 0;
    }
    // A row cut short by the end of the file is not stored; its number and code are taken back so
    // that both count complete rows.
    if (file_ended) {
      --i;
      identity_codes_.pop_back();
      break;
    }
    count_fixed_ = true;
    // Surplus values on the last line read for a row are ignored, and the first ten such rows are
    // reported.
    if (next < values.size() && ++extra_rows_ <= 10)
      fio::write(kReport, "(A6,3I5)", "Check", i, static_cast<int32_t>(next), static_cast<int32_t>(values.size()));
    mc_.genotypes = i;
    for (int64_t j = 1; j <= mc_.marker_count; ++j)
      if (!store_value(i, j, row[static_cast<std::size_t>(j - 1)])) {
        fio::write(
            kReport, "(A,I0,A)", "Increase workspace to at least ",
            static_cast<int64_t>(2.0 * static_cast<double>(q_.genotype_limit) / 125000.0 * mc_.marker_count + 0.5),
            " Mbyte");
        return 1;
      }
  }
  mc_.genotypes = i;
  // The identity codes follow the store.
  const int64_t at = mc_.marker_area + mc_.genotypes * mc_.layout().row_words();
  // Workspace words hold two integers, so word p covers integers 2p - 1 and 2p. With position 1
  // and 10 free words the last usable integer is 20: six codes from 15 fit, seven do not.
  if (at + i - 1 > 2 * (a_.position + a_.free_words - 1)) return 1;
  mc_.identity_codes_start = at;
  for (int64_t k = 0; k < i; ++k) ws_.ix(at + k) = identity_codes_[static_cast<std::size_t>(k)];
  if (i == 0 || mc_.marker_count == 0) {
    fio::write_line(kReport, " Failed to open GRR file " + a_.name);
    return 1;
  }
  return 0;
}

}  // namespace ostrel
