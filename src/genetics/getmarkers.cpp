// Marker files: the marker line, its qualifiers, the room of the store and
// the registration of the matrix.  The file itself is read in
// marker_rows.cpp, its statistics formed in marker_stats.cpp.
#include "genetics/getmarkers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <vector>

#include "genetics/marker_read.h"
#include "language/option.h"
#include "shared/fio/channels.h"
#include "shared/fio/freeread.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "shared/opentxtcsv.h"

namespace ostrel {

namespace {

constexpr int kReport = 7;

// "!RAN" low high: the two numbers after the qualifier, blanked with it.
void read_range(FixedText<kJobLineLength>& line, markercommon_t& mc) {
  const std::string text(line.view());
  const auto k = text.find("!RAN");
  if (k == std::string::npos) return;
  auto end = text.find('!', k + 1);
  if (end == std::string::npos) end = text.size();
  std::vector<double> v;
  const std::string args = text.substr(k + 4, end - k - 4);
  const auto first = args.find_first_of(" ,");  // pass over the rest of the word ("!RANGE")
  if (first != std::string::npos && fio::read_numbers(args.substr(first), v, 2) && v[0] != kMissing &&
      v[1] != kMissing) {
    mc.range_low = v[0];
    mc.range_high = v[1];
  }
  for (std::size_t i = k; i < end; ++i) line.at(static_cast<int64_t>(i) + 1) = ' ';
}

// The qualifiers of the marker line, in the order they are documented;
// each is blanked from the line as it is read.
MarkerLine read_qualifiers(JobReader& reader, FixedText<kJobLineLength>& line, markercommon_t& mc) {
  MarkerLine q;
  const std::string text(line.view());
  // "!CS" directly after the file name skips the fields before the
  // identity; anywhere else those between the identity and the markers.
  const auto name_end = text.find(' ');
  const auto cs = text.find("!CS");
  const bool cs_first =
      cs != std::string::npos && name_end != std::string::npos && text.find_first_not_of(' ', name_end) == cs;
  if (text.find("!HE") != std::string::npos) q.header = option(reader, "!HE!he", 3, 1);
  if (option(reader, "!NOH!NON", 4, 1) != 0) q.header = 0;
  if (option(reader, "!NOK!NOI", 4, 1) != 0) mc.identity_kind = -1;
  const int32_t alpha_ids = option(reader, "!A!a", 2, 1);
  if (alpha_ids != 0 && mc.identity_kind == 0) mc.identity_kind = 1;
  // A count after "!A" (more than the bare switch value 1) is the number
  // of genotypes to read.
  if (alpha_ids > 1) q.genotype_limit = alpha_ids;
  const int32_t skip = option(reader, "!CS!cs", 3, 1);
  (cs_first ? q.skip_before : q.skip_after) = std::max(skip, 0);
  if (const int32_t id = option(reader, "!ID!id", 3, 1000); id > 0) q.genotype_limit = id;
  read_range(line, mc);
  mc.matrix_scale = dpoptn(reader, "!GSC!gsc", 4, 0.0);
  q.precision = option(reader, "!SMO!PRE", 4, 8);
  const bool nsd_given = text.find("!NSD") != std::string::npos || text.find("!PSD") != std::string::npos;
  mc.singularities_allowed = std::max(option(reader, "!NSD!PSD", 4, 1), 0);
  if (const int32_t pev = option(reader, "!PEV!PEV", 4, 1); pev != 0) mc.pev_switch = pev;
  if (option(reader, "!NOP!NOP", 4, 1) != 0) mc.pev_switch = -1;
  mc.save_code = option(reader, "!SA!sa", 3, 1);
  mc.method = option(reader, "!FBA!MET", 4, 4);
  mc.zero_percentage = option(reader, "!FBB!fbb", 4, 50);
  mc.ridge = option(reader, "!PE!pe", 3, 1);
  mc.weight_formula = option(reader, "!RT!MS", 3, 2);
  const bool df = std::string(line.view()).find("!DF") != std::string::npos;
  const int32_t df_value = df ? option(reader, "!DF!df", 3, 2) : 0;
  mc.centring_code = option(reader, "!CEN!cen", 4, -999);
  if (mc.centring_code == -999 && !nsd_given) mc.singularities_allowed = 1;
  option(reader, "!OFF!off", 4, 1);
  q.skip_lines = std::max(option(reader, "!SKI!ski", 4, 1), 0);
  if (mc.zero_percentage >= 1) {
    if (mc.method == 0) mc.method = 4;
    if (mc.zero_percentage > 80) mc.zero_percentage = 50;
  }
  if (mc.method >= 1 && mc.method < 4) mc.method = 3;
  mc.degrees_t = df ? std::min(mc.method - 1, df_value) : 2;
  return q;
}

// The room of the store: n rows of W words and the identity codes, in
// real words from p on.
int64_t store_real_words(const MarkerLayout& l) { return (l.store_words() + l.genotypes + 1) / 2 + 1; }

// Registration: the slot and four packed triangles of order n + "!NSD"
// behind the per-marker arrays.
bool reserve_matrix(markercommon_t& mc, GetmarkersArgs& a, int64_t arrays_start, int64_t limit) {
  const int64_t n = mc.genotypes;
  const int64_t d = n + mc.singularities_allowed;
  const int64_t slot = arrays_start + 5 * static_cast<int64_t>(mc.marker_count);
  const int64_t next = slot + 1 + 2 * d * (d + 1);
  if (next > limit || slot + 1 > std::numeric_limits<int32_t>::max() || d > std::numeric_limits<int32_t>::max() / 2)
    return false;
  mc.matrix_slot = slot;
  a.record = {static_cast<int32_t>(n), 9, static_cast<int32_t>(slot + 1), static_cast<int32_t>(slot), 0};
  a.position = next;
  return true;
}

void room_message(int64_t n, int64_t m) {
  fio::write(kReport, "(A,I0,A)", "Increase workspace to at least ",
             static_cast<int64_t>(std::llround(2.0 * static_cast<double>(n) / 125000.0 * static_cast<double>(m))),
             " Mbyte");
}

// A data field named as the identity heading: with text labels the
// identities become texts entered as its class names, and as many rows are
// read as it has classes; with integer codes the identities stay integers,
// and the report says how to have the names taken from the file.
void identity_factor(const GetmarkersState& s, MarkerLine& q, const GetmarkersArgs& a) {
  markercommon_t& mc = s.markers;
  if (mc.identity_kind != 0 && mc.identity_kind != 1) return;
  const MarkerIdentityFactor f = marker_identity_factor(s.facode, s.reord, mc.identity_heading);
  if (f.column == 0) return;
  const std::string quoted = "\"" + f.name + "\"";
  if (!f.text_labels) {
    if (mc.identity_kind == 0) {
      fio::write_line(kReport, " Declare factor " + quoted + " !A with an appropriate size");
      fio::write_line(kReport, " and Ostrel will impute class names from the .grr file.");
    }
    return;
  }
  if (a.labels == nullptr) return;
  mc.identity_kind = 1;
  q.genotype_limit = std::max(q.genotype_limit, f.size);
  q.identity_factor = f;
  fio::write_line(kReport, " Class names for factor " + quoted + " are initialized from the .grr file.");
  // Genotype i of the file is class i, the row of the relationship matrix
  // formed from the file: sorting the classes would set each record
  // against another genotype's row, so the file's order stands.
  auto& block = s.reord.label_block[static_cast<std::size_t>(f.label_entry)];
  if (f.label_entry > 0 && block.level_map_offset >= 0) {
    block.level_map_offset = -1;
    fio::write_line(kReport, " Warning: !SORT is ignored for factor " + quoted +
                                 ": its classes keep the order of the genotypes in the .grr file.");
  }
}

}  // namespace

MarkerLineWords marker_line_words(std::string_view rest) {
  MarkerLineWords w;
  std::size_t k = rest.find_first_not_of(' ');
  if (k == std::string_view::npos) return w;
  if (rest[k] != '!' && !std::isalpha(static_cast<unsigned char>(rest[k]))) {
    w.error = true;
    w.error_at = k;
    return w;
  }
  int headings = 0;
  while (k != std::string_view::npos && rest[k] != '!') {
    const std::size_t e = std::min(rest.find(' ', k), rest.size());
    const std::string_view word = rest.substr(k, e - k);
    if (std::isalpha(static_cast<unsigned char>(word[0]))) {
      (headings++ == 0 ? w.identity_heading : w.marker_heading) = std::string(word.substr(0, 16));
    } else {
      std::vector<double> v;
      if (fio::read_numbers(word, v, 1) && v[0] != kMissing && v[0] >= 1 && v[0] < 1e9)
        w.count = static_cast<int32_t>(v[0]);
    }
    k = rest.find_first_not_of(' ', e);
  }
  return w;
}

std::string marker_effects_name(const std::string& job_base) { return txtcsv_name(job_base, "mef", 0); }

int32_t marker_mean_class(double m) {
  const auto c = static_cast<int32_t>(1.0 + 100.0 * m);
  return std::clamp(c, 1, 200);
}

int32_t getmarkers(Workspace& ws, GetmarkersState& s, GetmarkersArgs& a) {
  markercommon_t& mc = s.markers;
  const int32_t line_count = mc.marker_count;  // "!MA", read by the driver
  const std::string line(s.alpha.jobline.trimmed());
  fio::write_line(kReport, " Parsing: " + line);
  mc.file_name = line.substr(0, line.find(' '));
  MarkerLine q = read_qualifiers(s.reader, s.alpha.jobline, mc);
  mc.bits = marker_bits(q.precision);
  // The words after the file name (".mkr" files carry none).
  const std::string rest(s.alpha.jobline.view());
  const auto name_end = rest.find(' ');
  if (name_end != std::string::npos && (line + " ").find(".mkr ") == std::string::npos &&
      (line + " ").find(".MKR ") == std::string::npos) {
    const MarkerLineWords w = marker_line_words(std::string_view(rest).substr(name_end));
    if (w.error) {
      const std::string tail(std::string_view(rest).substr(name_end));
      fio::write_line(kReport, " Error at ?? in " + rest.substr(0, name_end) + tail.substr(0, w.error_at) + "??" +
                                   tail.substr(w.error_at, tail.find_last_not_of(' ') + 1 - w.error_at));
      return 1;
    }
    if (!w.identity_heading.empty()) mc.identity_heading = w.identity_heading;
    if (!w.marker_heading.empty()) mc.marker_heading = w.marker_heading;
    if (w.count > 0) q.given_count = w.count;
  }
  if (line_count > 0) q.given_count = line_count;
  if (q.genotype_limit <= 0) q.genotype_limit = 1000;
  identity_factor(s, q, a);

  // Room for the store of the genotype limit and at least the markers
  // named on the line.
  MarkerLayout l = mc.layout();
  l.genotypes = q.genotype_limit;
  l.markers = q.given_count > 0 ? q.given_count : 1000;
  if (store_real_words(l) + 5 * l.markers > a.free_words) {
    room_message(l.genotypes, l.markers);
    return 1;
  }
  MarkerFile f{a, ws, mc, q};
  if (f.read() != 0) return 1;

  // The per-marker arrays behind the store and the identity codes.
  const int64_t limit = a.position + a.free_words - 1;
  const int64_t arrays_start = a.position + store_real_words(mc.layout());
  const int64_t m = mc.marker_count;
  if (arrays_start + 5 * m - 1 > limit) {
    room_message(mc.genotypes, m);
    return 1;
  }
  mc.weights_start = arrays_start;
  mc.centres_start = arrays_start + m;
  mc.variance_start = arrays_start + 2 * m;
  mc.effects_start = arrays_start + 3 * m;
  mc.errors_start = arrays_start + 4 * m;
  for (int64_t k = 0; k < 5 * m; ++k) ws.x(arrays_start + k) = 0.0;
  if (marker_statistics(ws, mc, f.missing()) != 0) return 1;
  marker_weights(ws, mc, a.job_base);
  if (!reserve_matrix(mc, a, arrays_start, limit)) {
    room_message(mc.genotypes, m);
    return 1;
  }
  mc.status = 0;
  return 0;
}

}  // namespace ostrel
