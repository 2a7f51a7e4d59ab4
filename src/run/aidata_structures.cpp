#include "run/aidata_structures.h"

#include <algorithm>
#include <string>
#include <vector>

#include "data/record_store.h"
#include "run/record_fetch.h"
#include "shared/column_view.h"
#include "shared/echo.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/numbers.h"
#include "varstruct/q7vvpd.h"
#include "varstruct/residual_terms.h"
#include "varstruct/starte.h"
#include "varstruct/structure_areas.h"
#include "varstruct/structure_tables.h"

namespace ostrel {
namespace {

// Special-structure blocks: at most this many.
constexpr int32_t kMaxSpecialStructures = 100;

// Room behind the trait covariance for a default unstructured matrix of
// order 101 that the structure lines may build there.
constexpr int64_t kTraitCovarianceRoom = 5151 + 2;
// The structure-line reader's positive-definiteness check is made for
// structures up to this order.
constexpr int64_t kCheckedOrder = 60;
// The VC codes that the completion lays behind the sort area take one
// integer per parameter: half a real word each.
constexpr int64_t kVcCodeWords = (kMaxParameters + 4) / 2;

int32_t random_term_count(RunState& run) {
  int32_t n = 0;
  for (int32_t t = 1; t <= run.workin.model_term_count; ++t)
    if (run.facode.parameters.value(t) != 0.0) ++n;
  return n;
}

// Sections the residual may make: the header's, or one per term of a
// RESIDUAL statement.
int32_t section_room(RunState& run, Workspace& x) {
  int32_t sections = std::max(run.workin.section_count, 1);
  if (run.workin.residual_statement.placed()) {
    sections = std::max(sections, ResidualTermList(x, run.workin.residual_statement.first()).count());
  }
  return sections;
}

// The variance header's counts size the structure table, the section table
// and the sort area laid out below, so counts that the model cannot fill are
// refused before: every residual section holds at least one record of the
// design, a residual structure has at most three dimensions, and every G
// structure belongs to a model term.
constexpr int32_t kMaxResidualDimensions = 3;

Status header_counts_fit_the_model(RunState& run) {
  struct Bound {
    int64_t count;
    int64_t limit;
    const char* what;
    const char* before_limit;  // the text that shows the limit
    const char* after_limit;
  };
  const Bound bounds[] = {
      {run.workin.section_count, run.workin.design_record_count, "residual sections", "the design has only ",
       " records"},
      {run.workin.residual_dimension_count, kMaxResidualDimensions, "dimensions of each residual structure", "at most ",
       " are allowed"},
      {run.workin.g_structure_count, run.workin.model_term_count, "G structures", "the model has only ", " terms"},
  };
  for (const Bound& b : bounds) {
    // A negative count (a word such as "-1e308", read saturated) sizes
    // nothing: it is refused as a count.
    if (b.count < 0) {
      echo(" Error: The variance header asks for " + std::to_string(b.count) + " " + b.what +
           "; a count cannot be negative.");
      return Status::failure("Negative count of " + std::string(b.what) + " in the header");
    }
    const int64_t limit = std::max<int64_t>(b.limit, 1);
    if (b.count <= limit) continue;
    echo(" Error: The variance header asks for " + std::to_string(b.count) + " " + b.what + "; " + b.before_limit +
         std::to_string(limit) + b.after_limit + ".");
    return Status::failure("Too many " + std::string(b.what) + " [max " + std::to_string(limit) + "] in the header");
  }
  return Status::success();
}

}  // namespace

void starting_trait_covariance(RunState& run, const RecordStore& records, std::span<double> covariance) {
  const int32_t t = std::max(run.facode.trait_count, 1);
  const int32_t length = std::max(run.reord.record_length, 1);
  const int64_t n = run.workin.data_record_count;
  std::vector<double> values(static_cast<std::size_t>(n * length) + 1, 0.0);
  std::vector<int64_t> index(static_cast<std::size_t>(n * t) + 1, 0);
  std::vector<double> buffer(static_cast<std::size_t>(length), 0.0);
  for (int64_t k = 1; k <= n; ++k) {
    if (!fetch_run_record(run, records, k, buffer)) break;
    std::copy(buffer.begin(), buffer.end(), values.begin() + (k - 1) * length + 1);
    for (int32_t i = 1; i <= t; ++i)
      index[static_cast<std::size_t>((k - 1) * t + i)] =
          (k - 1) * length + run.workin.trait_field_list[static_cast<std::size_t>(i)];
  }
  starte(values, index, covariance, t * (t + 1) / 2, t, n, 0.7, 0.5, run.modelline.distribution, kMissing);
}

Status check_count_word(RunState& run, const NumberInfo& info, double real, int32_t value, const std::string& where) {
  if (real == static_cast<double>(value) || real == kMissing) return Status::success();
  const std::string word(run.alpha.jobline.sub(static_cast<std::size_t>(std::max(info.first, 1)),
                                               static_cast<std::size_t>(std::max(info.last, info.first))));
  echo(" Error: " + where + " word " + word + " is not a count (a whole number from 0 to 2147483647 is expected).");
  return Status::failure(where + " word " + word + " is not a count");
}

int32_t structure_capacity(int32_t random_terms, int32_t sections, int32_t dimensions) {
  return 3 * (random_terms + 1) + sections * dimensions + 5;
}

RunEnd aidata_structure_map(RunState& run, Workspace& x, int64_t lenx, const RecordStore& stored) {
  if (const Status fit = header_counts_fit_the_model(run); fit.failed()) return RunEnd::failure(fit.text());
  const int32_t terms = run.workin.model_term_count;
  const int32_t g = std::max(run.workin.g_structure_count, 0);
  const int32_t random = random_term_count(run);
  const int32_t sections = section_room(run, x);
  // A RESIDUAL statement settles its structures per section later: room
  // for three each.
  const int32_t per_section = run.workin.residual_statement.placed() ? std::max(run.workin.residual_dimension_count, 3)
                                                                     : run.workin.residual_dimension_count;

  const int64_t p = 2 * x.map().next_free();
  workin_t& w = run.workin;
  const int64_t header_room = std::max<int64_t>(3 * g, random + 2 * g + 2);
  w.g_headers = IntArea("G headers", p + 1, header_room);
  // The word after the headers is the term codes' entry 0; the structure
  // table's entry 0 is the last term code.
  w.term_structure_codes = IntArea("term structure codes", w.g_headers.end() + 1, terms);
  // The equations of hidden terms are counted apart.
  for (int32_t t = 1; t <= terms && static_cast<std::size_t>(t) < run.workin.hidden_term.size(); ++t)
    if (run.workin.hidden_term[static_cast<std::size_t>(t)] != 0)
      run.workin.hidden_equation_count += run.smllcm.rlevel[static_cast<std::size_t>(t)];
  const int32_t capacity = structure_capacity(random, sections, per_section);
  run.workin.structure_record_count = 0;
  w.structure_table = IntArea("structure table", w.term_structure_codes.end(), 16 * static_cast<int64_t>(capacity));
  w.section_records = IntArea("section records", w.structure_table.end(), 3 * static_cast<int64_t>(sections));
  // One spare word, the type codes' entry 0, lies between.
  w.type_codes = IntArea("type codes", w.section_records.end() + 1, kMaxParameters);

  // The real areas behind the type codes.
  const int64_t sort_base = (w.type_codes.base() + kMaxParameters + 1) / 2;
  const int64_t sort_size =
      w.generalized_locator != 0 ? 0 : (w.residual_dimension_count + 1) * static_cast<int64_t>(w.design_record_count);
  w.sort_area = RealArea("sort area", sort_base + 1, sort_size);
  const int64_t t = std::max(run.facode.trait_count, 1);
  const int64_t records = run.workin.design_record_count;
  w.record_map = IntArea("record map", 2 * (w.sort_area.base() + 2 * sort_size + 1 + kVcCodeWords) + 1, records);
  w.trait_covariance = RealArea("trait covariance", (w.record_map.base() + records + 1) / 2 + 2,
                                std::max(t * (t + 1) / 2 + 2, kTraitCovarianceRoom));
  w.structure_scratch = RealArea("structure scratch", w.trait_covariance.end(), q7vvpd_work_cells(kCheckedOrder) + 1);
  const int64_t end = w.structure_scratch.end();
  // The records kept in the workspace lie below the record base.
  const int64_t top =
      run.workin.scratch_channel > 0
          ? run.reord.record_base
          : run.reord.record_base - run.workin.data_record_count * static_cast<int64_t>(run.reord.record_length);
  if (end >= std::min(top, lenx)) {
    run.workin.job_status = 6;
    return RunEnd::kFailure;
  }
  x.map().move_to(end);

  // Everything from the G headers to the type codes starts at 0.
  for (int64_t i = w.g_headers.first(); i < w.type_codes.end(); ++i) x.ix(i) = 0;
  std::fill(run.workin.named_structure_record.begin(), run.workin.named_structure_record.end(), 0);
  run.workin.named_structure_count = 0;

  for (int64_t k = 1; k <= records; ++k) w.record_map.at(x, k) = static_cast<int32_t>(k);

  // Starting values of the trait covariance.
  run.workdp.scale_start = 0.0;
  starting_trait_covariance(run, stored, run_trait_covariance(x, run.workin));

  run.workin.parameter_total = terms;
  run.facode.parameters.start_structures(
      std::span<int32_t>(&x.ix(w.type_codes.base()), static_cast<std::size_t>(kMaxParameters) + 1));
  run.workin.first_g_equation = run.workin.equation_count + 1;
  return RunEnd::kGoOn;
}

SectionLabels run_section_labels(RunState& run, const LevelLabelTable* table) {
  const int32_t c = run.dataline.section_field;
  if (table == nullptr || !run.facode.columns.valid(c)) return {};
  const int32_t field = table_column(run.facode, c).first_input_field();
  if (field < 1 || field > facode_t::kMaxFields) return {};
  const int32_t e = run.facode.field_label_code[static_cast<std::size_t>(field)];
  if (e < 1 || e > run.reord.label_block_count) return {};
  const auto& block = run.reord.label_block[static_cast<std::size_t>(e)];
  return SectionLabels{table, block.block_start, run.reord.sorted(e) ? block.met_order : std::vector<int32_t>{}};
}

std::string section_label(const SectionLabels& labels, int32_t s) {
  if (labels.table == nullptr) return "";
  const int64_t slot = labels.slot(s);
  if (labels.start >= labels.table->capacity) {
    const auto codes = static_cast<int64_t>(labels.table->codes.size());
    return slot >= 1 && slot <= codes ? std::to_string(labels.table->codes[static_cast<std::size_t>(slot - 1)]) : "";
  }
  return slot >= 1 && slot <= labels.table->capacity ? std::string(labels.table->slot(slot)) : "";
}

void nullstr(int32_t code, const StructureTable& table, ParameterVectors& params) {
  const int32_t n = code / 10000;
  const int32_t s = code % 10000;
  for (int32_t r = s + n - 1; r >= s; --r) {
    if (r < 1 || r > table.capacity()) continue;
    const StructureRecord record = table.record(r);
    const int32_t count = record.parameter_count();
    for (int32_t k = record.first_parameter(); count > 0 && k <= record.first_parameter() + count - 1; ++k) {
      if (k < 1 || k > params.limit) continue;
      params.value[static_cast<std::size_t>(k)] = kMissing;
      params.constraint[static_cast<std::size_t>(k)] = constraint_code::kFixed;
    }
    record.parameter_count() = 0;
    record.form_class() = 0;
    record.first_parameter() = 0;
  }
}

}  // namespace ostrel

