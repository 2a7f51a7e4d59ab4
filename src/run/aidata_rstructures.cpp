// The residual structures of a run written as R structure lines: one
// section after the other, a variance parameter each and one structure
// line per residual dimension (or the default residual when the header
// gave no sections), then the checks of the layout against the data.
#include "run/aidata_rstructures.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "language/gtline.h"
#include "run/job_lines.h"
#include "run/aidata_rspatial.h"
#include "run/aidata_structures.h"
#include "run/field_causes.h"
#include "run/run_states.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/messages.h"
#include "shared/numbers.h"
#include "varstruct/arars2.h"
#include "varstruct/getstr.h"
#include "varstruct/residual_terms.h"
#include "varstruct/strstr.h"
#include "varstruct/structure_areas.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

void write_everywhere(RunState& run, const std::string& line, bool report) {
  fio::write_line(channel::kScreen, line);
  if (run.workin.screen_channel == channel::kLog) fio::write_line(channel::kLog, line);
  if (report) fio::write_line(channel::kReport, line);
}

bool plain_normal_response(RunState& run) { return run.modelline.distribution == 1 && run.modelline.link == 1; }
bool weighted_records(RunState& run) {
  // The iterations run the program on models that are not generalized only.
  return run.modelline.weight_field > 0 ||
         (run.modelline.distribution * run.modelline.link < 2 && run.calcarray.assigns_weights());
}
bool weighted_or_generalized(RunState& run) { return weighted_records(run) || !plain_normal_response(run); }

namespace {

const std::string kTen(10, ' ');

std::string column_name(RunState& run, int32_t c) {
  return c >= 1 && c <= facode_t::kMaxColumns ? std::string(run.facode.columns.name(c).trimmed()) : std::to_string(c);
}

class ResidualLines {
 public:
  ResidualLines(RunState& run, Workspace& x, const RecordStore& records, int32_t& job_channel, const DesignRows& rows,
                const SectionLabels& labels, const LevelLabelTable* level_labels)
      : run_(run),
        x_(x),
        records_(records),
        job_channel_(job_channel),
        rows_(rows),
        labels_(labels),
        level_labels_(level_labels),
        table_(run_structure_table(x, run.workin)),
        sections_(run_section_records(x, run.workin)),
        params_(run_parameters(x, run.workin, run.facode.parameters)),
        covariance_(run_trait_covariance(x, run.workin)),
        scratch_(run_structure_scratch(x, run.workin)),
        traits_(std::max(run.workin.residual_trait_count, 1)) {}

  RunEnd run();

 private:
  RunEnd section(int32_t s);
  RunEnd default_section(SectionRecord& sec);
  RunEnd structure_line(int32_t s, int32_t d, int64_t& units);
  void print_line(const StructureRecord& r, int32_t before, int32_t last) const;
  // Two dimensions in several sections: the lines of the first section
  // are held until it is known whether each section is summarised on one
  // line instead (both of its structures with at most one parameter).
  bool summary_mode_candidate() const {
    return run_.workin.residual_dimension_count == 2 && run_.workin.section_count > 1;
  }
  void settle_summary_mode(const SectionRecord& sec);
  RunEnd multivariate_line(const StructureRecord& r, int32_t d);
  RunEnd univariate_line(StructureRecord r, int32_t s, int32_t d, const std::string& line);
  RunEnd weighted_identity(StructureRecord r, int32_t s);
  RunEnd collect_section_coordinates(const SectionRecord& sec);
  void multivariate_after_lines();
  RunEnd sort_or_report(const SectionRecord& sec, int32_t section_number);
  RunEnd model_checks(const SectionRecord& sec);
  RunEnd section_variance(const SectionRecord& sec);
  void section_line(int32_t s, const SectionRecord& sec) const;
  // The cause of a section whose lines do not fit the data (one section
  // of a single trait only: the sections of several are not told apart
  // here), on the screen.
  void report_cause(int32_t first_structure, int32_t last_structure);
  static RunEnd fail(std::string_view text) { return RunEnd::failure(std::string(text)); }

