// Reference timing for the sparse-equation benchmarks: reads a symmetric
// Matrix Market file (lower triangle), and runs CHOLMOD's analyse (its
// default ordering) and numeric factorisation, several times. Prints the
// order, the stored elements, the factor's non-zeros (fill), the median
// analyse and factorise seconds, the log-determinant and the peak memory,
// for the simplicial and for the supernodal factorisation (which is the
// faster depends on the pattern and on the BLAS).
// Built by hand, never by CI:
//   g++ -O2 -I/usr/include/suitesparse bench/mme/cholmod_factor.cpp -lcholmod -o build-bench/cholmod_factor
#include <cholmod.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cholmod_factor matrix.mtx [repeats]\n");
    return 2;
  }
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  cholmod_common c;
  cholmod_start(&c);
  FILE* f = std::fopen(argv[1], "r");
  if (!f) return 2;
  cholmod_sparse* a = cholmod_read_sparse(f, &c);
  std::fclose(f);
  if (!a) return 2;
  for (const int mode : {CHOLMOD_SIMPLICIAL, CHOLMOD_SUPERNODAL}) {
    c.supernodal = mode;
    std::vector<double> t_analyse, t_factor;
    double logdet = 0, fill = 0;
    for (int r = 0; r < repeats; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      cholmod_factor* l = cholmod_analyze(a, &c);
      t_analyse.push_back(seconds_since(t0));
      t0 = std::chrono::steady_clock::now();
      cholmod_factorize(a, l, &c);
      t_factor.push_back(seconds_since(t0));
      if (c.status != CHOLMOD_OK) {
        std::fprintf(stderr, "factorisation failed: status %d\n", c.status);
        return 1;
      }
      fill = c.lnz;
      // log det from the factor's diagonal (simplicial or supernodal).
      cholmod_factor* lc = cholmod_copy_factor(l, &c);
      cholmod_change_factor(CHOLMOD_REAL, 1, 0, 1, 1, lc, &c);  // simplicial LL'
      const int* p = static_cast<const int*>(lc->p);
      const double* x = static_cast<const double*>(lc->x);
      logdet = 0;
      for (size_t j = 0; j < lc->n; ++j) logdet += 2.0 * std::log(x[p[j]]);
      cholmod_free_factor(&lc, &c);
      cholmod_free_factor(&l, &c);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%s order %zu stored %zu fill(L nnz) %.0f analyse %.4f s factorise %.4f s logdet %.12g peak %ld MB\n",
                mode == CHOLMOD_SIMPLICIAL ? "simplicial" : "supernodal", a->nrow,
                static_cast<size_t>(cholmod_nnz(a, &c)), fill, median(t_analyse), median(t_factor), logdet,
                ru.ru_maxrss / 1024);
  }
  cholmod_free_sparse(&a, &c);
  cholmod_finish(&c);
  return 0;
}
