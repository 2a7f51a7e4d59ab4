#include "run/aidata_lines.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "data/dataline.h"
#include "data/fielddef.h"
#include "data/labels.h"
#include "data/levnames.h"
#include "genetics/gblupgiv.h"
#include "genetics/getgiv.h"
#include "genetics/giv_size.h"
#include "genetics/getmarkers.h"
#include "language/gtline.h"
#include "language/option.h"
#include "language/pickds.h"
#include "language/readmd.h"
#include "run/aidata_structures.h"
#include "run/job_needs.h"
#include "run/run_states.h"
#include "shared/stop.h"
#include "shared/xmlwriter.h"
#include "shared/blocks/q7kcrn.h"
#include "shared/column_view.h"
#include "shared/echo.h"
#include "shared/fio/channels.h"
#include "shared/fio/write.h"
#include "shared/limits.h"
#include "shared/numbers.h"

namespace ostrel {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> patterns) {
  for (std::string_view p : patterns)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Field definitions

RunEnd aidata_field_definitions(RunState& run, Workspace& x, int64_t /*lenx*/, int32_t& job_channel,
                                LinePhases& state) {
  JobReader reader = run_job_reader(run);
  LinePhases fresh;
  if (run.workin.data_reuse > 0) {
    // The label table stays with its storage (a moved vector keeps its
    // buffer, so the table's views stay valid).
    fresh.label_table = state.label_table;
    fresh.labels = std::move(state.labels);
  }
  state = std::move(fresh);
  if (run.workin.data_reuse > 0) {
    // The data of the first run of the cycle are reused: the definitions
    // are skipped up to the first file line (a "." before the first blank).
    run.facode.columns.set_count(run.workin.first_run_columns);
    for (int32_t i = 1; i <= run.facode.columns.count(); ++i) table_column(run.facode, i).set_field_count(1);
    run.reord.label_block_count = run.workin.first_run_label_entries;
    state.pedigree_present = run.workin.first_run_pedigree_size > 1;
    if (run.reord.record_length > run.facode.columns.count()) {
      for (int32_t i = 1; i <= run.facode.columns.count(); ++i) {
        const int32_t next =
            i < run.facode.columns.count() ? table_column(run.facode, i + 1).field_offset() : run.reord.record_length;
        table_column(run.facode, i).set_field_count(next - table_column(run.facode, i).field_offset());
      }
    }
    for (;;) {
      const std::string_view line = run.alpha.jobline.view();
      const auto dot = line.find('.');
      const auto blank = line.find(' ');
      if (dot != std::string_view::npos && dot < blank) break;
      run.alpha.jobline.clear();  // skipped whole: its qualifiers are not left over
      run.workin.line_length = 1;
      if (gtline(reader, job_channel) != 0) return RunEnd::kFailure;
    }
  } else {
    int32_t status = 0;
    run.workin.currentlu = job_channel;
    FieldDefState definitions{run.alpha,  run.facode, run.reord, run.smllcm,
                              run.workin, run.worklg, q7kcrn,    run_job_reader(run)};
    FieldDefinitionsEnd end = aidtin(definitions, status, x, state.label_slots);
    // Merge lines give the run its text "Merge completed": the conclusion of
    // a job that only merges files (its normal end below), and the text of a
    // failure after them that has none of its own.
    if (end.merged) run.workch.error_text = "Merge completed";
    if (end.status.failed()) {
      // The field definitions use the job status word for the column being
      // defined: it names no failure code, their own text stands (or, when
      // they gave none, the run's text as it was).
      run.workin.job_status = 0;
      return fail_with(run, std::move(end.status).or_text(run.workch.error_text.trimmed()));
    }
    job_channel = run.workin.currentlu;
    state.pedigree_present = status != 0;
    run.workin.first_run_columns = run.facode.columns.count();
    run.workin.first_run_label_entries = run.reord.label_block_count;
  }
  run.workin.job_status = 0;
  if (run.facode.columns.count() == 0 && run.workch.error_text.sub(1, 6) == "Merge ") return RunEnd::kNormal;
  if (run.worklg.debug) {
    fio::write(run.workin.screen_channel, "(2I4,2X,A)", run.reord.record_length, run.workin.read_field_count,
               run.alpha.jobline.sub(1, 50));
    std::vector<int32_t> seeds;
    for (int32_t k = 1; k <= q7kcrn_t::kStreams; ++k)
      for (int32_t w = 1; w <= 3; ++w) seeds.push_back(q7kcrn.seeds[k][w]);
    std::string line;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      line += fio::format("(I5)", seeds[i]);
      if (i % 9 == 8) {
        fio::write_line(run.workin.screen_channel, line);
        line.clear();
      }
    }
    fio::write_line(run.workin.screen_channel, line + fio::format("(I5)", q7kcrn.normal_stream));
  }
  if (run.reord.label_block_count > kMaxLabelBlocks) {
    run.reord.label_block_count = 0;
    return RunEnd::failure("Too many labelled factors [max " + std::to_string(kMaxLabelBlocks) + "]");
  }
  return RunEnd::kGoOn;
}

