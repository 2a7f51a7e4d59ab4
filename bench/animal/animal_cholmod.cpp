// CHOLMOD beside the program's animal-model fit (bench/animal/run.sh): forms
// the coefficient matrix of y ~ herd + animal from the benchmark's data and
// pedigree files at a given variance ratio lambda = sigma_e^2 / sigma_a^2,
//
//   C = [ X'X   X'Z              ]
//       [ Z'X   Z'Z + lambda A^-1 ]
//
// (X the herd indicators: the program's mu is aliased with the herds and is
// left out so that C is positive definite; Z the animal indicators; A^-1 by
// Henderson's rules with inbreeding from Meuwissen and Luo's tracing,
// pedigree_inverse.h), and times CHOLMOD's analyse with AMD alone and the
// numeric factorisation, simplicial and supernodal, repetitions interleaved,
// on one thread.  Prints the medians and ranges, the factor's non-zeros, the
// peak memory, log|C|, and, as a check on the program's estimates, the REML
// quantities at that lambda:
//   sigma_e^2 = (y'y - sol'rhs) / (N - p),  sigma_a^2 = sigma_e^2 / lambda,
//   logL = -1/2 [ (N - p) ln sigma_e^2 - q ln lambda - ln|A^-1| + ln|C| + (N - p) ]
// (without the constant -(N - p)/2 ln(2 pi), as the program prints it).
//
//   animal_cholmod pedigree.txt data.csv generations lambda [repeats]
//
// CHOLMOD's supernodal kernels run OpenMP loops and BLAS: the tool starts
// itself again with OMP_WAIT_POLICY=passive, OMP_NUM_THREADS=1 and
// OPENBLAS_NUM_THREADS=1 unless they are set.  Built by hand (run.sh does it),
// never by CI (needs libsuitesparse-dev):
//   g++ -O2 -std=c++20 -I/usr/include/suitesparse bench/animal/animal_cholmod.cpp -lcholmod -o animal_cholmod
#include <cholmod.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pedigree_inverse.h"