namespace ostrel {

std::string structure_model_name(RunState& run, const StructureRecord& record) {
  const int32_t c = record.form_class();
  if (c == form_class::kDistance) {
    const int32_t k = record.sub_kind() >= 1 && record.sub_kind() <= 9 ? record.sub_kind() : 1;
    return "Krige-" + std::string(distance_kind_name(k));
  }
  if (c >= 0 && c < static_cast<int32_t>(kFormClassNames.size()))
    return std::string(kFormClassNames[static_cast<std::size_t>(c)]);
  if (c == form_class::kMultinomialResidual) return "Weights";
  if (c == form_class::kAinv) return "NRM";
  if (-c < static_cast<int32_t>(run.workch.relationship_name.size()))
    return std::string(run.workch.relationship_name[static_cast<std::size_t>(-c)].trimmed());
  return "";
}

void report_structure(RunState& run, const StructureRecord& record, int32_t first_added, int32_t last_added,
                      std::span<const double> values, bool always_values) {
  const std::string name = structure_model_name(run, record).substr(0, 11);
  if (first_added > last_added && !always_values) {
    fio::write(channel::kReport, "(I7,1X,A11)", record.dimension(), name);
    return;
  }
  std::vector<double> shown;
  for (int32_t k = first_added; k <= last_added; ++k)
    if (k >= 1 && k < static_cast<int32_t>(values.size())) shown.push_back(values[static_cast<std::size_t>(k)]);
  fio::write(channel::kReport, "(I7,1X,A11,' [',I3,':',I3,'] ',5F10.4:/(8F10.4))", record.dimension(), name,
             first_added, last_added, shown);
}

int32_t add_special_structure(RunState& run, Workspace& x, std::array<int32_t, 5> words, std::string_view name) {
  if (run.workin.special_structure_count >= kMaxSpecialStructures) return 0;
  const int32_t k = ++run.workin.special_structure_count;
  for (int32_t i = 0; i < 5; ++i) x.ix(5 * static_cast<int64_t>(k) - 4 + i) = words[static_cast<std::size_t>(i)];
  run.workch.relationship_name[static_cast<std::size_t>(k)] = name;
  return k;
}

}  // namespace ostrel
