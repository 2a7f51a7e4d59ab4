// The program's ordering and absorption of a generated model's equations
// beside CHOLMOD's analyse and factorise of the same coefficient matrix,
// interleaved in one run.  Not part of the build; from the top of the tree:
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF && ninja -C build-bench ostrel_mme
//   g++ -O2 -std=c++20 -I src -I tests -I/usr/include/suitesparse bench/mme/mme_beside_cholmod.cpp
//     -L build-bench/src -lostrel_mme -lostrel_varstruct -lostrel_model -lostrel_data -lostrel_language
//     -lostrel_shared -lcholmod -o mme_beside_cholmod      (one command)
//   ./mme_beside_cholmod animal|crossed N [repetitions] [analyse|progress]
//
// With "progress" the program's side runs twice per repetition, the
// absorption once as the benchmark has it and once told its progress (a
// progress line object as the iteration gives it, its interval so long
// that no line is written): the ratio of the two absorptions' CPU seconds
// is the cost of the progress checks in the elimination loops.
//
// With "analyse" only the orders are compared (the orderer beside
// cholmod_analyze, and the factors' non-zeros): for sizes whose numeric
// factorisation takes too long to repeat.
//
// Each side runs in a child process of its own, so that its peak memory
// is its own: the peak resident size less the size at its start (the
// generated model, shared by both).  The program's child also makes the
// symbolic count of its order (between the ordering and the absorption,
// freed before the absorption starts).  Per repetition, in turn:
//  - the program: the equations put into a linked row store (equation 1
//    the data column, the leading fixed terms dense as the program holds
//    them by default: at most 800 equations), the default orderer
//    (q7veorb, code 3; list space 40 times the store's nodes, as the
//    orderer's benchmark gives it), then a second store sized from the
//    factor's count and the absorption q7vxxa.  Timed: the orderer and the
//    absorption, not the forming of the stores.
//  - CHOLMOD simplicial and CHOLMOD supernodal: cholmod_analyze (its own
//    choice of ordering) and cholmod_factorize of the lower triangle.
// CHOLMOD's OpenMP threads wait passively (OMP_WAIT_POLICY, unless set).
// Printed: the median and range of the times, the factor's non-zeros
// (diagonal included; for the program's order counted by CHOLMOD's
// symbolic analysis of that order), the peak memory and the
// log-determinants, which must agree to 1e-8 relative.
#include <cholmod.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mme/ordering.h"
#include "mme/absorb.h"
#include "mme_models.h"
#include "support/row_store_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// What a child hands back through its pipe.
struct SideResult {
  int status = 0;         // 0 fine; else the failure of the side
  double first_s = 0;     // ordering / analyse seconds
  double second_s = 0;    // absorption / factorise seconds
  double second_cpu = 0;  // absorption / factorise CPU seconds of the process
  double logdet = 0;
  double factor_nnz = 0;  // non-zeros of L, diagonal included
  double peak_mb = 0;     // peak resident size above the start
  double detail = 0;      // program: list nodes used; CHOLMOD: the ordering it chose
  int retries = 0;        // program: stores enlarged after running short
};

long resident_kb() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double peak_mb_since(long start_kb) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss - start_kb) / 1024.0;
}

