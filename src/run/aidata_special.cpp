// The set-up of the special structures once the structure table is
// complete: the nesting lists of structures nested in a data field, the
// points of distance structures (by position, from a value line, from a
// fac or dev column's stored values, or from the records' coordinate
// fields) and the work room of OWN structures.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/record_store.h"
#include "run/record_fetch.h"
#include "diagnostics/resplots.h"
#include "diagnostics/variogram.h"
#include "language/valuelist.h"
#include "run/aidata_complete.h"
#include "run/job_lines.h"
#include "run/run_states.h"
#include "run/run_state.h"
#include "shared/column_kinds.h"
#include "shared/column_view.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "varstruct/aidpow.h"
#include "varstruct/nestr.h"
#include "varstruct/residual_terms.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The last real word the special areas may use: the data records kept in
// the workspace lie above it.
int64_t last_usable_word(RunState& run, Workspace& ws) {
  const int64_t top =
      run.workin.scratch_channel > 0
          ? run.reord.record_base
          : run.reord.record_base - run.workin.data_record_count * static_cast<int64_t>(run.reord.record_length);
  return std::min(top, ws.lenx()) - 1;
}

bool room_for(RunState& run, Workspace& ws, int64_t last_word) {
  if (last_word <= last_usable_word(run, ws)) return true;
  run.workin.job_status = 6;
  return false;
}

// The data records of the section whose first structure is r: the records
// before it and its count; all records when there is one section or none
// starts with r.
void section_records(RunState& run, const StructureAreas& a, int32_t r, int64_t& before, int64_t& count) {
  before = 0;
  count = run.workin.data_record_count;
  if (run.workin.section_count <= 1) return;
  int64_t taken = 0;
  for (int32_t s = 1; s <= run.workin.section_count; ++s) {
    const SectionRecord sec(a.sections, s);
    if (sec.first_structure() == r) {
      before = taken;
      count = sec.units();
      return;
    }
    taken += sec.units();
  }
}

}  // namespace

RunEnd nesting_block(RunState& run, Workspace& ws, const RecordStore* records, int32_t k, StructureRecord rec) {
  // nestr works on a table of one entry: the block's words are copied in
  // and its placed positions copied back.
  std::vector<int32_t> words(SpecialMatrixEntry::kLength + 1, 0);
  for (int w = 1; w <= SpecialMatrixEntry::kLength; ++w) words[at(w)] = special_block(ws, k, w);
  if (records == nullptr) return RunEnd::kFailure;
  std::vector<double> buffer = records->buffer();
  int64_t next = ws.map().next_free();
  NestrArgs args{rec,
                 SpecialMatrixTable(words, 1),
                 1,
                 next,
                 last_usable_word(run, ws),
                 run.workin.data_record_count,
                 ws,
                 *records,
                 buffer};
  if (const NestrResult placed = nestr(args); placed.status.failed()) {
    if (placed.code == kNestrNoRoom) run.workin.job_status = 6;
    return fail_with(run, placed.status);
  }
  special_block(ws, k, special_word::kPoints) = words[at(special_word::kPoints)];
  special_block(ws, k, special_word::kHeader) = words[at(special_word::kHeader)];
  ws.map().move_to(next);
  // The structure finds its list through the block.
  rec.sub_structure_count() = -k;
  return RunEnd::kGoOn;
}

