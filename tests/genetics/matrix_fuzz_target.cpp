// Fuzz target of the matrix-file readers: the first byte chooses the form
// (single- or double-precision binary rows, sparse triples, triples into a
// dense matrix, dense rows) and the room; the other bytes are the file.
// Whatever a reader accepts is checked and inverted as a relationship
// matrix.  Built with clang and -fsanitize=fuzzer by tools/fuzz_matrix.sh;
// the genetics test program replays the seed corpus (matrix_corpus/).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "genetics/giv_check.h"
#include "genetics/giv_read.h"
#include "genetics/q7vsmisg.h"
#include "shared/fio/channels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel;
  if (size < 1) return 0;
  const int form = data[0] % 5;
  const int64_t room = 16 + (data[0] >> 3) * 64;
  char name[] = "/tmp/ostrel-matrix-fuzz-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return 0;
  if (size > 1 && write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
    close(fd);
    std::remove(name);
    return 0;
  }
  close(fd);
  constexpr int kUnit = 14;
  fio::OpenSpec spec;
  spec.name = name;
  spec.status = fio::Status::Old;
  spec.action = fio::Action::Read;
  spec.form = form < 2 ? fio::Form::Unformatted : fio::Form::Formatted;
  if (fio::open(kUnit, spec) == 0) {
    MatrixSource src;
    src.line = [](std::string& s) { return fio::read_line(kUnit, s); };
    src.record = [](std::vector<std::byte>& b) { return fio::read_record(kUnit, b); };
    MatrixRead m;
    switch (form) {
      case 0:
      case 1: m = read_binary_rows(src, form == 0, room); break;
      case 2: m = read_sparse_triples(src, 1.0, 1e-7, room); break;
      case 3: m = read_triples_dense(src, 1.0, room); break;
      default: m = read_dense_rows(src, 1.0, room); break;
    }
    fio::close(kUnit);
    if (m.failure == MatrixFailure::kNone && !m.sparse && m.n <= 40) {
      matdis(m.packed, m.n, false, 0);
      std::vector<int32_t> labels(2 * static_cast<std::size_t>(m.n), 0);
      for (int64_t i = 1; i <= m.n; ++i) labels[static_cast<std::size_t>(i - 1)] = static_cast<int32_t>(i);
      m.packed.resize(static_cast<std::size_t>(m.n * (2 * m.n + 1)));
      q7vsmisg(m.packed, static_cast<int32_t>(m.n), labels, 1e-7, 0);
    }
  }
  std::remove(name);
  return 0;
}