// ---------------------------------------------------------------------------
// File lines

int32_t setbinfle(RunState& run, std::string& name) {
  const std::string_view line = run.alpha.jobline.view();
  std::size_t k = line.find(" !");
  if (k == std::string_view::npos) k = line.find("   ");
  if (k == std::string_view::npos) k = line.size();
  run.workch.error_text = " Failed to find file " + std::string(line.substr(0, k));
  const auto first_blank = line.find(' ');
  if (first_blank != std::string_view::npos && first_blank < 2) return 1;
  std::string text(line.substr(0, k));
  if (!text.empty() && (text[0] == '"' || text[0] == '\'')) {
    const auto close = text.find(text[0], 1);
    if (close == std::string::npos) return 1;
    text = text.substr(1, close - 1);
  }
  name = std::string(run.alpha.data_folder.trimmed()) + text;
  for (;;) {
    if (fio::exists(name)) return 0;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return 1;
    const auto blank = name.find(' ', dot);
    if (blank == std::string::npos || name.find_first_not_of(' ', blank) == std::string::npos) return 1;
    name.erase(blank);
  }
}

FileLineKind file_line_kind(const std::string& name) {
  const std::string padded = name + " ";
  if (contains_any(padded, {".giv ", ".GIV ", ".bgiv ", ".BGIV ", ".dgiv ", ".DGIV ", ".bgrm ", ".BGRM ", ".dgrm ",
                            ".DGRM ", ".GRM ", ".grm "}))
    return FileLineKind::kRelationship;
  if (contains_any(padded, {".mkr ", ".mat ", ".MAT ", ".grr ", ".GRR ", ".MKR "})) return FileLineKind::kMarker;
  return FileLineKind::kData;
}

DataFileKind data_file_kind(const std::string& name) {
  const std::string padded = name + " ";
  const auto csv = std::min(padded.find(".csv"), padded.find(".CSV"));
  if (csv != std::string::npos && csv > 0) return DataFileKind::kCsv;
  if (contains_any(padded, {".bin ", ".BIN ", ".srs ", ".SRS "})) return DataFileKind::kSingleBinary;
  if (contains_any(padded, {".dbl", ".DBL", ".dpr", ".DPR", ".drs", ".DRS"})) return DataFileKind::kDoubleBinary;
  return DataFileKind::kText;
}