// Runs one side in a child process and reads its result.
SideResult in_child(const std::function<SideResult()>& side) {
  int fd[2];
  if (pipe(fd) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    const SideResult r = side();
    if (write(fd[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(3);
    _exit(0);
  }
  close(fd[1]);
  SideResult r;
  r.status = -1;
  if (read(fd[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r.status = -1;
  close(fd[0]);
  int ws = 0;
  waitpid(pid, &ws, 0);
  return r;
}

// Zeroed storage whose pages are touched only when used, as the program's
// workspace is: a large store counts only what the routines write.
template <class T>
struct LazyArray {
  explicit LazyArray(std::size_t n) : p(static_cast<T*>(std::calloc(n, sizeof(T)))), size(n) {
    if (!p) std::abort();
  }
  ~LazyArray() { std::free(p); }
  LazyArray(const LazyArray&) = delete;
  LazyArray& operator=(const LazyArray&) = delete;
  std::span<T> span() const { return {p, size}; }
  T* p;
  std::size_t size;
};

// A linked row store holding the model's equations: equation 1 the data
// column (dense element (1, 1) = y'y, the heads X'y), equation e + 1 the
// model's equation e.
struct ProgramStore {
  LazyArray<double> val;
  LazyArray<int32_t> ipair;
  ostrel::RowStore store;

  ProgramStore(const bench::Model& m, int32_t ndense, int64_t maxlx)
      : val(static_cast<std::size_t>(ostrel::packed_length(ndense) + maxlx + 1)),
        ipair(static_cast<std::size_t>(2 * maxlx + 1)) {
    store.val = val.span();
    store.ipair = ipair.span();
    store.neq = static_cast<int32_t>(m.order + 1);
    store.ndense = ndense;
    store.nt = ostrel::packed_length(ndense);
    store.maxlx = maxlx;
    store.start_rows();
    store.dense(1, 1) = m.yy;
    for (int64_t e = 1; e <= m.order; ++e)
      ostrel::testing_support::add_element(store, static_cast<int32_t>(e + 1), 1, m.rhs[static_cast<std::size_t>(e)]);
    for (const bench::Entry& x : m.lower)
      ostrel::testing_support::add_element(store, static_cast<int32_t>(x.row + 1), static_cast<int32_t>(x.col + 1),
                                           x.value);
  }
};

// The dense equations the program would hold: the data column and the
// leading fixed terms while they take at most 800 equations.
int32_t dense_equations(const bench::Model& m) { return 1 + (m.fixed_leading <= 800 ? m.fixed_leading : 0); }

// The coefficient matrix (lower triangle) for CHOLMOD.
cholmod_sparse* cholmod_matrix(const bench::Model& m, cholmod_common* cc) {
  const std::size_t n = static_cast<std::size_t>(m.order);
  cholmod_triplet* t = cholmod_allocate_triplet(n, n, m.lower.size(), -1, CHOLMOD_REAL, cc);
  int* ti = static_cast<int*>(t->i);
  int* tj = static_cast<int*>(t->j);
  double* tx = static_cast<double*>(t->x);
  for (std::size_t k = 0; k < m.lower.size(); ++k) {
    ti[k] = static_cast<int>(m.lower[k].row - 1);
    tj[k] = static_cast<int>(m.lower[k].col - 1);
    tx[k] = m.lower[k].value;
  }
  t->nnz = m.lower.size();
  cholmod_sparse* a = cholmod_triplet_to_sparse(t, m.lower.size(), cc);
  cholmod_free_triplet(&t, cc);
  return a;
}

// Non-zeros of the simplicial factor of the matrix in the given
// elimination order (first eliminated first), by CHOLMOD's symbolic
// analysis of that order.
double factor_nnz_of_order(const bench::Model& m, std::vector<int>& perm) {
  cholmod_common cc;
  cholmod_start(&cc);
  cc.nmethods = 1;
  cc.method[0].ordering = CHOLMOD_GIVEN;
  cc.postorder = 0;
  cc.supernodal = CHOLMOD_SIMPLICIAL;
  cholmod_sparse* a = cholmod_matrix(m, &cc);
  cholmod_factor* l = cholmod_analyze_p(a, perm.data(), nullptr, 0, &cc);
  const double lnz = cc.lnz;
  cholmod_free_factor(&l, &cc);
  cholmod_free_sparse(&a, &cc);
  cholmod_finish(&cc);
  return lnz;
}

// The program's side: order, then absorb in a store sized from the
// factor's count (enlarged and absorbed again when it runs short).
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

SideResult program_side(const bench::Model& m, bool factorise, bool progress = false) {
  const long start_kb = resident_kb();
  SideResult r;
  const int32_t ndense = dense_equations(m);
  const int32_t neq = static_cast<int32_t>(m.order + 1);
  std::vector<int32_t> order_words(2 * static_cast<std::size_t>(neq) + 1);
  {
    ProgramStore ps(m, ndense, static_cast<int64_t>(m.order + m.lower.size()) + 16);
    const int64_t capacity = 40 * ps.store.lx + neq + 16;
    LazyArray<int32_t> lists(2 * static_cast<std::size_t>(capacity) + 1);
    std::vector<int32_t> iw(order_words.size()), isz(order_words.size()), delay(order_words.size());
    std::vector<int32_t> term_sizes{0}, term_codes(m.term_sizes.size() + 1, 0), absorb_last{0}, nesting{0, 0, 0, 0};
    term_sizes.insert(term_sizes.end(), m.term_sizes.begin(), m.term_sizes.end());
    std::vector<int32_t> structure_words(ostrel::StructureRecord::kLength + 1, 0);
    int32_t structure_count = 0;
    int32_t nodes = 0, error = 0;
    ostrel::OrderingArgs args{.store = ps.store,
                              .list_space = ostrel::WordPairs(lists.span()),
                              .nodes_in_use = nodes,
                              .node_capacity = capacity,
                              .iw = ostrel::WordPairs(iw),
                              .isz = ostrel::WordPairs(isz),
                              .order = ostrel::WordPairs(order_words),
                              .delay = ostrel::WordPairs(delay),
                              .term_sizes = term_sizes,
                              .term_codes = term_codes,
                              .term_count = static_cast<int32_t>(m.term_sizes.size()),
                              .structures = ostrel::StructureTable(structure_words, structure_count),
                              .absorb_last = absorb_last,
                              .absorb_last_count = 0,
                              .ordering_code = 3,
                              .nesting_term = nesting,
                              .error_word = error};
    const auto t0 = Clock::now();
    ostrel::q7veorb(args);
    r.first_s = seconds_since(t0);
    r.detail = nodes;
    if (error != 0) {
      r.status = 1000 + error;
      return r;
    }
  }
  const ostrel::WordPairs order(order_words);
  // Absorption eliminates from the highest position down, the dense
  // positions last; CHOLMOD numbers the matrix's equations from 0.
  std::vector<int> perm;
  for (int32_t p = neq; p >= 2; --p) perm.push_back(order.second(p) - 2);
  r.factor_nnz = factor_nnz_of_order(m, perm);
  if (!factorise) {
    r.peak_mb = peak_mb_since(start_kb);
    return r;
  }
  std::vector<int32_t> codes{0};
  for (std::size_t t = 0; t < m.term_sizes.size(); ++t)
    codes.insert(codes.end(), m.term_sizes[t], static_cast<int32_t>(t + 1));
  std::vector<int32_t> sizes{0};
  sizes.insert(sizes.end(), m.term_sizes.begin(), m.term_sizes.end());
  int64_t maxlx = static_cast<int64_t>(1.5 * r.factor_nnz) + 4 * m.order + 10000;
  for (;; ++r.retries) {
    ProgramStore ps(m, ndense, maxlx);
    ostrel::testing_support::TableBuffer table(codes);
    for (int32_t p = 1; p <= neq; ++p) table.table.order(p) = order.second(p);
    const std::size_t n1 = static_cast<std::size_t>(neq) + 1;
    std::vector<double> solutions(n1), work(n1), pivots(n1), term_ss(sizes.size());
    std::vector<int32_t> term_rank(sizes.size());
    ostrel::AbsorbArgs ab;
    ab.store = &ps.store;
    ab.table = table.table;
    ab.term_sizes = sizes;
    ab.solutions = solutions;
    ab.work = work;
    ab.pivots = pivots;
    ab.term_ss = term_ss;
    ab.term_rank = term_rank;
    ostrel::ProgressSetup quiet = ostrel::progress_setup();
    quiet.interval = 1e9;
    ostrel::ProgressLine line("Absorbing the equations", "equations absorbed", neq - 1, quiet);
    if (progress) ab.progress = &line;
    int32_t ierr = 0;
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    ostrel::q7vxxa(ab, ierr);
    r.second_s = seconds_since(t0);
    r.second_cpu = cpu_seconds() - c0;
    r.logdet = ab.logdet;
    if (ierr >= 100000 && maxlx < (int64_t{1} << 30)) {
      maxlx *= 2;
      continue;
    }
    r.status = ierr;
    if (ab.singular_count != 0) r.status = 2;
    break;
  }
  r.peak_mb = peak_mb_since(start_kb);
  return r;
}

// The log-determinant from a factor's diagonal, through a simplicial LL'
// copy (so that supernodal factors are read alike).
double log_determinant(cholmod_factor* l, cholmod_common* cc) {
  cholmod_factor* lc = cholmod_copy_factor(l, cc);
  cholmod_change_factor(CHOLMOD_REAL, 1, 0, 1, 1, lc, cc);
  const int* p = static_cast<const int*>(lc->p);
  const double* x = static_cast<const double*>(lc->x);
  double logdet = 0;
  for (std::size_t j = 0; j < lc->n; ++j) logdet += 2.0 * std::log(x[p[j]]);
  cholmod_free_factor(&lc, cc);
  return logdet;
}

SideResult cholmod_side(const bench::Model& m, int mode, bool factorise) {
  const long start_kb = resident_kb();
  SideResult r;
  cholmod_common cc;
  cholmod_start(&cc);
  cc.supernodal = mode;
  cholmod_sparse* a = cholmod_matrix(m, &cc);
  auto t0 = Clock::now();
  cholmod_factor* l = cholmod_analyze(a, &cc);
  r.first_s = seconds_since(t0);
  r.factor_nnz = cc.lnz;
  r.detail = cc.method[cc.selected].ordering;
  if (!factorise) {
    r.peak_mb = peak_mb_since(start_kb);
    cholmod_free_factor(&l, &cc);
    cholmod_free_sparse(&a, &cc);
    cholmod_finish(&cc);
    return r;
  }
  t0 = Clock::now();
  cholmod_factorize(a, l, &cc);
  r.second_s = seconds_since(t0);
  r.peak_mb = peak_mb_since(start_kb);
  r.status = cc.status == CHOLMOD_OK ? 0 : 1;
  r.logdet = log_determinant(l, &cc);
  cholmod_free_factor(&l, &cc);
  cholmod_free_sparse(&a, &cc);
  cholmod_finish(&cc);
  return r;
}

struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

const char* ordering_name(int code) {
  switch (code) {
    case CHOLMOD_AMD: return "AMD";
    case CHOLMOD_METIS: return "METIS";
    case CHOLMOD_NESDIS: return "NESDIS";
    case CHOLMOD_COLAMD: return "COLAMD";
    case CHOLMOD_NATURAL: return "natural";
    default: return "?";
  }
}

void print_side(const char* name, const char* first, const char* second, const std::vector<SideResult>& runs) {
  std::vector<double> a, b;
  for (const SideResult& r : runs) {
    a.push_back(r.first_s);
    b.push_back(r.second_s);
  }
  const Spread sa = spread(a), sb = spread(b);
  const SideResult& r = runs.front();
  std::printf("  %-20s %s %.4f s [%.4f-%.4f]  %s %.4f s [%.4f-%.4f]  L nnz %.0f  peak %.1f MB  logdet %.15g", name,
              first, sa.median, sa.low, sa.high, second, sb.median, sb.low, sb.high, r.factor_nnz, r.peak_mb, r.logdet);
  for (const SideResult& x : runs)
    if (x.status != 0) std::printf("  FAILED status %d", x.status);
  std::printf("\n");
}

double median_of(const std::vector<SideResult>& runs, double SideResult::*field) {
  std::vector<double> v;
  for (const SideResult& r : runs) v.push_back(r.*field);
  return spread(v).median;
}

}  // namespace

int main(int argc, char** argv) {
  // CHOLMOD's supernodal factorisation runs OpenMP loops whose threads
  // spin while they wait; on a shared machine that spinning costs more
  // than the work.  The wait policy is read when the run-time library
  // starts, so the tool starts itself again with it set.
  if (!std::getenv("OMP_WAIT_POLICY")) {
    setenv("OMP_WAIT_POLICY", "passive", 1);
    execv("/proc/self/exe", argv);
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: mme_beside_cholmod animal|crossed N [repetitions] [analyse]\n");
    return 2;
  }
  const std::string kind = argv[1];
  const int64_t n = std::atoll(argv[2]);
  const int reps = argc > 3 ? std::atoi(argv[3]) : 3;
  const bool factorise = !(argc > 4 && std::string(argv[4]) == "analyse");
  const bool progress = argc > 4 && std::string(argv[4]) == "progress";
  const bench::Model m = kind == "crossed" ? bench::crossed(n) : bench::animal(n);
  std::printf("%s: order %lld, %zu stored elements, %d dense equations in the program\n", m.name.c_str(),
              static_cast<long long>(m.order), m.lower.size(), dense_equations(m));
  std::fflush(stdout);
  std::vector<SideResult> ours, told, simplicial, supernodal;
  // Each run's line as it ends, so that a long run shows its progress.
  const auto noted = [](const char* name, const SideResult& r) {
    std::printf("    run %-20s %.4f s  %.4f s  status %d\n", name, r.first_s, r.second_s, r.status);
    std::fflush(stdout);
    return r;
  };
  for (int r = 0; r < reps; ++r) {
    simplicial.push_back(
        noted("CHOLMOD simplicial", in_child([&] { return cholmod_side(m, CHOLMOD_SIMPLICIAL, factorise); })));
    ours.push_back(noted("q7veorb + q7vxxa", in_child([&] { return program_side(m, factorise); })));
    if (progress) told.push_back(noted("q7vxxa told progress", in_child([&] { return program_side(m, true, true); })));
    if (!factorise) continue;
    supernodal.push_back(
        noted("CHOLMOD supernodal", in_child([&] { return cholmod_side(m, CHOLMOD_SUPERNODAL, factorise); })));
  }
  if (!factorise) {
    print_side("q7veorb", "order", "-", ours);
    print_side("CHOLMOD analyse", "analyse", "-", simplicial);
    std::printf("  CHOLMOD's ordering: %s\n", ordering_name(static_cast<int>(simplicial.front().detail)));
    std::printf("  ratios program / CHOLMOD: order/analyse %.2f, L nnz %.3f\n",
                median_of(ours, &SideResult::first_s) / median_of(simplicial, &SideResult::first_s),
                ours.front().factor_nnz / simplicial.front().factor_nnz);
    return 0;
  }
  print_side("q7veorb + q7vxxa", "order", "absorb", ours);
  if (progress) {
    print_side("q7vxxa told progress", "order", "absorb", told);
    std::printf("  absorb CPU s median: %.4f plain, %.4f told progress, ratio %.3f; logdet %s\n",
                median_of(ours, &SideResult::second_cpu), median_of(told, &SideResult::second_cpu),
                median_of(told, &SideResult::second_cpu) / median_of(ours, &SideResult::second_cpu),
                told.front().logdet == ours.front().logdet ? "identical" : "DIFFERS");
  }
  std::printf("  (list nodes %.0f, stores enlarged %d times)\n", ours.front().detail, ours.front().retries);
  print_side("CHOLMOD simplicial", "analyse", "factorise", simplicial);
  print_side("CHOLMOD supernodal", "analyse", "factorise", supernodal);
  std::printf("  CHOLMOD's ordering: %s\n", ordering_name(static_cast<int>(simplicial.front().detail)));
  const double ld = ours.front().logdet, ref = simplicial.front().logdet, ref2 = supernodal.front().logdet;
  const double rel = std::max(std::abs(ld - ref), std::abs(ld - ref2)) / std::abs(ref);
  std::printf("  logdet relative difference %.2e: %s\n", rel, rel <= 1e-8 ? "agree" : "DISAGREE");
  std::printf(
      "  ratios program / CHOLMOD: order/analyse %.2f, absorb/factorise %.2f simplicial %.2f supernodal, "
      "L nnz %.3f, peak memory %.2f / %.2f\n",
      median_of(ours, &SideResult::first_s) / median_of(simplicial, &SideResult::first_s),
      median_of(ours, &SideResult::second_s) / median_of(simplicial, &SideResult::second_s),
      median_of(ours, &SideResult::second_s) / median_of(supernodal, &SideResult::second_s),
      ours.front().factor_nnz / simplicial.front().factor_nnz, ours.front().peak_mb / simplicial.front().peak_mb,
      ours.front().peak_mb / supernodal.front().peak_mb);
  return rel <= 1e-8 ? 0 : 1;
}
