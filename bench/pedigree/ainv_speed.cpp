// Time of the pedigree inverse on a generated pedigree file (identity,
// sire, dam per line, identities 1..n in order, 0 unknown).  Not part of
// the build; from the top of the tree:
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF && ninja -C build-bench ostrel_genetics
//   g++ -O2 -std=c++20 -I src bench/pedigree/ainv_speed.cpp -L build-bench/src -lostrel_genetics
//     -lostrel_data -lostrel_language -lostrel_shared -o ainv_speed      (one command)
//   ./ainv_speed file [method] [repetitions] [f]
//
// Prints, per repetition, the seconds to read the file, to build the whole
// inverse with inbreeding with the method code (default 3) and to pack it,
// then the peak resident memory of the process, the stored elements, log |A|
// and the mean and largest F.  With the fourth argument "f" it reads the
// file and computes the inbreeding alone (by tracing) instead.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "genetics/ainverse.h"
#include "genetics/inbreeding.h"
#include "genetics/inverse_rows.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Reads the three integers of every line into 1-based parent pairs.
std::vector<int32_t> read_pedigree(const char* path, int32_t& n) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    std::exit(1);
  }
  std::vector<char> text;
  char buf[1 << 16];
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) text.insert(text.end(), buf, buf + got);
  std::fclose(f);
  std::vector<int32_t> parents{0};
  int32_t field = 0;
  int64_t value = 0;
  bool in_number = false;
  n = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      in_number = true;
      continue;
    }
    if (in_number) {
      if (field == 0) ++n;
      else parents.push_back(static_cast<int32_t>(value));
      field = (field + 1) % 3;
      value = 0;
      in_number = false;
    }
  }
  if (in_number) parents.push_back(static_cast<int32_t>(value));
  return parents;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ainv_speed file [method] [repetitions]\n");
    return 2;
  }
  const int32_t method = argc > 2 ? std::atoi(argv[2]) : 3;
  const int reps = argc > 3 ? std::atoi(argv[3]) : 1;
  const bool inbreeding_only = argc > 4 && argv[4][0] == 'f';
  for (int rep = 0; rep < reps; ++rep) {
    auto t0 = std::chrono::steady_clock::now();
    int32_t n = 0;
    const std::vector<int32_t> parents = read_pedigree(argv[1], n);
    const double t_read = seconds_since(t0);

    std::vector<double> reals(ostrel::ainverse_real_words(n));
    std::vector<int32_t> ints(ostrel::ainverse_int_words(n));
    ostrel::InbreedingArgs ib{parents,
                              n,
                              std::span(reals).subspan(0, n + 1),
                              std::span(reals).subspan(n + 1, n + 1),
                              std::span(reals).subspan(2 * static_cast<size_t>(n) + 2, n + 1),
                              ints};
    t0 = std::chrono::steady_clock::now();
    const int32_t ib_status = inbreeding_only ? ostrel::inbreeding_meuwissen_luo(ib) : 0;
    const double t_inbreeding = seconds_since(t0);
    if (inbreeding_only) {
      double mean_f = 0.0;
      for (int32_t k = 1; k <= n; ++k) mean_f += ib.f[k];
      std::printf("n %d status %d read %.3f s inbreeding alone %.3f s meanF %.5f\n", n, ib_status, t_read, t_inbreeding,
                  mean_f / n);
      continue;
    }

    const int64_t capacity = ostrel::ainverse_node_capacity(n);
    std::vector<int32_t> nodes(2 * capacity + 1);
    std::vector<double> values(capacity + 1), one_plus_f(n + 1);
    ostrel::InverseRowStore store{nodes, values, capacity, 0};
    ostrel::AinverseArgs args{parents, n, method, 6, &store, one_plus_f, reals, ints, 0.0, 0};
    t0 = std::chrono::steady_clock::now();
    const int32_t status = ostrel::ainverse(args);
    const double t_build = seconds_since(t0);

    std::vector<double> packed_values(store.counter + 1), f(n + 1);
    std::vector<int32_t> packed_index(n + store.counter + 1);
    ostrel::PackArgs pack;
    pack.n = n;
    pack.packed_values = packed_values;
    pack.packed_index = packed_index;
    pack.x = one_plus_f;
    pack.f = f;
    pack.c = 1.0;
    t0 = std::chrono::steady_clock::now();
    const int32_t pack_status = ostrel::q7vaip(store, pack);
    const double t_pack = seconds_since(t0);

    double mean_f = 0.0, max_f = 0.0;
    for (int32_t k = 1; k <= n; ++k) {
      mean_f += f[k];
      max_f = std::max(max_f, f[k]);
    }
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    std::printf(
        "n %d method %d status %d/%d read %.3f s build %.3f s pack %.3f s peak %.0f MB "
        "elements %lld logdet %.6f meanF %.5f maxF %.5f\n",
        n, method, status, pack_status, t_read, t_build, t_pack, use.ru_maxrss / 1024.0,
        static_cast<long long>(store.counter), args.logdet, mean_f / n, max_f);
  }
  return 0;
}