// The level-label table of the run, when there are labelled factors: its
// capacity and width follow the labelled levels the field definitions
// reserved, and initfll fills it with the labels named in the job.
RunEnd aidata_label_table(RunState& run, int64_t lenx, LinePhases& state) {
  if (run.reord.label_block_count <= 0 && run.workin.pedigree_identity_kind < 5) {
    // No labelled factors: the labels scratch of the field definitions is
    // not needed.
    for (int unit : {kLabelsScratchChannel, kLabelFileChannel}) fio::close(unit);
    return RunEnd::kGoOn;
  }
  const int64_t n = state.label_slots;
  const int64_t wanted = n + n / 10 + lenx / kWordsPerMegabyte + 1000;
  int64_t capacity = std::max<int64_t>(run.facode.label_capacity, wanted);
  if (n == 0) capacity = 10;
  if (capacity > INT32_MAX / 64) return RunEnd::failure("Too many alphanumeric (!A) factor level labels");
  // The "!I" factors reserve one integer-code slot per declared level below
  // the record base, and the code store of the table is sized from them.
  const int64_t coded_levels = lenx - 1 - run.reord.record_base;
  if (coded_levels > kMaxFactorLevels) {
    const std::string most = std::to_string(kMaxFactorLevels);
    echo(" Error: The integer-coded (!I) factors reserve " + std::to_string(coded_levels) +
         " level codes together; at most " + most + " are allowed.");
    return RunEnd::failure("Too many integer-coded (!I) factor levels [max " + most + "]");
  }
  run.facode.label_capacity = static_cast<int32_t>(capacity);
  int32_t& width = run.facode.label_width;
  if (width < 16 && run.workin.pedigree_identity_kind == 2) width = 16;
  if (width < 20 && run.workin.pedigree_identity_kind > 2) width = 20;
  width = (width + 3) / 4 * 4;
  if (run.workin.data_reuse > 0) return RunEnd::kGoOn;  // the first run's table stays

  if (run.worklg.debug)
    fio::write_free(run.workin.screen_channel, "Factor Labels: ", state.label_slots, run.facode.label_capacity, width);
  try {
    lay_out_label_table(state.label_table, state.labels, run.reord, run.facode.field_label_code,
                        run.facode.label_capacity, width, lenx - 1, kLabelsScratchChannel);
  } catch (const std::bad_alloc&) {
    stop_out_of_memory(fio::format("(A,I0,A,I0,A)", "the level-label table (", run.facode.label_capacity, " labels of ",
                                   width, " characters)"));
  }
  if (run.worklg.debug_print) fio::write_line(run.workin.screen_channel, "initfll done");
  return RunEnd::kGoOn;
}