namespace {

// The points of a distance structure without a coordinate field: 1 .. d,
// or the values of the next job line when the header was numeric.
bool points_by_position(RunState& run, Workspace& ws, StructureAreas& a, StructureRecord rec, int64_t first_point) {
  JobReader reader = run_job_reader(run);
  const int32_t d = rec.dimension();
  if (!room_for(run, ws, first_point + d + 1)) return false;
  if (run.workin.variance_form == 1) {
    for (int32_t i = 1; i <= d; ++i) ws.x(first_point + i - 1) = i;
    rec.coordinate_position() = static_cast<int32_t>(first_point);
    return true;
  }
  if (!read_job_line(run, *a.job_channel)) return false;
  const int64_t room = std::min<int64_t>(50000, ws.lenx() - first_point + 1);
  if (room < d) return false;
  std::span<double> values(&ws.x(first_point), static_cast<std::size_t>(room));
  int32_t position = 0, count = 0;
  if (q7vpvc(reader, *a.job_channel, channel::kReport, position, values, static_cast<int32_t>(room), count, false) != 0)
    return false;
  if (count != d) {
    fio::write_line(run.workin.screen_channel,
                    fio::format("(' Expected ',I0,' distances but ',I0,' were read.')", d, count));
    return false;
  }
  return true;
}

// A fac or dev column whose third code word is q - 1: its stored values
// are the points; 0 when there is none.
int32_t stored_value_column(RunState& run, int32_t q) {
  for (int32_t c = 1; c <= run.facode.columns.count(); ++c) {
    const ColumnView col = table_column(run.facode, c);
    if (col.kind() == column_kind::kFactorOfVariate && col.left_size() == q - 1) return c;
  }
  return 0;
}

// The coordinate fields that a sort column q names: one field below 100,
// else two as 100 x first + second.  False when they are equal, outside
// the record, or fewer than the metric needs.
bool coordinate_fields(RunState& run, int32_t q, int32_t sub_kind, int32_t& first, int32_t& second) {
  first = q < 100 ? q : q / 100;
  second = q < 100 ? 0 : q % 100;
  if (first < 1 || first == second || first > run.reord.record_length || second > run.reord.record_length) return false;
  const int32_t fields = second > 0 ? 2 : 1;
  return !((sub_kind == 1 || sub_kind == 2) && fields < sub_kind);
}

struct PointRead {
  int32_t fields[2] = {0, 0};
  int32_t coordinates = 1;
  int64_t header = 0;       // integer position of the block's four-word header
  int64_t first_point = 0;  // real position of the first point
  bool nested = false;
};

// The records `before` + 1 .. `before` + `count` that give points (a
// record whose response is missing gives none when missing values are
// dropped), each handed to `take` with its point number n (1, 2, ...);
// returns the number of points, -1 when the record store or `take` fails.
template <typename Take>
int64_t for_each_point_record(RunState& run, const RecordStore* records, int64_t before, int64_t count, Take take) {
  if (records == nullptr) return -1;
  std::vector<double> buffer = records->buffer();
  const int32_t response = run.workin.trait_field_list.size() > 1 ? run.workin.trait_field_list[1] : 0;
  int64_t n = 0;
  for (int64_t i = before + 1; i <= before + count; ++i) {
    if (!fetch_run_record(run, *records, i, buffer)) return -1;
    if (run.workin.missing_value_handling == 0 && response > 0 && buffer[at(response - 1)] == kMissing) continue;
    if (!take(++n, buffer)) return -1;
  }
  return n;
}

// The runs of equal values of a nesting field over consecutive points:
// per point n the pair (its value, the first point of its run) at
// integer positions pairs + 2(n - 1) and pairs + 2n - 1.
struct NestingRuns {
  int64_t pairs = 0;
  int32_t field = 0;
  int32_t runs = 0;
  int32_t previous = 0;
  int32_t run_start = 1;

  void add(Workspace& ws, int64_t n, const std::vector<double>& record) {
    const int32_t v = static_cast<int32_t>(record[at(field - 1)]);
    if (n == 1 || v != previous) {
      run_start = static_cast<int32_t>(n);
      ++runs;
    }
    previous = v;
    ws.ix(pairs + 2 * (n - 1)) = v;
    ws.ix(pairs + 2 * n - 1) = run_start;
  }
};

// Reads the points of the section's records, with the nesting pairs when
// the structure is nested; returns the number of records read (-1 on a
// failure of the record store or of the room).
int64_t read_points(RunState& run, Workspace& ws, const RecordStore* records, int64_t before, int64_t count,
                    const PointRead& p, int32_t nesting_field) {
  NestingRuns runs{p.header + 4, nesting_field};
  const int64_t n =
      for_each_point_record(run, records, before, count, [&](int64_t n, const std::vector<double>& record) {
        if (!room_for(run, ws, p.first_point + n * p.coordinates)) return false;
        for (int32_t c = 0; c < p.coordinates; ++c)
          ws.x(p.first_point + (n - 1) * p.coordinates + c) = record[at(p.fields[c] - 1)];
        if (p.nested) runs.add(ws, n, record);
        return true;
      });
  ws.ix(p.header + 3) = p.nested ? runs.runs : 1;
  return n;
}

// The points of a distance structure read from its records' coordinate
// fields; repeated points are reduced to the distinct ones.
RunEnd points_from_records(RunState& run, Workspace& ws, StructureAreas& a, int32_t k, StructureRecord rec,
                           PointRead& p) {
  const int32_t r = special_block(ws, k, special_word::kCode) - kDistanceBlock;
  int64_t before = 0, count = 0;
  section_records(run, a, r, before, count);
  const int32_t nesting_field = ws.ix(p.header + 2);
  p.nested = nesting_field > 0 && nesting_field <= run.reord.record_length;
  if (p.nested) {
    // Room for one pair per record read, behind the header.
    ws.map().skip(std::max<int64_t>(rec.dimension(), count));
  }
  p.first_point = ws.map().next_free() + 2;
  special_block(ws, k, special_word::kPoints) = static_cast<int32_t>(p.first_point);
  rec.sub_structure_count() = -k;
  const int64_t n = read_points(run, ws, a.records, before, count, p, nesting_field);
  if (n < 0) return RunEnd::kFailure;
  const int32_t d = rec.dimension();
  if (n != d) {
    std::span<double> table(&ws.x(p.first_point) - 1, at(n * p.coordinates) + 1);
    std::vector<int32_t> repeats(at(d) + 1, 0);
    AidpowArgs args{
        table, p.coordinates, rec, static_cast<int32_t>(n), run.worklg.debug, repeats, run.workin.screen_channel};
    if (aidpow(args) != 0) {
      return RunEnd::failure(" POWER Model: Unique points disagree with size");
    }
  }
  ws.map().move_to(p.first_point + static_cast<int64_t>(d) * p.coordinates);
  const int32_t runs = ws.ix(p.header + 3);
  if (runs > 1) {
    special_block(ws, k, special_word::kRuns) = static_cast<int32_t>(2 * ws.map().next_free() - 1);
    ws.map().skip(runs);
  }
  return RunEnd::kGoOn;
}

}  // namespace

