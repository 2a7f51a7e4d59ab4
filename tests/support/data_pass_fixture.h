// The whole working-variate road of one iteration on a small linear mixed
// model, for the tests of the data pass and the AI step: the structures
// formed by the real formation (q7vvsf), the equations assembled by the
// data part and the random-term blocks (q7vxxs, q7vxxg) and absorbed
// (q7vxxa), the random-term working variates (q7vwvg), then the code under
// test: the data pass, the two-block merge and the AI step.
//
// The model and its dense reference are in support/block_model.h.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "mme/ginverse_blocks.h"
#include "mme/data_part.h"
#include "reml/ai_wrapper.h"
#include "reml/wv_data_pass.h"
#include "reml/wv_random.h"
#include "support/absorb_fixture.h"
#include "support/block_model.h"
#include "support/formation_fixture.h"
#include "support/mme_fixture.h"
#include "support/wv_fixture.h"

namespace ostrel::testing_support {

// Carries one small model through the stages of an iteration, each stage leaving its results in
// members that the next one reads. A test calls prepare() first and goes on only if it returns
// true, then calls run(), or run_pass_only() followed by run_step_only(). The data pass fills the
// pool, the spill state and the AI triangle; the merge adds the random-term rows through the same
// pool access, and the AI step finishes from there. Marks on equations go in between prepare() and
// the pass, and the per-value table and progress switch must be set before the pass, because its
// arguments are built when it starts.
struct PipelineOptions {
  // Number of leading positions in the elimination order that stay dense. Shuffling leaves them in
  // place, and the augmented result is a packed triangle of this order.
  int32_t ndense = 1;
  bool shuffled = false;
  int64_t pool_capacity = 0;  // 0: room for every row
  int32_t spill_channel = 0;  // 0: spilling off; else the (positive) channel to open
  int32_t spill_length = 6800;
  int32_t request = 0;  // the augmented inverse
};

// The road of one iteration over a BlockModel; every area is owned here.
class DataPassPipeline : public FormationTest {
 public:
  // Also runs after a test that stopped before the data pass, when spill_ is still as constructed.
  void TearDown() override {
    close_ai_spill(spill_);
    FormationTest::TearDown();
  }

  // Forms the structures, assembles and absorbs the equations and builds
  // the random-term working variates.  False (with a test failure) when a
  // stage before the code under test fails.
  bool prepare(const BlockModel& m, const PipelineOptions& o) {
    // The stages below read the model and options from these copies. Their order is fixed:
    // assembly needs the formed structures and their numbers, absorption needs the system assembly
    // builds, and the random variates need the solutions from absorption.
    m_ = m;
    o_ = o;
    if (!form_structures()) return false;
    if (!assemble()) return false;
    if (!absorb()) return false;
    return random_variates();
  }

  // The code under test: the data pass, the two-block merge and the AI step.
  int32_t run() {
    // A nonzero return from a stage only stops the sequence; what the caller gets is status, which
    // each stage sets through its reference.
    int32_t status = 0;
    if (data_pass(status) != 0) return status;
    if (two_block(status) != 0) return status;
    ai_step(status);
    return status;
  }

  // The data pass alone (no merge, no AI step).
  int32_t run_pass_only() {
    int32_t status = 0;
    data_pass(status);
    return status;
  }
  // The merge and the AI step after run_pass_only.
  int32_t run_step_only() {
    // Starts from the pool, spill state, AI triangle and pass_.target as run_pass_only left them,
    // so calling it without that pass has nothing valid to merge.
    int32_t status = 0;
    if (two_block(status) == 0) ai_step(status);
    return status;
  }
  // Writable, so rows can be altered between run_pass_only and run_step_only. The next data pass
  // replaces the whole pool.
  WvPool& pool_rows() { return pool_; }
  // Marks equation e as found singular before the pass.
  void mark_singular(int32_t e) { ab_->table.table.term_code(e) = -1; }
  // The per-value table of the pass (mode 4), column 1 as given.
  void use_table(const std::vector<double>& column1) {
    // Four columns of equal length one after another, with [0] unused. For 3 values the size is
    // 13, column 1 takes 1..3 and column 2 starts at 4. Give column1 exactly one entry per model
    // value, since per_value() and the pass use that count as the column length.
    table_.assign(4 * column1.size() + 1, 0.0);
    for (size_t k = 0; k < column1.size(); ++k) table_[k + 1] = column1[k];
    table_on_ = true;
  }
  // Both k and column count from 1: with 6 values, value 3 of column 2 is at 1 * 6 + 3 = 9.
  double per_value(int64_t k, int32_t column) const {
    return table_[static_cast<size_t>((column - 1) * m_.values() + k)];
  }
  void print_progress() { progress_ = true; }