namespace {

// The file name of a relationship line whose file is missing: the first
// word of the line, in the data folder ("!SAV" may rebuild the file).
std::string named_file(RunState& run) {
  const std::string_view line = run.alpha.jobline.view();
  const auto blank = line.find(' ');
  return std::string(run.alpha.data_folder.trimmed()) + std::string(line.substr(0, blank));
}

// A matrix that did not fit in the free words asks for a workspace that
// holds it (as large as the reading found it, or the file shows it)
// behind what the run has stored, kStoredMatrixShare times over with a
// quarter to spare, as the other phases ask while the workspace is as
// requested.  No request when such a workspace is
// beyond what the program may take, or would be no larger than the one
// held: the shortage then stands as the failure.
bool larger_workspace_for_matrix(RunState& run, const GetgivArgs& a, int64_t stored, int64_t lenx) {
  if (!a.short_of_room || run.facode.workspace_status != -1) return false;
  const int64_t matrix = std::max(a.words_needed, matrix_file_words(a.name, a.q.definiteness >= 2));
  if (matrix < 1 || matrix > INT64_MAX / 8) return false;
  const int64_t words = kStoredMatrixShare * (stored + matrix);
  const int64_t megabytes = (words + words / 4) / kWordsPerMegabyte + 1;
  if (megabytes <= lenx / kWordsPerMegabyte || megabytes > workspace_ceiling_megabytes()) return false;
  run.facode.workspace_status = static_cast<int32_t>(megabytes);
  return workspace_rerun_needed(run, lenx);
}

// One G-inverse or relationship-matrix file: read into the workspace at
// the next free word and registered as the next relationship structure,
// named by the first 12 characters of its name on the line.
RunEnd relationship_file(RunState& run, Workspace& x, int64_t lenx, const std::string& name) {
  GetgivArgs a;
  a.name = name;
  const std::string_view line = run.alpha.jobline.view();
  const std::string shown(line.substr(0, line.find(' ')));
  JobReader reader = run_job_reader(run);
  a.q = giv_qualifiers(reader);
  a.channel = run.workin.data_channel;
  a.screen = run.workin.screen_channel;
  a.position = x.map().next_free() - 1;
  a.free_words = lenx - a.position;
  const int64_t stored = a.position;
  a.caller_tells_shortage = true;
  if (getgiv(x, a) != 0) {
    if (larger_workspace_for_matrix(run, a, stored, lenx)) return RunEnd::kRerun;
    if (a.short_of_room)
      for (const int ch : {a.screen, channel::kReport}) fio::write_line(ch, kMatrixShortageText);
    return RunEnd::failure("Failed reading relationship file " + shown);
  }
  const std::string_view file =
      std::string_view(shown).substr(shown.rfind('/') == std::string::npos ? 0 : shown.rfind('/') + 1);
  if (add_special_structure(run, x, a.record, file.substr(0, 12)) == 0)
    return RunEnd::failure("Too many relationship matrices");
  x.map().move_to(a.position + 1);
  return RunEnd::kGoOn;
}

// One marker file: read into the packed store at the next free word,
// registered as the next relationship structure, and its genomic
// relationship matrix formed and inverted.  A run that reuses the data of
// the first run keeps that run's store and matrix.
RunEnd marker_file(RunState& run, Workspace& x, int64_t lenx, const std::string& name, LevelLabelTable& labels) {
  const std::string_view line = run.alpha.jobline.view();
  const std::string shown(line.substr(0, line.find(' ')));
  if (run.workin.data_reuse > 0) {
    run.markercommon.relationship_number = run.workin.special_structure_count;
    ++run.workin.special_structure_count;
    x.map().move_to(run.workin.first_run_next_free_word);
    return RunEnd::kGoOn;
  }
  run.markercommon.reset();
  JobReader reader = run_job_reader(run);
  run.markercommon.marker_count = std::max(option(reader, "!MA!G ", 3, 0), 0);
  if (run.worklg.debug_print) fio::write_line(run.workin.screen_channel, "AIDATA calling GET Markers");
  GetmarkersArgs a;
  a.name = name;
  a.job_base = std::string(run.alpha.outname.trimmed());
  a.channel = run.workin.data_channel;
  a.position = x.map().next_free();
  a.free_words = lenx - a.position + 1;
  a.labels = &labels;
  GetmarkersState state{run.alpha, run.markercommon, run.facode, run.reord, reader};
  if (getmarkers(x, state, a) != 0) return RunEnd::failure("Failed reading marker file " + shown);
  const std::string_view file =
      std::string_view(shown).substr(shown.rfind('/') == std::string::npos ? 0 : shown.rfind('/') + 1);
  const int32_t k = add_special_structure(run, x, a.record, file.substr(0, 12));
  if (k == 0) return RunEnd::failure("Too many relationship matrices");
  run.markercommon.relationship_number = k - 1;
  x.map().move_to(a.position);
  GblupgivArgs g;
  g.lenx = lenx;
  g.job_base = a.job_base;
  g.channel = run.workin.data_channel;
  if (gblupgiv(x, run.markercommon, g) != 0)
    return RunEnd::failure("Failed forming the relationship matrix of " + shown);
  run.workin.first_run_next_free_word = x.map().next_free();
  return RunEnd::kGoOn;
}

}  // namespace

