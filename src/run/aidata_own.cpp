/*
 * Walks the structure table and, for each OWN structure, finds its special block, checks that the
 * areas it names lie inside the workspace, and hands the parameters and those areas to aidown. The
 * first failure ends the walk, so later structures are not exchanged.
 */
#include "run/aidata_own.h"

#include <string>

#include "shared/numbers.h"
#include "varstruct/own_exchange.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The special-structure block of OWN structure s, 0 when it has none.
int32_t own_block_of(RunState& run, Workspace& ws, int32_t s) {
  for (int32_t k = 1; k <= run.workin.special_structure_count; ++k)
    if (special_block(ws, k, special_word::kCode) == kOwnBlock + s) return k;
  return 0;
}

int32_t exchange(RunState& run, Workspace& ws, StructureAreas& areas, int32_t s) {
  StructureRecord r = areas.table.record(s);
  const int32_t k = own_block_of(run, ws, s);
  if (k == 0) return 1;
  const int64_t real = special_block(ws, k, special_word::kPoints);
  const int64_t ints = special_block(ws, k, special_word::kHeader);
  // One packed matrix more than there are parameters, so 2 parameters take 3; widened first so the
  // product is formed in 64 bits.
  const int64_t cells = (static_cast<int64_t>(r.parameter_count()) + 1) * packed_length(r.dimension());
  // Positions count from 1: 18 cells from word 101 end at 118, which lenx must reach. The integer
  // view has two words per real.
  if (real < 1 || ints < 1 || real - 1 + cells > ws.lenx() || ints + 1 > 2 * ws.lenx()) return 1;
  int32_t error = 0;
  OwnExchangeArgs a;
  // Starts one element early, as the area below does, so that index 1 is the first parameter.
  a.parameters = areas.parameters.value.subspan(at(r.first_parameter() - 1), at(r.parameter_count() + 1));
  a.q = r.parameter_count();
  a.control = &r.own_control();
  a.n = r.dimension();
  a.area = std::span<double>(&ws.x(real) - 1, at(cells + 1));
  a.layout = &ws.ix(ints);
  a.fourth = &ws.ix(ints + 1);
  a.job_name = run.alpha.jobname.view();
  a.program = run.dataline.own_program.view();
  a.message_unit = run.workin.screen_channel;
  a.error = &error;
  return aidown(a);
}

}  // namespace

int32_t run_own_exchanges(RunState& run, Workspace& ws, StructureAreas& areas) {
  for (int32_t s = 1; s <= areas.table.count(); ++s) {
    if (areas.table.record(s).form_class() != form_class::kOwn) continue;
    const std::string saved(run.workch.error_text.view());
    run.workch.error_text = " READING OWN structures " + std::string(run.alpha.jobname.trimmed());
    if (exchange(run, ws, areas, s) != 0) return 1;
    run.workch.error_text = saved;
  }
  return 0;
}

}  // namespace ostrel