  const BlockModel& model() const { return m_; }
  double ai(int i, int j) const { return ai_[static_cast<size_t>(packed_index(i, j))]; }
  double inverse_diagonal(int e) const { return ab_->pivots[static_cast<size_t>(e)]; }
  const WvSpill& spill() const { return spill_; }
  const WvPool& pool() const { return pool_; }
  // Both i and j run from 1 to ndense, the order of the packed triangle the AI step fills.
  double augmented(int i, int j) const { return result_[static_cast<size_t>(packed_index(i, j))]; }
  // ai_step and data_pass reset these argument blocks before filling them, so a change made
  // beforehand is lost; use them to look at what a stage was given or left.
  AiStepArgs& step() { return step_; }
  DataPassArgs& pass() { return pass_; }

 protected:
  bool form_structures();
  void form_with_patterns();
  bool assemble();
  bool absorb();
  bool random_variates();
  int32_t data_pass(int32_t& status);
  int32_t two_block(int32_t& status);
  void ai_step(int32_t& status);

  // Each fixed effect counts as a term of one level, so 2 fixed effects and 1 random factor give 3
  // terms. The term lists hold one entry more, for the unused [0].
  int32_t terms() const { return m_.fixed() + static_cast<int32_t>(m_.levels.size()); }

  // The argument blocks refer to the areas below and the stages write into them, which is why ai()
  // can read ai_ directly. Resizing an area after its block is filled would break that link.
  BlockModel m_;
  PipelineOptions o_;
  int32_t residual_structure_ = 0;
  int32_t residual_parameter_ = 0;
  std::vector<int32_t> term_structures_;
  std::unique_ptr<FormedStructures> formed_;
  std::unique_ptr<DesignOwner> design_;
  std::unique_ptr<Absorption> ab_;
  std::vector<int32_t> sizes_, codes_, submodels_, eq_codes_, multipliers_, columns_;
  std::unique_ptr<NodeArea> random_nodes_, data_nodes_, pool_nodes_;
  RandomTermVariates random_;
  std::vector<double> row_values_, e_, f_, solutions_;
  std::vector<int32_t> row_columns_, pointers_;
  std::vector<double> residuals_, t_, v_, block_, ai_, working_row_;
  std::vector<double> pc_values_, ps_values_, pr_values_;
  std::vector<int32_t> pc_columns_, ps_columns_, pr_columns_, pointer_work_, flags_;
  ProductWork product_;
  ProductRow row_;
  WvPool pool_;
  WvSpill spill_;
  std::vector<double> rec_v_, read_v_;
  std::vector<int32_t> rec_c_, read_c_, inverse_order_;
  std::vector<DataPassSection> sections_;
  std::vector<ResidualPattern> patterns_;
  std::vector<int32_t> record_patterns_, mv_columns_, mv_pointers_;
  std::vector<double> mask_;
  MultivariateRows multivariate_;
  std::vector<double> table_;
  bool table_on_ = false;
  bool progress_ = false;
  StructureTable structure_table_ = table();
  DataPassArgs pass_;
  AiStepArgs step_;
  std::vector<double> dense_rows_, augmented_, result_;
};

inline bool DataPassPipeline::form_structures() {
  std::vector<int32_t> term_parameters;
  term_structures_.clear();
  // Random-term parameters are added ahead of the residual ones, and columns_ later gives the AI
  // columns the same order.
  for (double g : m_.gamma) term_parameters.push_back(add_parameters({g}));
  int32_t residual_first = 0, residual_count = 0;
  if (m_.residual == BlockModel::Residual::kScaledIdentity) {
    residual_parameter_ = add_parameters({m_.sigma(1, 1)});
  } else {
    std::vector<double> p;
    // Lower triangle by rows. For two traits an unstructured residual gives (1,1), (2,1), (2,2),
    // three parameters; a diagonal one gives (1,1) and (2,2) only.
    for (int i = 1; i <= m_.t; ++i)
      for (int j = 1; j <= i; ++j)
        if (m_.residual == BlockModel::Residual::kUs || i == j) p.push_back(m_.sigma(i, j));
    residual_first = add_parameters(p);
    residual_count = static_cast<int32_t>(p.size());
  }
  // The residual takes one of three shapes: a stored matrix, named by the negative of its
  // special's number; an identity over all values for one trait; or records by traits. In the
  // last, 12 values of 3 traits become an identity of order 4 followed directly by a trait
  // structure of order 3. Only the first number is kept, so the two must stay adjacent.
  if (!m_.stored.empty()) {
    const int32_t e = add_special(m_.values(), 8, 0.0, m_.stored, {}, 0);
    residual_structure_ = add_structure(m_.values(), -e, 0, 0);
  } else if (m_.t == 1) {
    residual_structure_ = add_structure(m_.values(), form_class::kIdentity, 0, 0);
  } else {
    residual_structure_ = add_structure(m_.records(), form_class::kIdentity, 0, 0);
    add_structure(m_.t, m_.residual == BlockModel::Residual::kUs ? form_class::kUs : form_class::kDiag, residual_first,
                  residual_count);
  }
  for (size_t k = 0; k < m_.levels.size(); ++k)
    term_structures_.push_back(add_structure(m_.levels[k], form_class::kIdentity, term_parameters[k], 1));
  if (m_.present.empty()) {
    form();
  } else {
    form_with_patterns();
  }
  EXPECT_EQ(args().error, 0);
  // Taken again now that forming has finished, replacing the table made at construction. It is a
  // member because the merge and the AI step are given its address.
  structure_table_ = table();
  formed_ = std::make_unique<FormedStructures>(
      FormedStructures{table(), structure_entries_, args().work, logdets_, specials(), special_reals_, special_ints_});
  return args().error == 0;
}

// Missing traits: one pattern per distinct set of present traits (bit
// t - l for trait l), in order of first appearance, with its record count;
// the residual's US takes the pattern inverses.
inline void DataPassPipeline::form_with_patterns() {
  const int t = m_.t;
  // Entry 0 of the three lists is a placeholder, so real patterns count from 1. A record with no
  // trait present has bits 0, which matches entry 0, and so gets no pattern of its own.
  patterns_ = {ResidualPattern{}};
  record_patterns_ = {0};
  std::vector<int32_t> bits_of = {0};
  for (int r = 0; r < m_.values() / t; ++r) {
    // With 3 traits, of which 1 and 3 are present, bits becomes 4 + 1 = 5.
    int32_t bits = 0;
    for (int l = 1; l <= t; ++l)
      if (m_.present[static_cast<size_t>(r * t + l - 1)]) bits |= 1 << (t - l);
    auto k = static_cast<int32_t>(std::find(bits_of.begin(), bits_of.end(), bits) - bits_of.begin());
    if (k == static_cast<int32_t>(bits_of.size())) {
      bits_of.push_back(bits);
      // One integer holds two things: the structure number times the factor, and below it the
      // record count, raised by one for each record. The + 1 picks the trait structure, which
      // follows the identity over records.
      patterns_.push_back(ResidualPattern{bits, (residual_structure_ + 1) * kPatternStructureFactor, {}});
    }
    ++patterns_[static_cast<size_t>(k)].structure_and_count;
    record_patterns_.push_back(k);
  }
  trait_count = t;
  mask_.assign(static_cast<size_t>(t) + 1, 0.0);
  // Builds the arguments here instead of calling form(), so that the pattern fields can be filled
  // before the formation runs. The count passed on leaves out placeholder 0.
  args_ = std::make_unique<FormationArgs>(make_args());
  args().residual.patterns = patterns_;
  args().residual.count = static_cast<int32_t>(patterns_.size()) - 1;
  args().residual.trait_count = t;
  args().residual.mask = mask_;
  args().residual_structure_count = 2;
  q7vvsf(args());
}

inline bool DataPassPipeline::assemble() {
  const int32_t neq = m_.neq();
  design_ = std::make_unique<DesignOwner>(neq);
  // Room for a thousand values: the entries, the row starts and the
  // weights apart, the equation numbers in the upper half.
  EXPECT_TRUE(design_->ws.allocate(65536));
  design_->rows.equation_origin = 2 * design_->ws.half();
  // These bounds belong together: 9000 entries end below the row starts at 10000, which have 2000
  // places before the weights at 12000. A larger model has to move all of them.
  design_->rows.capacity = 9000;
  design_->rows.row_start_list = 10000;
  design_->rows.weight_base = 12000;
  for (int i = 1; i <= m_.values(); ++i) {
    // Equation 1 is the data, so fixed effect j is equation 1 + j and random effect j comes after
    // all the fixed ones: with 2 fixed effects, random effect 3 is equation 6. Zero coefficients
    // are left out.
    std::vector<std::pair<int32_t, double>> entries;
    for (int j = 1; j <= m_.fixed(); ++j)
      if (m_.x(i, j) != 0.0) entries.push_back({1 + j, m_.x(i, j)});
    for (int j = 1; j <= m_.random(); ++j)
      if (m_.z(i, j) != 0.0) entries.push_back({1 + m_.fixed() + j, m_.z(i, j)});
    // A missing value keeps its row, with kMissing as its data, so value numbers still line up
    // with the record patterns.
    const bool present = m_.present.empty() || m_.present[static_cast<size_t>(i - 1)];
    design_->add(present ? m_.y[static_cast<size_t>(i - 1)] : kMissing, entries);
  }
  sizes_ = {0};
  codes_ = {0};
  submodels_ = {0};
  multipliers_ = {0};
  // Entry j is the term of effect j, that is of equation 1 + j. Two fixed effects and one factor
  // of 3 levels give 0, 1, 2, 3, 3, 3.
  eq_codes_ = {0};
  for (int j = 1; j <= m_.fixed(); ++j) {
    sizes_.push_back(1);
    codes_.push_back(0);
    eq_codes_.push_back(j);
  }
  for (size_t k = 0; k < m_.levels.size(); ++k) {
    sizes_.push_back(m_.levels[k]);
    // Fixed effects carry code 0; a random term carries 10000 plus its structure number.
    codes_.push_back(10000 + term_structures_[k]);
    for (int l = 0; l < m_.levels[k]; ++l) eq_codes_.push_back(m_.fixed() + static_cast<int32_t>(k) + 1);
  }
  submodels_.assign(sizes_.size(), 0);
  multipliers_.assign(sizes_.size(), 1);
  StoreOwner store(neq, 1, 4000);
  WorkOwner work(2200);
  DataPartArgs d;
  d.store = &store.s;
  d.design = &design_->rows;
  d.value_count = m_.values();
  d.formed = formed_.get();
  d.structure = residual_structure_;
  d.component_count = m_.t == 1 ? 1 : 2;
  d.gamma = gamma_;
  // With several traits the variances already sit in the trait structure's parameters, so the
  // scale is 1; using sigma(1, 1) as well would count it twice.
  d.sigma2 = m_.t == 1 ? m_.sigma(1, 1) : 1.0;
  d.work = &work.data;
  if (!m_.present.empty()) {
    d.traits = m_.t;
    d.patterns = patterns_;
    d.record_patterns = record_patterns_;
  }
  q7vxxs(d);
  EXPECT_EQ(d.error, 0);
  RandomBlocksArgs g;
  g.store = &store.s;
  g.term_sizes = sizes_;
  g.term_codes = codes_;
  g.gamma = gamma_;
  g.formed = formed_.get();
  g.work = &work.blocks;
  g.xfa = &work.xfa;
  q7vxxg(g);
  EXPECT_EQ(g.error, 0);
  // The store lives only in this function, so its content is copied out densely into the system
  // that the absorption is built from.
  const Mat c = store.dense();
  System sys(neq);
  for (int i = 1; i <= neq; ++i)
    for (int j = 1; j <= neq; ++j) sys.at(i, j) = c(i, j);
  std::vector<int32_t> term_sizes(sizes_.begin() + 1, sizes_.end());
  ab_ = std::make_unique<Absorption>(sys, o_.ndense, eq_codes_, term_sizes);
  return d.error == 0 && g.error == 0;
}

inline bool DataPassPipeline::absorb() {
  std::vector<int> order(static_cast<size_t>(m_.neq() + 1));
  for (size_t p = 0; p < order.size(); ++p) order[p] = static_cast<int>(p);
  // Swaps neighbours beyond the dense positions. For 6 equations and ndense 1 the order becomes 1,
  // 3, 2, 5, 4, 6; the bound leaves a last unpaired position alone.
  if (o_.shuffled)  // a fixed scramble of the sparse positions
    for (size_t p = static_cast<size_t>(o_.ndense) + 1; p + 1 < order.size(); p += 2) std::swap(order[p], order[p + 1]);
  ab_->set_order(order);
  EXPECT_EQ(ab_->run(), 0);
  return ab_->ierr == 0;
}

inline bool DataPassPipeline::random_variates() {
  const int32_t neq = m_.neq();
  // One node per equation plus 40 more for each: 410 nodes for 10 equations.
  const int64_t room = neq + 40 * neq;
  random_nodes_ = std::make_unique<NodeArea>(room);
  columns_.assign(kParameters + 1, 0);
  // Parameter k goes to AI column k; the other parameters keep column 0.
  for (int32_t k = 1; k <= m_.parameters(); ++k) columns_[static_cast<size_t>(k)] = k;
  row_values_.assign(2200, 0.0);
  row_columns_.assign(2200, 0);
  pointers_.assign(2200, 0);
  e_.assign(2200, 0.0);
  f_.assign(2200, 0.0);
  solutions_ = ab_->solutions;
  random_ = RandomTermVariates{};
  random_.nodes = random_nodes_->view();
  random_.count = neq;
  random_.capacity = room;
  random_.column_of = columns_;
  random_.terms = terms();
  random_.levels = sizes_;
  random_.submodels = submodels_;
  random_.gamma = gamma_;
  random_.structure_codes = codes_;
  random_.solutions = solutions_;
  random_.equations = neq;
  random_.formed = formed_.get();
  random_.logdet_multipliers = multipliers_;
  random_.parameter_entries = parameter_entries_;
  random_.row = WvRowWork{row_values_, row_columns_, pointers_};
  random_.e = e_;
  random_.f = f_;
  int32_t error = 0;
  EXPECT_EQ(q7vwvg(random_, error), 0);
  EXPECT_EQ(error, 0);
  return error == 0;
}

inline int32_t DataPassPipeline::data_pass(int32_t& status) {
  const int32_t neq = m_.neq(), n = m_.parameters();
  const int64_t values = m_.values();
  // The pool: the rows by equation; the spill state.
  const int64_t capacity = o_.pool_capacity > 0 ? o_.pool_capacity : neq + 1 + 4 * neq * n;
  // By default the pool has room for four nodes per equation and parameter besides the neq + 1: 5
  // equations and 2 parameters give 6 + 40 = 46.
  pool_nodes_ = std::make_unique<NodeArea>(capacity + 2);
  pool_ = WvPool{pool_nodes_->view()};
  pool_.capacity = capacity;
  pool_.start(neq);
  rec_v_.assign(static_cast<size_t>(o_.spill_length) + 1, 0.0);
  rec_c_.assign(static_cast<size_t>(o_.spill_length) + 1, 0);
  read_v_ = rec_v_;
  read_c_ = rec_c_;
  inverse_order_.assign(static_cast<size_t>(neq) + 1, 0);
  // The channel goes in with its sign reversed, so option 20 is stored as -20 and 0 stays 0, which
  // leaves spilling off.
  spill_ = WvSpill{-o_.spill_channel, 0, o_.spill_length, rec_v_, rec_c_, read_v_, read_c_, inverse_order_, 19};
  // Work areas of the pass.
  residuals_.assign(static_cast<size_t>(values) + 1, 0.0);
  t_.assign(static_cast<size_t>(n) + 1, 0.0);
  v_ = t_;
  block_.assign(static_cast<size_t>(values) + 1, 0.0);
  // Cleared here only. The AI step gets the same triangle without another reset, so what the data
  // pass put there is kept.
  ai_.assign(static_cast<size_t>(n * (n + 1) / 2) + 1, 0.0);
  const size_t w = static_cast<size_t>(values) + 64;
  pc_values_.assign(w, 0.0);
  ps_values_.assign(w, 0.0);
  pr_values_.assign(w, 0.0);
  pc_columns_.assign(w, 0);
  ps_columns_.assign(w, 0);
  pr_columns_.assign(w, 0);
  pointer_work_.assign(w + 64, 0);
  product_ = ProductWork{pc_values_, pc_columns_, ps_columns_, ps_values_, pointer_work_};
  row_ = ProductRow{pr_columns_, pr_values_, 0};
  const int64_t data_room = values + 4 * values * n;
  data_nodes_ = std::make_unique<NodeArea>(data_room + 1);

  // Section 0 is a placeholder; section 1 covers all the values. Only the one-trait model names a
  // residual parameter and takes its variance as the scale, matching the choice made in
  // assemble().
  sections_ = {DataPassSection{}, DataPassSection{values, residual_structure_, m_.t == 1 ? 1 : 2,
                                                  m_.t == 1 ? residual_parameter_ : 0, 1.0}};
  if (m_.t == 1) sections_[1].sigma2 = m_.sigma(1, 1);
  pass_ = DataPassArgs{};
  pass_.sections = sections_;
  pass_.design = &design_->rows;
  pass_.solutions = ab_->solutions;
  pass_.neq = neq;
  pass_.residuals = residuals_;
  pass_.residual_rows = values;
  pass_.formed = formed_.get();
  pass_.gamma = gamma_;
  pass_.parameter_entries = parameter_entries_;
  pass_.column_of = columns_;
  pass_.n = n;
  pass_.ai = ai_;
  pass_.random_rows = random_nodes_->view();
  pass_.data_rows = data_nodes_->view();
  pass_.data_capacity = data_room;
  // The merge reuses this access, so both stages write to the same pool and spill state with the
  // same window of equations.
  pass_.target = WvPoolAccess{&pool_, &spill_, WvWindow{o_.ndense, neq, ab_->table.table, 0}};
  pass_.product = &product_;
  pass_.row = &row_;
  pass_.row_work = WvRowWork{row_values_, row_columns_, pointers_};
  pass_.t = t_;
  pass_.v = v_;
  pass_.block = block_;
  pass_.e = e_;
  pass_.f = f_;
  if (table_on_) pass_.table = PerValueTable{table_, values, 4};
  pass_.progress_letters = progress_;
  if (!m_.present.empty()) {
    mv_columns_.assign(static_cast<size_t>(m_.t) + 1, 0);
    mv_pointers_.assign(static_cast<size_t>(m_.t) + 1, 0);
    multivariate_ = MultivariateRows{formed_.get(), residual_structure_, m_.t, patterns_, record_patterns_, {},
                                     mv_columns_,   mv_pointers_};
    pass_.patterns = true;
    pass_.multivariate = &multivariate_;
    // The number of real patterns, without placeholder 0.
    pass_.mode = static_cast<int32_t>(patterns_.size()) - 1;
  }
  return run_data_pass(pass_, status);
}

inline int32_t DataPassPipeline::two_block(int32_t& status) {
  // Sized here but also handed to the AI step, which therefore has to come after the merge.
  working_row_.assign(static_cast<size_t>(m_.neq() + m_.parameters()) + 1, 0.0);
  TwoBlockMerge tb;
  tb.random_rows = random_nodes_->view();
  tb.target = pass_.target;
  tb.n = m_.parameters();
  tb.terms = TermTables{terms(), sizes_, codes_, submodels_, &structure_table_, gamma_};
  tb.working_row = working_row_;
  return q7vwvc(tb, status);
}

inline void DataPassPipeline::ai_step(int32_t& status) {
  const int32_t neq = m_.neq(), n = m_.parameters();
  flags_.assign(static_cast<size_t>(neq) + 1, 0);
  // The augmented work holds a packed triangle of this order plus one more row of that length: 3
  // parameters and ndense 2 give order 5 and 15 + 5 places, with [0] on top.
  const int32_t big = n + o_.ndense;
  dense_rows_.assign(static_cast<size_t>(n * o_.ndense) + 1, 0.0);
  augmented_.assign(static_cast<size_t>(big * (big + 1) / 2 + big) + 1, 0.0);
  result_.assign(static_cast<size_t>(o_.ndense * (o_.ndense + 1) / 2) + 1, 0.0);
  step_ = AiStepArgs{};
  step_.store = &ab_->buffers.store;
  // The same table mark_singular writes to, so equations marked before the pass are seen as
  // singular here too.
  step_.table = ab_->table.table;
  step_.pivots = ab_->pivots;
  step_.n = n;
  step_.ai = ai_;
  step_.working_row = working_row_;
  step_.row_flags = flags_;
  step_.pool = &pool_;
  step_.spill = &spill_;
  step_.terms = TermTables{terms(), sizes_, codes_, submodels_, &structure_table_, gamma_};
  step_.swap_count = ab_->args.swap_count;
  step_.request = o_.request;
  step_.dense_rows = dense_rows_;
  step_.augmented_work = augmented_;
  step_.result = result_;
  q7vwva(step_, status);
}

}  // namespace ostrel::testing_support
