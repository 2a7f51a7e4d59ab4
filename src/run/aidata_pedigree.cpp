// The pedigree line of a run: the areas of the pedigree route are laid out
// in the workspace, the line is handed to aipeda, and what stays for the
// rest of the run (G-inverse record 1, the inverse and the identity block)
// is kept below the next free word.
#include <algorithm>
#include <array>
#include <fstream>
#include <string>

#include "genetics/ainverse.h"
#include "genetics/group_inverse.h"
#include "genetics/older_pedigree.h"
#include "genetics/pedigree_line.h"
#include "language/gtline.h"
#include "run/run_states.h"
#include "run/aidata_lines.h"
#include "run/aidata_structures.h"
#include "shared/fio/format.h"
#include "shared/fio/write.h"

namespace ostrel {

namespace {

// The identity block (order list, then the closed identity table) copied
// into the integer view from word `to`; returns the words copied.
int64_t keep_identities(Workspace& ws, const PedigreeLineArgs& a, int64_t to) {
  const PedigreeDivision& d = a.areas.division;
  const PedigreeResult& r = a.outcome.read;
  const int64_t n = r.nident;
  const bool alphanumeric = a.settings.idform > 2;
  const int64_t table_words = alphanumeric ? n + r.idwords : (a.settings.idform == 2 ? 2 * n : n);
  int64_t w = to;
  for (int64_t k = 1; k <= n; ++k) ws.ix(w++) = a.areas.area[static_cast<std::size_t>(d.order_first + k - 2)];
  for (int64_t k = 1; k <= table_words; ++k) ws.ix(w++) = a.areas.area[static_cast<std::size_t>(d.table_first + k - 2)];
  return w - to;
}

// Lines of a text file (0 when it cannot be read).
int64_t count_lines(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  int64_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// A pedigree that did not fit: the workspace it asks for, or the failure
// when no larger workspace can be asked for (the workspace was reduced or
// is at its maximum).
RunEnd pedigree_out_of_room(RunState& run, int64_t lenx, int64_t base, const PedigreeLineArgs& a) {
  int64_t entries = a.outcome.read.entries;
  if (entries <= 0) {
    // The reader stopped early: every line is an entry, and parents met
    // only as parents add a few more.
    const int64_t lines = std::max(count_lines(a.file_name), int64_t{a.outcome.read.status});
    entries = lines + lines / 4 + 1;
  }
  const int64_t megabytes =
      std::max(pedigree_workspace_words(entries, a.settings.idform, a.settings.groups, base) / kWordsPerMegabyte + 1,
               2 * (lenx / kWordsPerMegabyte));
  if (run.facode.workspace_status == -1) {
    run.facode.workspace_status = static_cast<int32_t>(std::min<int64_t>(megabytes, INT32_MAX));
    if (workspace_rerun_needed(run, lenx)) return RunEnd::kRerun;
  }
  const std::string text =
      fio::format("(A,I0,A,I0,A)", " Error: The pedigree of about ", entries, " identities does not fit in the ",
                  lenx / kWordsPerMegabyte, " Mbyte workspace");
  fio::write_line(a.screen_channel, text);
  fio::write_line(channel::kReport, text);
  return RunEnd::failure("Pedigree out of workspace");
}

}  // namespace

PedigreeIdentities pedigree_identity_view(RunState& run, Workspace& ws) {
  PedigreeIdentities p;
  const int64_t n = run.workin.pedigree_identities;
  if (!run.workin.identity_block.placed() || n < 1) return p;
  const int32_t form = run.workin.pedigree_pack_form;
  const int64_t words = form > 2 ? n + run.workin.pedigree_identity_words : (form == 2 ? 2 * n : n);
  p.table =
      std::span<const int32_t>(ws.idata() + run.workin.identity_block.base() + n, static_cast<std::size_t>(words));
  p.idform = run.workin.pedigree_identity_kind;
  p.count = static_cast<int32_t>(n);
  p.entries = run.pedalfsize.entries;
  return p;
}

int64_t pedigree_workspace_words(int64_t entries, int32_t idform, int32_t groups, int64_t base) {
  const int64_t n = std::max<int64_t>(entries, 1);
  // The reader's division: maxPED = free words / (2 idform + 10).
  const int64_t division = (2 * std::max(idform, 1) + 10) * n;
  // The builder's areas in the reals below the half: the packed inverse,
  // the store's values and nodes, 1 + F and the work areas.
  const int64_t cap = std::max(ainverse_node_capacity(n), group_inverse_node_capacity(n, groups));
  const int64_t builder = cap + (n + cap + 1) / 2 + 2 * cap + n + std::max(ainverse_real_words(n), 4 * (n + 2)) +
                          (std::max(ainverse_int_words(n), 3 * (n + 2)) + 1) / 2 + 16;
  // The reals end at the half less the entry values (a twelfth).
  const int64_t reals = 12 * (builder + base + 2) / 5;
  // A quarter more for what the estimate does not see (!XLINK, !DOM).
  return std::max(division, reals) / 4 * 5;
}

RunEnd aidata_pedigree_line(RunState& run, Workspace& ws, int64_t lenx, int32_t& job_channel, LinePhases& state,
                            const InverseBuilder& builder) {
  JobReader reader = run_job_reader(run);
  run.workin.pedigree_identity_kind = 1;
  run.workin.identity_block = {};  // nothing of an earlier run's pedigree is used
  if (!state.pedigree_present) return RunEnd::kGoOn;
  const std::string_view line = run.alpha.jobline.view();
  const bool older = run.worklg.v2 || line.find("!OLD") != std::string_view::npos;

  // Reals from the next free word up to the half; the pedigree integer
  // area is the upper half, scratch until the identity block is copied
  // down; the entry values take the top of the real area.
  const int64_t base = ws.map().next_free() - 1;
  const int64_t half = lenx / 2;
  const int64_t free_words = 2 * (lenx - half);
  const int64_t pedval_words = free_words / 12 + 1;
  const int64_t real_words = half - base - pedval_words;
  if (real_words < 16) {
    return RunEnd::failure("Insufficient workspace.");
  }
  PedigreeLineArgs a;
  a.areas.area = std::span<int32_t>(ws.idata() + 2 * half, static_cast<std::size_t>(free_words));
  a.areas.free_words = free_words;
  a.areas.reals = std::span<double>(ws.xdata() + base - 1, static_cast<std::size_t>(real_words) + 1);
  a.areas.ints = std::span<int32_t>(ws.idata() + 2 * base - 1, 2 * static_cast<std::size_t>(real_words) + 1);
  a.areas.real_base = base;
  a.areas.pedval = std::span<double>(ws.xdata() + base + real_words - 1, static_cast<std::size_t>(pedval_words) + 1);
  a.real_position = 1;
  std::array<int32_t, 6> record{};
  a.record = record;
  a.folder_prefix = std::string(run.alpha.data_folder.trimmed());
  a.test_mode = run.worklg.test;
  a.screen_channel = run.workin.screen_channel;
  a.builder = builder;
  PedigreeState pedigree{run.alpha.jobline, run.alpha.outname, run.pedalfsize.entries, run.facode.version_number,
                         reader};
  if ((older ? aidped(pedigree, a) : aipeda(pedigree, a)) != 0) {
    if (a.outcome.status > 0 && a.outcome.out_of_room) return pedigree_out_of_room(run, lenx, base, a);
    return RunEnd::failure(a.file_name.empty() ? "Pedigree line" : a.file_name);
  }

  // G-inverse record 1 is special block 2 (words 6..10 of the integer
  // view): record r lies in block r + 1, behind the locator block.
  for (int k = 1; k <= 5; ++k) ws.ix(5 + k) = record[static_cast<std::size_t>(k)];
  // The further inverses of the pedigree (sex-linked, dominance) follow as
  // the next records, so that giv(term, 1), giv(term, 2), ... name them.
  for (const ExtraInverse& e : a.outcome.extra) {
    const std::array<int32_t, 5> words{e.record[1], e.record[2], e.record[3], e.record[4], e.record[5]};
    if (add_special_structure(run, ws, words, e.name) == 0) {
      return RunEnd::failure("Too many relationship matrices");
    }
  }
  const int64_t used = base + a.real_position;
  const int64_t copied = keep_identities(ws, a, 2 * used + 1);
  run.workin.identity_block = IntArea("pedigree identities", 2 * used + 1, copied);
  run.workin.pedigree_identities = a.outcome.read.nident;
  run.workin.pedigree_identity_words = a.outcome.read.idwords;
  run.workin.pedigree_pack_form = a.settings.idform;
  run.workin.pedigree_upper_case = a.settings.upper;
  ws.map().move_to(used + (copied + 1) / 2 + 1);
  run.workin.pedigree_identity_kind = a.outcome.read.idform;
  run.workin.first_run_pedigree_size = a.outcome.read.entries;

  run.alpha.jobline.clear();
  run.workin.line_length = 1;
  return gtline(reader, job_channel) == 0 ? RunEnd::kGoOn : RunEnd::kFailure;
}

}  // namespace ostrel
