// Writes the coefficient matrix of a generated mixed model's equations (the
// lower triangle of X'X + G^-1, without the data column) for the
// sparse-equation benchmarks, as a Matrix Market "coordinate real
// symmetric" file.  The models are those of mme_models.h:
//
//   gen_mme crossed N out.mtx   y ~ F + A + B, random A and B
//   gen_mme animal N out.mtx    y ~ herd + animal, random animal
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mme_models.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gen_mme crossed|animal N out.mtx\n");
    return 2;
  }
  const std::string kind = argv[1];
  const int64_t n = std::atoll(argv[2]);
  const bench::Model m = kind == "crossed" ? bench::crossed(n) : bench::animal(n);
  FILE* f = std::fopen(argv[3], "w");
  if (!f) return 2;
  std::fprintf(f, "%%%%MatrixMarket matrix coordinate real symmetric\n%lld %lld %zu\n", static_cast<long long>(m.order),
               static_cast<long long>(m.order), m.lower.size());
  for (const bench::Entry& e : m.lower)
    std::fprintf(f, "%lld %lld %.17g\n", static_cast<long long>(e.row), static_cast<long long>(e.col), e.value);
  std::fclose(f);
  std::printf("%s %lld: order %lld, %zu stored elements\n", kind.c_str(), static_cast<long long>(n),
              static_cast<long long>(m.order), m.lower.size());
  return 0;
}
