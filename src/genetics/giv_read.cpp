// Readers of the matrix forms of G-inverse and relationship-matrix files.
#include "genetics/giv_read.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "shared/fio/channels.h"
#include "shared/fio/freeread.h"
#include "shared/numbers.h"

namespace ostrel {

namespace {

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r,") == std::string::npos; }

// One list-directed read of `count` numbers starting on the next non-blank
// line.  Returns 1 at the end of the input before any value, 2 on a value
// that cannot be read (missing values included: a matrix has none), or a
// line error, 0 on success.
int read_values(MatrixSource& src, std::vector<double>& values, std::size_t count, const std::string* first = nullptr) {
  std::string line;
  if (first != nullptr) {
    line = *first;
  } else {
    do {
      const int rc = src.line(line);
      if (rc == fio::kIoEnd) return 1;
      if (rc != 0) return 2;
    } while (blank(line));
  }
  const fio::NextRecord next = [&src](std::string& record) { return src.line(record) == 0; };
  bool first_record = true;
  const fio::NextRecord feed = [&](std::string& record) {
    if (first_record) {
      first_record = false;
      record = line;
      return true;
    }
    return next(record);
  };
  if (!fio::read_list(feed, values, count)) return 2;
  for (double v : values)
    if (v == kMissing || !std::isfinite(v)) return 2;
  return 0;
}

// A whole row or column number, or 0.
int64_t whole(double v) {
  if (!(v >= 1.0 && v <= static_cast<double>(std::numeric_limits<int32_t>::max()))) return 0;
  const auto k = static_cast<int64_t>(v);
  return static_cast<double>(k) == v ? k : 0;
}

// A row or column as read, for the error message: cut to the integer range.
int64_t as_read(double v) {
  if (!(v > -2147483648.0)) return std::numeric_limits<int32_t>::min();
  if (!(v < 2147483647.0)) return std::numeric_limits<int32_t>::max();
  return static_cast<int64_t>(v);
}

MatrixRead failed(MatrixRead m, MatrixFailure why) {
  m.failure = why;
  return m;
}

// One triple (row, column, value), noted in `m` for the error message.
// Returns 1 at the end of the input, 2 when it cannot be read or its row
// or column is no whole number of at least 1, else 0 with r and c set.
int read_triple(MatrixSource& src, MatrixRead& m, std::vector<double>& t, int64_t& r, int64_t& c) {
  const int rc = read_values(src, t, 3);
  if (rc != 0) return rc;
  m.read_row = as_read(t[0]);
  m.read_column = as_read(t[1]);
  m.read_value = t[2];
  r = whole(t[0]);
  c = whole(t[1]);
  return r == 0 || c == 0 ? 2 : 0;
}

// The packed triangle grows to order n, within the room.
bool grow_packed(MatrixRead& m, int64_t n, int64_t room) {
  if (n > std::numeric_limits<int32_t>::max() || packed_length(n) > room) return false;
  m.packed.resize(at(packed_length(n)), 0.0);
  m.n = n;
  return true;
}

}  // namespace

int64_t sparse_words(int64_t n, int64_t nz) { return nz + (n + nz + 1) / 2; }

MatrixRead read_sparse_triples(MatrixSource& src, double first_value, double tolerance, int64_t room) {
  MatrixRead m;
  m.sparse = true;
  m.row_end.push_back(0);
  int64_t row = 1, last_column = 0;
  auto diagonal = [&](int64_t r, double d) {
    if (std::fabs(d) < tolerance) {
      ++m.zero_pivots;
      m.zero_pivot_rows.push_back(r);
    } else if (d < -tolerance) {
      m.negative_pivot_rows.push_back(r);
    }
  };
  // Element (1, 1) closes row 1.
  m.values.push_back(first_value);
  m.columns.push_back(1);
  m.row_end.push_back(1);
  diagonal(1, first_value);
  m.n = 1;
  m.stored = 1;
  row = 2;
  std::vector<double> t;
  for (;;) {
    int64_t r = 0, c = 0;
    const int rc = read_triple(src, m, t, r, c);
    if (rc == 1) break;
    m.row = row;
    if (rc != 0 || c > r) return failed(m, MatrixFailure::kReading);
    // Every row ends with its diagonal, so an element can only belong to
    // the current row.
    if (r != row) return failed(m, MatrixFailure::kReading);
    if (c < r) {
      if (c <= last_column) return failed(m, MatrixFailure::kReading);
      last_column = c;
      if (t[2] == 0.0) continue;  // zero off-diagonals are dropped
      m.values.push_back(t[2]);
      m.columns.push_back(static_cast<int32_t>(c));
    } else {
      m.values.push_back(t[2]);
      m.columns.push_back(static_cast<int32_t>(c));
      m.row_end.push_back(static_cast<int64_t>(m.values.size()));
      diagonal(r, t[2]);
      m.n = r;
      ++row;
      last_column = 0;
      if (sparse_words(m.n, static_cast<int64_t>(m.values.size())) + m.n > room)
        return failed(m, MatrixFailure::kSpace);
    }
    m.stored = static_cast<int64_t>(m.values.size());
  }
  m.row = row;
  // Off-diagonals of a row that never reached its diagonal.
  if (m.row_end.back() != static_cast<int64_t>(m.values.size())) return failed(m, MatrixFailure::kSparseRows);
  return m;
}

MatrixRead read_triples_dense(MatrixSource& src, double first_value, int64_t room) {
  MatrixRead m;
  if (!grow_packed(m, 1, room)) return failed(m, MatrixFailure::kSpace);
  m.packed[0] = first_value;
  m.stored = 1;
  m.row = 1;
  std::vector<double> t;
  for (;;) {
    int64_t r = 0, c = 0;
    const int rc = read_triple(src, m, t, r, c);
    if (rc == 1) break;
    if (rc != 0 || c > r || (r != m.row && r != m.row + 1)) return failed(m, MatrixFailure::kReading);
    if (r == m.row + 1) {
      if (!grow_packed(m, r, room)) return failed(m, MatrixFailure::kSpace);
      m.row = r;
    }
    m.packed[at(packed_index(r, c) - 1)] = t[2];
    ++m.stored;
  }
  return m;
}

MatrixRead read_dense_rows(MatrixSource& src, double first_value, int64_t room) {
  MatrixRead m;
  if (!grow_packed(m, 1, room)) return failed(m, MatrixFailure::kSpace);
  m.packed[0] = first_value;
  m.stored = 1;
  std::vector<double> row;
  for (int64_t i = 2;; ++i) {
    m.row = i;
    if (i > std::numeric_limits<int32_t>::max() || packed_length(i) > room) {
      // Room is checked before a row is read: only a row that exists fails.
      std::string line;
      int rc = 0;
      do rc = src.line(line);
      while (rc == 0 && blank(line));
      if (rc == fio::kIoEnd) break;
      return failed(m, MatrixFailure::kSpace);
    }
    const int rc = read_values(src, row, static_cast<std::size_t>(i));
    if (rc == 1) break;
    if (rc != 0) return failed(m, MatrixFailure::kReading);
    grow_packed(m, i, room);
    std::copy(row.begin(), row.end(), m.packed.begin() + static_cast<std::ptrdiff_t>(packed_index(i, 1) - 1));
    m.stored += i;
  }
  m.row = m.n;
  return m;
}

MatrixRead read_dense_order(MatrixSource& src, const std::string& first_line, int64_t n, int64_t room) {
  MatrixRead m;
  m.row = n;
  if (n < 1 || n > std::numeric_limits<int32_t>::max()) return failed(m, MatrixFailure::kShort);
  if (packed_length(n) > room) return failed(m, MatrixFailure::kSpace);
  std::vector<double> v;
  if (read_values(src, v, static_cast<std::size_t>(packed_length(n)), &first_line) != 0)
    return failed(m, MatrixFailure::kShort);
  m.n = n;
  m.packed = std::move(v);
  m.stored = packed_length(n);
  return m;
}

MatrixRead read_binary_rows(MatrixSource& src, bool single, int64_t room) {
  MatrixRead m;
  const std::size_t size = single ? 4 : 8;
  std::vector<std::byte> rec;
  for (int64_t i = 1;; ++i) {
    m.row = i;
    const int rc = src.record(rec);
    if (rc == fio::kIoEnd) break;
    if (rc != 0) return failed(m, MatrixFailure::kReading);
    // The record must hold the row's i values: its length, not a count
    // of the file, decides how much is read.
    if (rec.size() / size < static_cast<std::size_t>(i)) return failed(m, MatrixFailure::kReading);
    if (!grow_packed(m, i, room)) return failed(m, MatrixFailure::kSpace);
    double* out = &m.packed[at(packed_index(i, 1) - 1)];
    for (int64_t j = 0; j < i; ++j) {
      double v;
      if (single) {
        float f;
        std::memcpy(&f, rec.data() + j * 4, 4);
        v = f;
      } else {
        std::memcpy(&v, rec.data() + j * 8, 8);
      }
      if (!std::isfinite(v)) {
        m.read_row = i;
        m.read_column = j + 1;
        return failed(m, MatrixFailure::kReading);
      }
      out[j] = v;
    }
    m.stored += i;
  }
  m.row = m.n;
  if (m.n == 0) return failed(m, MatrixFailure::kReading);
  return m;
}

}  // namespace ostrel