  RunState& run_;
  Workspace& x_;
  const RecordStore& records_;
  int32_t& job_channel_;
  const DesignRows& rows_;
  SectionLabels labels_;
  const LevelLabelTable* level_labels_;  // integer-coded coordinates: their data integers
  StructureTable table_;
  std::span<int32_t> sections_;
  ParameterVectors params_;
  std::span<double> covariance_;
  std::span<double> scratch_;
  int32_t traits_;
  int64_t counted_ = 0;  // records of the sections before the current one
  struct HeldPrint {
    int32_t record, before, last;
  };
  std::vector<HeldPrint> held_prints_;
  bool summary_ = false;
  // Where each structure line stands in the job, by structure record.
  std::vector<std::string> line_places_;
};

RunEnd ResidualLines::run() {
  for (int32_t s = 1; s <= run_.workin.section_count; ++s) {
    const RunEnd end = section(s);
    if (end != RunEnd::kGoOn) return end;
  }
  if (counted_ != run_.workin.design_record_count) {
    write_everywhere(run_, fio::format("(' Error structures imply',I8,' data cells but the data has',I8)", counted_,
                                       run_.workin.design_record_count));
    report_cause(1, table_.count());
    return fail(" Error structures are wrong size");
  }
  if (run_.workin.sort_area.words() == 0 && run_.workin.section_count + run_.workin.residual_dimension_count > 2 &&
      traits_ == 1)
    fio::write_line(channel::kScreen, " Data record order assumed correct: not reordered");
  return RunEnd::kGoOn;
}

RunEnd ResidualLines::section(int32_t s) {
  if (s > run_.workin.section_record_capacity()) return fail("Overflow structure table");
  if (!params_.room_for(1)) return fail("Maximum number of variance parameters exceeded");
  const int32_t k = ++*params_.total;
  params_.value[static_cast<std::size_t>(k)] = kMissing;
  params_.constraint[static_cast<std::size_t>(k)] = constraint_code::kPositive;
  SectionRecord sec(sections_, s);
  sec.variance_parameter() = k;
  sec.first_structure() = table_.count() + 1;
  run_.workch.error_text = "R structure error ORDER SORTCOL MODEL GAMMAS";

  if (run_.workin.default_residual) {
    const RunEnd end = default_section(sec);
    if (end != RunEnd::kGoOn) return end;
  } else {
    int64_t units = 1;
    for (int32_t d = 1; d <= run_.workin.residual_dimension_count; ++d) {
      const RunEnd end = structure_line(s, d, units);
      if (end != RunEnd::kGoOn) return end;
    }
    sec.units() = static_cast<int32_t>(units);
    if (RunEnd end = collect_section_coordinates(sec); end != RunEnd::kGoOn) return end;
    if (s == 1 && summary_mode_candidate()) settle_summary_mode(sec);
  }
  multivariate_after_lines();
  RunEnd end = sort_or_report(sec, s);
  if (end == RunEnd::kGoOn) end = model_checks(sec);
  if (end != RunEnd::kGoOn) return end;
  section_line(s, sec);
  if (summary_) prarar(table_, sec.first_structure(), s, sec.variance_parameter(), params_.value);
  counted_ += sec.units();
  return RunEnd::kGoOn;
}

// The residual of a header without sections: an identity over the
// records of each trait and, with several traits, an unstructured
// matrix of the traits.
RunEnd ResidualLines::default_section(SectionRecord& sec) {
  const int32_t k = sec.variance_parameter();
  params_.value[static_cast<std::size_t>(k)] = run_.modelline.overdispersion;
  if (weighted_records(run_) && !run_.modelline.estimate_dispersion)
    params_.constraint[static_cast<std::size_t>(k)] = constraint_code::kFixed;
  sec.units() = static_cast<int32_t>(run_.workin.design_record_count);
  run_.workin.drop_sort_area();
  const int32_t structures = traits_ > 1 ? 2 : 1;
  if (table_.count() + structures > table_.capacity()) return fail("Overflow structure table");
  StructureRecord first = table_.record(++table_.count());
  first.dimension() = static_cast<int32_t>(run_.workin.design_record_count / traits_);
  if (weighted_records(run_)) first.level_divisor() = 1;
  if (traits_ == 1) {
    // Weighted or generalized data take the weighted identity here as on
    // a written "units" line: a plain identity would leave the weights
    // (or the working weights) out of the fit.
    if (weighted_or_generalized(run_) && run_.workin.generalized_locator != 0) {
      first.form_class() = form_class::kWeightedIdentity;
      first.level_divisor() = 1;
      x_.ix(1) = first.dimension();
    }
    return RunEnd::kGoOn;
  }
  // A cumulative multinomial's records carry their own tri-diagonal
  // weight blocks (the band that the locator names): the first record is
  // the multinomial residual that reads them.
  const bool thresholds = traits_ == run_.modelline.threshold_count;
  if (thresholds && run_.modelline.distribution == 9 && run_.workin.generalized_locator != 0)
    first.form_class() = form_class::kMultinomialResidual;

  const int32_t n = traits_ * (traits_ + 1) / 2;
  if (!params_.room_for(n)) return fail("Maximum number of variance parameters exceeded");
  StructureRecord us = table_.record(++table_.count());
  us.dimension() = traits_;
  us.form_class() = form_class::kUs;
  us.sub_kind() = 1;
  us.level_divisor() = 1;
  us.parameter_count() = n;
  us.first_parameter() = *params_.total + 1;
  // A cumulative multinomial's thresholds take the place of the traits:
  // their covariance is fixed at 0.
  for (int32_t i = 1; i <= n; ++i) {
    const auto p = static_cast<std::size_t>(*params_.total + i);
    params_.value[p] = thresholds ? 0.0 : covariance_[static_cast<std::size_t>(i)];
    params_.constraint[p] = thresholds ? constraint_code::kFixed : constraint_code::kPositive;
  }
  *params_.total += n;
  fio::write_line(channel::kReport, " Assuming I x US, variance structure for Residual");
  return RunEnd::kGoOn;
}

RunEnd ResidualLines::structure_line(int32_t s, int32_t d, int64_t& units) {
  if (!read_job_line(run_, job_channel_)) {
    const JobReader reader = run_job_reader(run_);
    const int32_t dimensions = run_.workin.residual_dimension_count;
    write_everywhere(run_, " Error: the job ends at " + job_line_place(reader) + " before residual structure line " +
                               std::to_string(d) + " of section " + std::to_string(s) + " (the header asks for " +
                               std::to_string(dimensions) + " a section).");
    write_everywhere(run_,
                     "        Add the line (dimension  sort field  model  initial values, as \"12 col AR1 "
                     "0.3\"), or give the header the count of lines written.");
    return fail(" Failed to read R structure line");
  }
  line_places_.resize(static_cast<std::size_t>(table_.count()) + 2);
  line_places_[static_cast<std::size_t>(table_.count()) + 1] = job_line_place(run_job_reader(run_));
  const std::string line(run_.alpha.jobline.sub(1, 40));
  run_.workch.error_text = " Failed to parse R structure line";
  if (table_.full()) return fail("Overflow structure table");
  const int32_t before = *params_.total;
  int32_t default_dimension = static_cast<int32_t>(run_.workin.design_record_count / traits_);
  int32_t levels = 1;
  FixedText<24> name;
  StructureRecord r = table_.record(table_.count() + 1);
  std::fill(r.all().begin(), r.all().end(), 0);
  StructureLineArgs a{&job_channel_,
                      &run_.alpha.jobline,
                      params_,
                      r,
                      &default_dimension,
                      &levels,
                      covariance_,
                      SectionRecord(sections_, s).variance_parameter(),
                      scratch_,
                      &name,
                      run_.worklg.debug,
                      run_.workin.screen_channel,
                      &run_.workin.line_length,
                      run_job_reader(run_)};
  if (getstr(a) != 0) return RunEnd::kFailure;
  ++table_.count();
  if (r.name_number() > 0) {
    NamedStructures named = run_named_structures(run_.workch, run_.workin);
    if (strstr(table_, table_.count(), name.view(), named) != 0) return RunEnd::kFailure;
  }
  units *= std::abs(r.dimension());
  if (r.form_class() == form_class::kXfa) return fail("XFA model not permitted in R structures");
  if (summary_mode_candidate() && s == 1) {
    held_prints_.push_back({table_.count(), before, *params_.total});
  } else if (!summary_) {
    print_line(r, before, *params_.total);
  }
  const RunEnd end = traits_ > 1 ? multivariate_line(r, d) : univariate_line(r, s, d, line);
  if (end != RunEnd::kGoOn) return end;

  if (*params_.total > kMaxParameters) return fail("Maximum number of variance parameters exceeded");
  if (counted_ + units > run_.workin.design_record_count) {
    const std::string text = fio::format("(' R structures imply',I8,' +',I7,' records: only',I8,' exist')", counted_,
                                         units, run_.workin.design_record_count);
    write_everywhere(run_, text, false);
    if (run_.workin.missing_value_handling <= 0) write_everywhere(run_, " Maybe you need to include 'mv' in the model");
    report_cause(SectionRecord(sections_, s).first_structure(), table_.count());
    return RunEnd::failure(text);
  }
  q7verror("", channel::kReport);
  q7verror("", -channel::kScreen);
  return RunEnd::kGoOn;
}

void ResidualLines::report_cause(int32_t first_structure, int32_t last_structure) {
  if (run_.workin.section_count != 1 || traits_ != 1) return;
  std::vector<FieldSide> sides;
  for (int32_t r = first_structure; r <= last_structure; ++r) {
    const auto at = static_cast<std::size_t>(r);
    sides.push_back({table_.record(r).coordinate_field(), table_.record(r).dimension(),
                     at < line_places_.size() ? line_places_[at] : std::string("its structure line")});
  }
  report_field_cause(run_, records_, level_labels_, sides);
}

void ResidualLines::print_line(const StructureRecord& r, int32_t before, int32_t last) const {
  const int32_t nest = r.sub_structure_count();
  if (r.form_class() == form_class::kDistance && nest > 0) {
    std::vector<double> values;
    for (int32_t k = before + 1; k <= last; ++k) values.push_back(params_.value[static_cast<std::size_t>(k)]);
    fio::write(channel::kReport, "(I9,2X,A,' nested in ',A,1X,4F10.4:/(8F10.4))", r.dimension(),
               structure_model_name(run_, r), column_name(run_, nest), values);
    return;
  }
  report_structure(run_, r, before + 1, last, params_.value, false);
  if (nest > 0) fio::write_line(channel::kReport, kTen + "Direct Sum structure nested in " + column_name(run_, nest));
}

// Several traits: the residual must be an identity of the records by an
// unstructured matrix of the traits, of a normal response.
RunEnd ResidualLines::multivariate_line(const StructureRecord& r, int32_t d) {
  const bool fits = (d != 1 || r.form_class() == form_class::kIdentity) &&
                    (d != 2 || r.form_class() == form_class::kUs) && run_.workin.residual_dimension_count == 2 &&
                    plain_normal_response(run_);
  // A line without a sort column leaves the records in the order given.
  if (r.coordinate_field() == 0) run_.workin.drop_sort_area();
  if (fits) return RunEnd::kGoOn;
  for (const char* text : {"  The Residual variance structure specified is not I x US!",
                           "  The Multivariate Structure assumes  I x US  R structure",
                           "  Set the !ASUV qualifier to use any other R structure.",
                           "  You probably also need  mv  in your model and  !S2==1", "  in your R structures"})
    fio::write_line(channel::kReport, text);
  return fail(" REQUIRE !ASUV qualifier for this R structure");
}

RunEnd ResidualLines::univariate_line(StructureRecord r, int32_t s, int32_t d, const std::string& line) {
  const int32_t sort = r.coordinate_field();
  if (r.form_class() == form_class::kDistance || (r.form_class() == form_class::kOwn && sort == 0)) {
    run_.workin.drop_sort_area();
    return RunEnd::kGoOn;
  }
  if (r.dimension() <= 1) return RunEnd::kGoOn;
  if (sort < 0) return fail("Invalid SOURCE in R structure definition");
  if (r.form_class() == form_class::kIdentity && sort <= 1 && run_.workin.residual_dimension_count == 1 &&
      weighted_or_generalized(run_)) {
    const RunEnd end = weighted_identity(r, s);
    if (end != RunEnd::kGoOn) return end;
  } else if (sort == 0) {
    if (run_.workin.sort_area.words() > 0 && d > 1) {
      fio::write_line(channel::kReport, " Warning: Incomplete sorting specification!");
      fio::write_line(channel::kReport, kTen + "Sorting of records will not be performed. Line: " + line);
    }
    run_.workin.drop_sort_area();
  } else if (sort > run_.reord.record_length) {
    return fail("Invalid SOURCE in R structure definition");
  }
  const int32_t nest = r.sub_structure_count();
  if (nest > 0) {
    const int64_t position = run_.workin.structure_table.first() + 16 * static_cast<int64_t>(table_.number_of(r) - 1);
    if (add_special_structure(run_, x_,
                              {r.dimension(), 10, nest, static_cast<int32_t>(counted_), static_cast<int32_t>(position)},
                              "Nested R") == 0)
      return fail(" Out of space for Special Structures");
  }
  return RunEnd::kGoOn;
}

// An identity residual of weighted or generalized data: the first section
// takes the weighted identity and sets the locator's record count; a later
// one becomes a weighting block of its own.
RunEnd ResidualLines::weighted_identity(StructureRecord r, int32_t s) {
  run_.workin.drop_sort_area();
  if (s == 1) {
    r.form_class() = form_class::kWeightedIdentity;
    if (r.level_divisor() != 2) r.level_divisor() = 1;
    if (run_.workin.generalized_locator != 0) x_.ix(1) = r.dimension();
    return RunEnd::kGoOn;
  }
  const int64_t position = counted_ + run_.workin.generalized_area.first();
  const int32_t k =
      add_special_structure(run_, x_, {r.dimension(), 8, static_cast<int32_t>(position), 0, 0}, "Weights");
  if (k == 0) return fail(" Out of space for Special Structures");
  r.form_class() = -k;
  return RunEnd::kGoOn;
}

void ResidualLines::settle_summary_mode(const SectionRecord& sec) {
  summary_ = table_.record(sec.first_structure()).parameter_count() <= 1 &&
             table_.record(sec.first_structure() + 1).parameter_count() <= 1;
  if (!summary_)
    for (const HeldPrint& h : held_prints_) print_line(table_.record(h.record), h.before, h.last);
  held_prints_.clear();
}

// The coordinates of the section's records on the first side, and on each
// later side whose sort column differs from the one before.
RunEnd ResidualLines::collect_section_coordinates(const SectionRecord& sec) {
  if (run_.workin.sort_area.words() == 0) return RunEnd::kGoOn;
  int32_t previous = 0;
  for (int32_t d = 1; d <= run_.workin.residual_dimension_count; ++d) {
    const int32_t field = table_.record(sec.first_structure() + d - 1).coordinate_field();
    if (d == 1 || field != previous) {
      RunEnd end = collect_coordinates(run_, x_, records_, {counted_, sec.units()}, d, field, level_labels_);
      if (end != RunEnd::kGoOn) return end;
    }
    previous = field;
  }
  return RunEnd::kGoOn;
}

// Several traits whose residual is not an identity by an unstructured
// matrix go on as a univariate analysis, with the reasons in the report.
void ResidualLines::multivariate_after_lines() {
  if (traits_ <= 1) return;
  const StructureRecord last = table_.record(table_.count());
  if (last.form_class() == form_class::kUs && run_.workin.residual_dimension_count == 2) return;
  run_.workch.error_text = " Invalid error structure for Multivariate Analysis";
  fio::write_line(channel::kReport, "");
  fio::write_line(channel::kReport, "Error:  Use the !ASUV qualifier for this analysis.");
  fio::write_line(channel::kReport, kTen + "If there are missing values in the data, also include  mv   in the model;");
  fio::write_line(channel::kReport,
                  kTen + "if fitting heterogeneous error, you may need  !S2==1  in the R-structures.");
  if (run_.dataline.residual_trait > 1)
    fio::write_line(channel::kReport, kTen + "The !ASMV qualifier may only be used with a units.us()  residual.");
  run_.dataline.residual_trait = 1;
  run_.workin.residual_trait_count = 1;
  traits_ = 1;
}

RunEnd ResidualLines::sort_or_report(const SectionRecord& sec, int32_t section_number) {
  run_.workch.error_text = "Sorting data into field order";
  const int32_t dims = run_.workin.residual_dimension_count;
  const StructureRecord first = table_.record(sec.first_structure());
  const StructureRecord last = table_.record(table_.count());
  if (run_.workin.sort_area.words() > 0) {
    if (RunEnd end = sort_section(run_, x_, {counted_, sec.units()}, section_number, sec.first_structure());
        end != RunEnd::kGoOn) {
      if (end == RunEnd::kFailure) report_cause(sec.first_structure(), table_.count());
      return end;
    }
  } else if (dims == 2) {
    fio::write(channel::kReport, "(I8,' analysis records assumed pre-sorted',I5,' within ',I0)", sec.units(),
               last.dimension(), last.dimension() == 0 ? 0 : sec.units() / last.dimension());
  } else if (dims > 2) {
    std::string joined;
    for (int32_t r = sec.first_structure(); r <= table_.count(); ++r)
      joined += (joined.empty() ? "" : " outside ") + std::to_string(table_.record(r).dimension());
    fio::write_line(channel::kReport, fio::format("(I8,' records assumed presorted ')", sec.units()) + joined);
  }
  if (traits_ > 1 && (dims > 2 || (dims == 2 && last.dimension() != traits_ && last.form_class() != form_class::kUs))) {
    fio::write(channel::kReport, "(' The Multivariate error structure MUST BE US (Unstructured) of order',I5)",
               traits_);
    return fail("The specified Multivariate Error model is not allowed");
  }
  if (dims == 2 && last.form_class() == form_class::kIdentity && first.form_class() != form_class::kIdentity &&
      last.dimension() - first.dimension() > 1000) {
    fio::write_line(channel::kReport, " Notice: Ostrel will probably handle this analysis better");
    fio::write_line(channel::kReport, kTen + "if the data is rearranged and model specified as");
    fio::write(channel::kReport, "(10X,I8,' sets of',I4,' records.')", last.dimension(), first.dimension());
  }
  return RunEnd::kGoOn;
}

RunEnd ResidualLines::model_checks(const SectionRecord& sec) {
  run_.workch.error_text = "Error in R structures: model checks";
  const auto k = static_cast<std::size_t>(sec.variance_parameter());
  double& value = params_.value[k];
  int32_t& code = params_.constraint[k];
  if (traits_ > 1) {
    if (value == kMissing) {
      value = 1.0;
      code = constraint_code::kFixed;
    }
    const StructureRecord last = table_.record(table_.count());
    if (run_.workin.section_count == 1 && last.dimension() != traits_) {
      write_everywhere(
          run_,
          fio::format("(' Second dimension of error should have',I3,' not',I5,' levels')", traits_, last.dimension()),
          false);
      return RunEnd::kFailure;
    }
    return RunEnd::kGoOn;
  }
  if (run_.workin.section_count > 1) return value == kMissing ? section_variance(sec) : RunEnd::kGoOn;
  if (value == kMissing) {
    value = 1.0;
  } else if (run_.workin.residual_dimension_count == 1 && run_.modelline.estimate_dispersion &&
             run_.dataline.variance_scale > 0) {
    // The sigma form: the section's scale is fixed and the structure takes
    // the variance as its own parameter.
    if (!params_.room_for(1)) return fail("Maximum number of variance parameters exceeded");
    code = constraint_code::kFixed;
    const int32_t n = ++*params_.total;
    params_.constraint[static_cast<std::size_t>(n)] = constraint_code::kPositive;
    params_.value[static_cast<std::size_t>(n)] = sp(0.35f) * covariance_[1];
    StructureRecord first = table_.record(sec.first_structure());
    first.form_class() = form_class::kIdentity;
    first.parameter_count() = 1;
    first.first_parameter() = n;
  } else if (code != constraint_code::kFixed) {
    value = 1.0;
  }
  return RunEnd::kGoOn;
}

// The starting variance of a section from its responses: 0.4 times their
// variance about the overall mean, values of exactly 0 and missing ones
// left out.
RunEnd ResidualLines::section_variance(const SectionRecord& sec) {
  const int32_t field = run_.workin.trait_field_list.size() > 1 ? run_.workin.trait_field_list[1] : 0;
  const double mean = field > 0 ? run_.smllcm.field_statistics[static_cast<std::size_t>(field)][smllcm_t::kSum] : 0.0;
  double s1 = 0.0, s2 = 0.0;
  int64_t n = 0;
  DesignRows& rows = const_cast<DesignRows&>(rows_);
  for (int64_t k = counted_ + 1; k <= counted_ + sec.units() && k <= rows.row_count; ++k) {
    const double y = rows.row(k).response();
    if (y == 0.0 || y == kMissing) continue;
    const double d = y - mean;
    s1 += d;
    s2 += d * d;
    ++n;
  }
  if (n < 2) return RunEnd::kFailure;
  params_.value[static_cast<std::size_t>(sec.variance_parameter())] =
      sp(0.4f) * (s2 - s1 * s1 / static_cast<double>(n)) / static_cast<double>(n);
  return RunEnd::kGoOn;
}

void ResidualLines::section_line(int32_t s, const SectionRecord& sec) const {
  const double v = params_.value[static_cast<std::size_t>(sec.variance_parameter())];
  if (labels_.table != nullptr) {
    fio::write(channel::kReport, "(I8,' units in section',I4,'; initial variance',G12.5,2X,A20)", sec.units(), s, v,
               section_label(labels_, s));
  } else if (run_.workin.section_count > 1) {
    fio::write(channel::kReport, "(I8,' units in section',I4,'; initial variance',G12.5)", sec.units(), s, v);
  }
}

}  // namespace

RunEnd residual_structure_lines(RunState& run, Workspace& x, const RecordStore& records, int32_t& job_channel,
                                const DesignRows& rows, const SectionLabels& labels,
                                const LevelLabelTable* level_labels) {
  ResidualLines lines(run, x, records, job_channel, rows, labels, level_labels);
  return lines.run();
}

}  // namespace ostrel