// The file lines before the data-file line: each G-inverse or
// relationship-matrix file is read and registered, each marker file read
// into its store with its genomic relationship matrix.  The data-file line
// leaves its file name in `state`.
RunEnd aidata_relationship_lines(RunState& run, Workspace& x, int64_t lenx, int32_t& job_channel, LinePhases& state) {
  JobReader reader = run_job_reader(run);
  for (;;) {
    fio::close(run.workin.data_channel);
    std::string name;
    const bool found = setbinfle(run, name) == 0;
    if (!found) name = named_file(run);
    const FileLineKind kind = file_line_kind(name);
    if (kind == FileLineKind::kData) {
      if (!found) return RunEnd::kFailure;
      state.data_file = name;
      state.data_line_place = fio::line_place(run.workin.currentlu);
      return RunEnd::kGoOn;
    }
    run.workch.error_text.clear();
    if (kind == FileLineKind::kMarker) {
      if (!found) return RunEnd::kFailure;
      if (RunEnd end = marker_file(run, x, lenx, name, state.label_table); end != RunEnd::kGoOn) return end;
    } else if (RunEnd end = relationship_file(run, x, lenx, name); end != RunEnd::kGoOn) {
      return end;
    }
    run.alpha.jobline.clear();
    run.workin.line_length = 1;
    if (gtline(reader, job_channel) != 0) return RunEnd::kFailure;
  }
}

RecordCopy record_copy(int32_t save, DataFileKind kind) {
  int32_t v = save;
  if (v != 0 && v % 2 == 0) v = -(v / 2);
  const bool text = kind == DataFileKind::kText || kind == DataFileKind::kCsv;
  if (v == -2 || (text && v == -1)) return {v, "osrdata.dbl"};
  if ((text && v == 1) || v == 3) return {v, "osrdata.bin"};
  return {0, ""};
}

namespace {

// The column codes of the data columns: the first record position of each
// (counted from 0), its size as the declared size (-1 for a pedigree
// column, which is marked as holding recoded identities; its size becomes
// the pedigree size and its relationship code 1).
bool set_column_codes(RunState& run) {
  int32_t p = 0;
  for (int32_t i = 1; i <= run.facode.columns.count(); ++i) {
    run.workch.error_text = "Invalid definition of " + std::string(run.facode.columns.name(i).trimmed());
    const ColumnView col = table_column(run.facode, i);
    const int32_t size = col.size();
    const int32_t fields = col.field_count();
    if (fields > 1 && size % fields != 0) return false;
    col.clear_words();
    col.set_declared_size(size);
    col.set_pedigree_mark(size == -1 ? -1 : 0);
    col.set_field_offset(p);
    col.set_real_argument(0.0);
    run.smllcm.rlevel[i] = 0;
    p += fields;
    if (fields == 1 && size == -1) {
      col.set_size(run.workin.first_run_pedigree_size);
      col.set_relationship_code(1);
    }
  }
  return true;
}

// The scratch store of the records: an unnamed direct-access file, the
// file named after the job with ".scr" (!NOS above 1), or the workspace
// (!NOS 1, or when the file cannot be opened).
void open_scratch_store(RunState& run) {
  if (run.dataline.nos == 1) run.workin.scratch_channel = -1;
  if (run.workin.scratch_channel <= 0) return;
  fio::OpenSpec request;
  request.form = fio::Form::Unformatted;
  request.access = fio::Access::Direct;
  request.recl = 8 * static_cast<int64_t>(std::max(run.reord.record_length, 1));
  if (run.dataline.nos > 1) {
    request.name = std::string(run.alpha.jobname.trimmed()) + ".scr";
    request.status = fio::Status::Unknown;
  } else {
    request.status = fio::Status::Scratch;
  }
  const int status = fio::open(run.workin.scratch_channel, request);
  if (run.worklg.debug)
    fio::write_free(run.workin.screen_channel, " LU=", run.workin.scratch_channel, " !NOS ", run.dataline.nos,
                    " IOSTAT=", status);
  if (status == fio::kIoOk) return;
  fio::write_free(run.workin.screen_channel, "Scratch: " + std::string(run.alpha.jobname.trimmed()),
                  run.reord.record_length, " IO Error =", status, "  !NOS ", run.dataline.nos);
  run.workin.scratch_channel = 0;
}

// The binary copy of the records (!SAV): the copy mode and the file.
void open_record_copy(RunState& run, DataFileKind kind) {
  const RecordCopy copy = record_copy(run.dataline.save_copy, kind);
  run.workin.binary_copy_mode = copy.mode;
  if (copy.mode == 0) return;
  fio::OpenSpec request;
  request.name = copy.file;
  request.form = fio::Form::Unformatted;
  request.status = fio::Status::Replace;
  if (fio::open(kRecordCopyChannel, request) != fio::kIoOk) {
    echo(" Warning: Cannot open " + copy.file + " for the copy of the data records");
    run.workin.binary_copy_mode = 0;
    return;
  }
  fio::write(channel::kReport, "(' Data written to ',A12,A7,' any transformation')", copy.file,
             std::abs(copy.mode) > 1 ? "after" : "before");
}

// The "!PRINT" copy of the transformed records (jobname.osp).
void open_print_file(RunState& run) {
  if (run.dataline.print_setting == 0) return;
  const std::string name = std::string(run.alpha.jobname.trimmed()) + ".osp";
  fio::OpenSpec request;
  request.name = name;
  request.status = run.dataline.print_setting == 1 ? fio::Status::New : fio::Status::Replace;
  if (fio::open(kPrintChannel, request) != fio::kIoOk) {
    echo(" !PRINT qualifier ignored: " + name + " exists");
    run.dataline.print_setting = 0;
    run.workin.job_status = 0;
    return;
  }
  fio::write_line(channel::kReport, " Transformed data will be written to " + name);
}

}  // namespace