namespace {
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
std::string summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char b[96];
  std::snprintf(b, sizeof b, "%.4f (%.4f-%.4f)", v[v.size() / 2], v.front(), v.back());
  return b;
}
double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + 1e-6 * (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: animal_cholmod pedigree.txt data.csv generations lambda [repeats]\n");
    return 2;
  }
  if (!std::getenv("OMP_WAIT_POLICY") || !std::getenv("OMP_NUM_THREADS") || !std::getenv("OPENBLAS_NUM_THREADS")) {
    setenv("OMP_WAIT_POLICY", "passive", 0);
    setenv("OMP_NUM_THREADS", "1", 0);
    setenv("OPENBLAS_NUM_THREADS", "1", 0);
    execv("/proc/self/exe", argv);
    return 2;
  }
  const double lambda = std::atof(argv[4]);
  const int repeats = argc > 5 ? std::atoi(argv[5]) : 3;
  auto t0 = std::chrono::steady_clock::now();
  const bench::Pedigree ped = bench::read_pedigree(argv[1]);
  const int64_t n = ped.size();
  const bench::HerdMap herds(n, std::atoll(argv[3]));
  const int64_t nh = herds.herds, order = nh + n;

  // Records: animal, herd, y (one per animal in the benchmark, but any subset
  // of animals is read correctly).
  FILE* f = std::fopen(argv[2], "r");
  if (!f) return 2;
  char header[256];
  if (!std::fgets(header, sizeof header, f)) return 2;
  std::vector<int64_t> rec_animal, rec_herd;
  std::vector<double> rec_y;
  long long a, h;
  double y;
  while (std::fscanf(f, "%lld,%lld,%lf", &a, &h, &y) == 3) {
    if (a < 1 || a > n || h < 1 || h > nh) {
      std::fprintf(stderr, "record of animal %lld herd %lld out of range\n", a, h);
      return 2;
    }
    rec_animal.push_back(a);
    rec_herd.push_back(h);
    rec_y.push_back(y);
  }
  std::fclose(f);
  const int64_t records = static_cast<int64_t>(rec_y.size());

  cholmod_common c;
  cholmod_start(&c);
  const bench::Inbreeding inb = bench::inbreeding(ped);
  const size_t max_entries = static_cast<size_t>(records) * 3 + static_cast<size_t>(n) * 6 + 16;
  cholmod_triplet* t = cholmod_allocate_triplet(order, order, max_entries, -1, CHOLMOD_REAL, &c);
  int* ti = static_cast<int*>(t->i);
  int* tj = static_cast<int*>(t->j);
  double* tx = static_cast<double*>(t->x);
  auto add = [&](int64_t row, int64_t col, double v) {  // 1-based, row >= col
    ti[t->nnz] = static_cast<int>(row - 1);
    tj[t->nnz] = static_cast<int>(col - 1);
    tx[t->nnz] = v;
    ++t->nnz;
  };
  std::vector<double> rhs(static_cast<size_t>(order), 0.0);
  double yy = 0;
  for (int64_t r = 0; r < records; ++r) {
    const int64_t eh = rec_herd[r], ea = nh + rec_animal[r];
    add(eh, eh, 1.0);
    add(ea, eh, 1.0);
    add(ea, ea, 1.0);
    rhs[eh - 1] += rec_y[r];
    rhs[ea - 1] += rec_y[r];
    yy += rec_y[r] * rec_y[r];
  }
  const double logdet_ainv =
      bench::add_inverse(ped, inb, [&](int64_t r, int64_t col, double v) { add(nh + r, nh + col, lambda * v); });
  cholmod_sparse* cm = cholmod_triplet_to_sparse(t, 0, &c);  // sums duplicates
  cholmod_free_triplet(&t, &c);
  const double setup_seconds = seconds_since(t0);

  // AMD alone (CHOLMOD would otherwise also try METIS where AMD's fill is high).
  c.nmethods = 1;
  c.method[0].ordering = CHOLMOD_AMD;
  c.postorder = 1;
  std::vector<double> t_analyse[2], t_factor[2], cpu_factor[2];
  double lnz[2] = {0, 0}, logdet = 0, sol_rhs = 0;
  for (int rep = 0; rep < repeats; ++rep) {
    for (int mode = 0; mode < 2; ++mode) {
      c.supernodal = mode == 0 ? CHOLMOD_SIMPLICIAL : CHOLMOD_SUPERNODAL;
      auto s0 = std::chrono::steady_clock::now();
      cholmod_factor* l = cholmod_analyze(cm, &c);
      t_analyse[mode].push_back(seconds_since(s0));
      s0 = std::chrono::steady_clock::now();
      const double c0 = cpu_seconds();
      cholmod_factorize(cm, l, &c);
      t_factor[mode].push_back(seconds_since(s0));
      cpu_factor[mode].push_back(cpu_seconds() - c0);
      if (c.status != CHOLMOD_OK) {
        std::fprintf(stderr, "factorisation failed: status %d\n", c.status);
        return 1;
      }
      lnz[mode] = c.lnz;
      if (mode == 0 && rep == 0) {
        // log|C| from the simplicial factor, and the solution for y'Py.
        const int* lp = static_cast<const int*>(l->p);
        const double* lx = static_cast<const double*>(l->x);
        for (size_t j = 0; j < l->n; ++j) logdet += l->is_ll ? 2.0 * std::log(lx[lp[j]]) : std::log(lx[lp[j]]);
        cholmod_dense* b = cholmod_allocate_dense(order, 1, order, CHOLMOD_REAL, &c);
        std::copy(rhs.begin(), rhs.end(), static_cast<double*>(b->x));
        cholmod_dense* x = cholmod_solve(CHOLMOD_A, l, b, &c);
        const double* xs = static_cast<const double*>(x->x);
        for (int64_t k = 0; k < order; ++k) sol_rhs += xs[k] * rhs[k];
        cholmod_free_dense(&x, &c);
        cholmod_free_dense(&b, &c);
      }
      cholmod_free_factor(&l, &c);
    }
  }
  const double nu = static_cast<double>(records - nh);  // N - rank(X)
  const double s2e = (yy - sol_rhs) / nu, s2a = s2e / lambda;
  const double logl =
      -0.5 * (nu * std::log(s2e) - static_cast<double>(n) * std::log(lambda) - logdet_ainv + logdet + nu);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("animals %lld herds %lld records %lld order %lld stored %zu setup %.3f s peak %ld MB\n",
              static_cast<long long>(n), static_cast<long long>(nh), static_cast<long long>(records),
              static_cast<long long>(order), static_cast<size_t>(cholmod_nnz(cm, &c)), setup_seconds,
              ru.ru_maxrss / 1024);
  for (int mode = 0; mode < 2; ++mode)
    std::printf("%s lnz %.0f analyse %s factorise %s cpu %s\n", mode == 0 ? "simplicial" : "supernodal", lnz[mode],
                summary(t_analyse[mode]).c_str(), summary(t_factor[mode]).c_str(), summary(cpu_factor[mode]).c_str());
  std::printf("lambda %.10g logdetC %.12g logdetAinv %.12g yPy*s2e %.12g\n", lambda, logdet, logdet_ainv, yy - sol_rhs);
  std::printf("reml_at_lambda sigma_a2 %.10g sigma_e2 %.10g logL %.10f logL_with_2pi %.10f\n", s2a, s2e, logl,
              logl - 0.5 * nu * std::log(2.0 * M_PI));
  cholmod_free_sparse(&cm, &c);
  cholmod_finish(&c);
  return 0;
}