RunEnd distance_block(RunState& run, Workspace& ws, StructureAreas& a, int32_t k) {
  run.workch.error_text = "POWER model setup error";
  const int32_t r = special_block(ws, k, special_word::kCode) - kDistanceBlock;
  const StructureRecord rec = a.table.record(r);
  const int64_t nf = ws.map().next_free();
  PointRead p;
  p.header = 2 * nf - 1;
  if (!room_for(run, ws, nf + 2)) return RunEnd::kFailure;
  special_block(ws, k, special_word::kHeader) = static_cast<int32_t>(p.header);
  special_block(ws, k, special_word::kRuns) = static_cast<int32_t>(p.header);
  ws.ix(p.header) = rec.sub_kind();
  ws.ix(p.header + 1) = 1;
  ws.ix(p.header + 2) = rec.sub_structure_count();
  ws.ix(p.header + 3) = 0;
  int32_t q = rec.coordinate_field();
  if (q == 0) {
    if (rec.sub_structure_count() != 0) ws.map().skip(rec.dimension());
    p.first_point = ws.map().next_free() + 2;
    special_block(ws, k, special_word::kPoints) = static_cast<int32_t>(p.first_point);
    if (!points_by_position(run, ws, a, rec, p.first_point)) return RunEnd::kFailure;
    ws.map().skip(rec.dimension() + 2);
    return RunEnd::kGoOn;
  }
  if (const int32_t c = stored_value_column(run, q); c > 0) {
    const int32_t e = table_column(run.facode, c).design_entry();
    if (e >= 1 && e <= workin_t::kMaxDesignDeclarations) {
      special_block(ws, k, special_word::kPoints) =
          static_cast<int32_t>(1 + run.workin.design_declaration[at(e)].start);
      if (q - 1 >= 1000) ws.ix(p.header + 1) = 2;
      ws.map().skip(2);
      return RunEnd::kGoOn;
    }
    // A fac(x,y) that is no model term has no stored points: each record
    // gives its own point from the fields x and y (the first input field,
    // and the second coordinate's record position, which the set-up of a
    // model term moves into the thousands).
    const int32_t y = q - 1 >= 1000 ? (q - 1) / 1000 : table_column(run.facode, c).second_coordinate();
    q = 100 * ((q - 1) % 1000 + 1) + std::max(y, 0);
  }
  if (!coordinate_fields(run, q, rec.sub_kind(), p.fields[0], p.fields[1])) return RunEnd::kFailure;
  p.coordinates = p.fields[1] > 0 ? 2 : 1;
  ws.ix(p.header + 1) = p.coordinates;
  return points_from_records(run, ws, a, k, rec, p);
}