// The data-file line: its qualifiers and the qualifier lines up to the
// model line, the scratch store, then the data file opened by its kind and
// its heading lines skipped.  The file stays open on the data channel for
// the records.
RunEnd aidata_data_file_line(RunState& run, Workspace& x, int64_t lenx, LinePhases& state) {
  if (run.workin.data_reuse <= 0 && !set_column_codes(run)) return RunEnd::kFailure;
  if (run.worklg.debug_print) fio::write_line(run.workin.screen_channel, "Call DLQL");
  DataLineState options{run.alpha,  run.dataline, run.facode, run.reord,          run.smllcm,
                        run.workch, run.workin,   run.worklg, run_job_reader(run)};
  if (const Status read = aidlqual(options, x, lenx); read.failed()) return fail_with(run, read);
  if (run.worklg.debug_print) fio::write_line(run.workin.screen_channel, "DLQL done");
  if (workspace_rerun_needed(run, lenx)) return RunEnd::kRerun;

  if (run.workin.current_part > 0 && run.workin.read_part > 0)
    fio::write_line(channel::kReport, " QUALIFIER: !DOPART " + std::to_string(run.workin.read_part) + " is active");
  if (!run.alpha.cyclestring.blank())
    fio::write_line(channel::kReport, " Cycle " + std::to_string(run.workin.run_counter) + " value is " +
                                          std::string(run.alpha.cyclestring.trimmed()));
  if (run.workin.data_reuse > 0) return RunEnd::kGoOn;

  open_scratch_store(run);
  if (run.workin.b_value > 1) run.workin.prediction_channel = channel::kReport;
  const DataFileKind kind = data_file_kind(state.data_file);
  state.input_kind = kind == DataFileKind::kSingleBinary ? 1 : kind == DataFileKind::kDoubleBinary ? -1 : 0;
  if (kind == DataFileKind::kCsv) run.dataline.csv = 1;
  open_record_copy(run, kind);

  // Only a regular file is opened: a named pipe would hold the run until
  // something writes to it, and could not be read again by a later run.
  if (const std::string kind = fio::special_file_kind(state.data_file); !kind.empty()) {
    echo(" Error: Data file " + state.data_file + " is " + kind + " (" + state.data_line_place + ")");
    echo(special_data_file_hint(kind));
    return RunEnd::failure("Data file " + state.data_file + " is " + kind);
  }
  const std::string not_opened = " Error opening file " + state.data_file;
  fio::OpenSpec request;
  request.name = state.data_file;
  request.status = fio::Status::Old;
  request.action = fio::Action::Read;
  if (state.input_kind != 0) {
    request.form = fio::Form::Unformatted;
    const int status = fio::open(run.workin.data_channel, request);
    if (status != fio::kIoOk) {
      run.workin.job_status = status;
      return RunEnd::failure(not_opened);
    }
    if (state.pedigree_present && run.dataline.recode == 0)
      fio::write_line(channel::kReport, " Warning: Check if you need the !RECODE qualifier");
    if (state.input_kind > 0)
      fio::write_line(channel::kReport, " Reading " + state.data_file + " as BINARY SINGLE PRECISION");
    if (run.reord.label_block_count > 0) {
      const std::string warning = " Warning: The !A qualifier is ignored when reading BINARY data";
      fio::write_line(channel::kScreen, warning);
      if (run.workin.screen_channel == channel::kLog) fio::write_line(channel::kLog, warning);
      fio::write_line(channel::kReport, warning);
    }
  } else {
    fio::write(channel::kReport, "(' Reading ',A,' FREE FORMAT skipping ',I5,' lines')", state.data_file,
               run.dataline.skip_lines);
    request.recl = kDataLineLength;
    if (fio::open(run.workin.data_channel, request) != fio::kIoOk) return RunEnd::failure(not_opened);
    // Text of 16-bit characters would be read as bytes, every other one a
    // NUL: it is refused with the encoding named.
    if (const std::string wide = fio::wide_text_encoding(run.workin.data_channel); !wide.empty()) {
      echo(" Error: Data file " + state.data_file + " is " + wide + " text (" + state.data_line_place + ")");
      echo(std::string(9, ' ') + "Only 8-bit text can be read: save the file as UTF-8 (or ASCII) text.");
      return RunEnd::failure("Data file " + state.data_file + " is " + wide + " text");
    }
    if (const std::string binary = fio::binary_content(run.workin.data_channel); !binary.empty()) {
      echo(" Error: Data file " + state.data_file + " is not a text file: it holds " + binary + " (" +
           state.data_line_place + ")");
      echo(std::string(9, ' ') +
           "Binary data files are read by their ending: .bin (single) or .dbl (double precision).");
      return RunEnd::failure("Data file " + state.data_file + " is not a text file");
    }
    // An empty file, or heading lines to skip that run past its end, leave
    // no record: the run ends with a text naming the file and the line.
    // (Without lines to skip, the size tells: nothing is read ahead.)
    std::string dropped;
    int32_t lines = 0;
    while (lines < run.dataline.skip_lines && fio::read_line(run.workin.data_channel, dropped) == fio::kIoOk) ++lines;
    std::error_code ec;
    const bool empty =
        lines == 0 && (run.dataline.skip_lines > 0 || std::filesystem::file_size(state.data_file, ec) == 0);
    if (empty || lines < run.dataline.skip_lines) {
      const std::string reason =
          empty ? " is empty" : fio::format("(A,I0,A,I0)", " has ", lines, " lines; !SKIP ", run.dataline.skip_lines);
      echo(" Error: Data file " + state.data_file + reason + " (" + state.data_line_place + ")");
      return RunEnd::failure(empty ? "Data file " + state.data_file + " is empty"
                                   : "!SKIP passes the end of data file " + state.data_file);
    }
  }
  open_print_file(run);

  xmla("Cycle", "open");
  xmli("CycleNumber", run.workin.run_counter);
  if (!run.alpha.cyclestring.blank()) xmla("CycleString", run.alpha.cyclestring.trimmed());
  for (int32_t i = 1; i <= run.facode.columns.count(); ++i) table_column(run.facode, i).set_constraint(1);
  if (run.dataline.imputation_count > 0)
    fio::write_free(channel::kReport, " Random Number Seed ", q7kcrn.job_seed, q7kcrn.seeds[1][1], q7kcrn.seeds[1][2],
                    q7kcrn.seeds[1][3]);
  return RunEnd::kGoOn;
}

}  // namespace ostrel