RunEnd distance_subsections(RunState& run, Workspace& ws, StructureAreas& a, int32_t r) {
  const StructureRecord rec = a.table.record(r);
  const int32_t field = rec.sub_structure_count();
  int32_t k = 1;
  while (k <= run.workin.special_structure_count && special_block(ws, k, special_word::kCode) != kDistanceBlock + r)
    ++k;
  if (k > run.workin.special_structure_count || field < 1 || field > run.reord.record_length)
    return RunEnd::failure(" !SUBSECTION field is not a field of the data");
  const int64_t old_header = special_block(ws, k, special_word::kHeader);
  const int32_t d = rec.dimension();
  const int64_t nf = ws.map().next_free();
  const int64_t header = 2 * nf - 1;
  run.workch.error_text = "POWER model setup error";
  if (old_header < 1 || !room_for(run, ws, nf + 2 + d)) return RunEnd::kFailure;
  // A new coordinate record: the old one's model code and coordinate count,
  // the nesting field (positive: the blocks are not scanned yet), the
  // number of runs, then the (value, first point of its run) pairs.
  int64_t before = 0, count = 0;
  section_records(run, a, r, before, count);
  NestingRuns runs{header + 4, field};
  const int64_t n =
      for_each_point_record(run, a.records, before, count, [&](int64_t n, const std::vector<double>& record) {
        if (n <= d) runs.add(ws, n, record);
        return true;
      });
  if (n < 0) return RunEnd::kFailure;
  if (n != d) {
    return RunEnd::failure(" !SUBSECTION needs one point per data record");
  }
  ws.ix(header) = ws.ix(old_header);
  ws.ix(header + 1) = ws.ix(old_header + 1);
  ws.ix(header + 2) = field;
  ws.ix(header + 3) = runs.runs;
  special_block(ws, k, special_word::kHeader) = static_cast<int32_t>(header);
  special_block(ws, k, special_word::kRuns) = static_cast<int32_t>(header);
  ws.map().move_to(nf + 2 + d);
  if (runs.runs > 1) {
    // The block table: two integers (points, packed offset) per run.
    if (!room_for(run, ws, ws.map().next_free() + runs.runs)) return RunEnd::kFailure;
    special_block(ws, k, special_word::kRuns) = static_cast<int32_t>(2 * ws.map().next_free() - 1);
    ws.map().skip(runs.runs);
  }
  rec.sub_structure_count() = -k;
  return RunEnd::kGoOn;
}

// Room for the OWN program's matrices: p + 1 packed triangles of order d.
RunEnd own_block(RunState& run, Workspace& ws, StructureAreas& a, int32_t k) {
  run.workch.error_text = "OWN model setup error";
  const StructureRecord rec = a.table.record(special_block(ws, k, special_word::kCode) - kOwnBlock);
  const int64_t nf = ws.map().next_free();
  const int64_t d = rec.dimension();
  const int64_t next = nf + 1 + (rec.parameter_count() + 1) * (d * (d + 1) / 2);
  if (!room_for(run, ws, next)) return RunEnd::kFailure;
  special_block(ws, k, special_word::kPoints) = static_cast<int32_t>(nf + 1);
  special_block(ws, k, special_word::kHeader) = static_cast<int32_t>(2 * nf - 1);
  ws.ix(2 * nf - 1) = 1;
  ws.ix(2 * nf) = 1;
  ws.map().move_to(next);
  return RunEnd::kGoOn;
}

DistancePoints distance_points(RunState& run, Workspace& ws, int32_t r, int32_t points) {
  for (int32_t k = 1; k <= run.workin.special_structure_count; ++k) {
    if (special_block(ws, k, special_word::kCode) != kDistanceBlock + r) continue;
    const int64_t first = special_block(ws, k, special_word::kPoints);
    const int64_t header = special_block(ws, k, special_word::kHeader);
    if (first < 1 || header < 1 || header + 1 > 2 * ws.lenx()) return {};
    const int32_t per_point = ws.ix(header + 1);
    const int64_t n = int64_t{points} * per_point;
    if (per_point < 1 || per_point > 2 || points < 1 || first + n - 1 > ws.lenx()) return {};
    return {std::span<const double>(&ws.x(first), static_cast<std::size_t>(n)), per_point};
  }
  return {};
}

void distance_variogram(RunState& run, Workspace& ws, int32_t r, std::span<const double> values, int32_t section,
                        const std::string& name) {
  const auto points = static_cast<int32_t>(values.size());
  const DistancePoints p = distance_points(run, ws, r, points);
  if (p.per_point == 0) return;
  PointVariogramArgs v;
  v.section = section;
  v.coords = p.coords;
  v.points = points;
  v.per_point = p.per_point;
  v.values = values;
  v.unit = channel::kResidualStats;
  v.name = name;
  v.vgs = run.dataline.vgs;
  const PointVariogram table = spatvg(v);
  PlotContext plots = run_plot_context(run);
  if (run.worklg.graphics && !table.plot.empty())
    plotsvg(plots, table.plot[0], table.gamma, table.directions, static_cast<float>(table.last_distance));
}

RunEnd special_structures(RunState& run, Workspace& ws, StructureAreas& areas) {
  for (int32_t k = 1; k <= run.workin.special_structure_count; ++k) {
    const int32_t code = special_block(ws, k, special_word::kCode);
    RunEnd end = RunEnd::kGoOn;
    if (code < kNestingBlock) continue;
    if (code < kDistanceBlock) {
      end =
          nesting_block(run, ws, areas.records, k, StructureRecord::at(ws, special_block(ws, k, special_word::kRuns)));
    } else if (code < kOwnBlock) {
      end = distance_block(run, ws, areas, k);
    } else {
      end = own_block(run, ws, areas, k);
    }
    if (end != RunEnd::kGoOn) return end;
  }
  if (run.worklg.debug_print) list_structure_table(run, areas);
  return RunEnd::kGoOn;
}

}  // namespace ostrel
