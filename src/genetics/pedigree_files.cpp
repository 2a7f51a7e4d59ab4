// The output files of the pedigree line: the ".aif" table (identity,
// inbreeding, diagonal of the inverse), the "_A.giv" rows of the inverse,
// and the "_Q.giv" and "_Parent.ped" files that split the pedigree into
// non-parents and parents.  Each is written whole under a temporary name
// and renamed.
#include <string>
#include <vector>

#include "genetics/pedigree_line.h"
#include "shared/blocks/alpha.h"
#include "shared/fio/format.h"
#include "shared/fio/replace_file.h"

namespace ostrel {

namespace {

constexpr int kAifChannel = 13;
constexpr int kGivChannel = 124;
constexpr int kQChannel = 115;
constexpr int kParentChannel = 116;

// The stored inverse of G-inverse record 1, read back from the areas.
class StoredInverse {
 public:
  explicit StoredInverse(PedigreeLineArgs& a) : a_(a) {
    n_ = a.record[1];
    values_ = a.record[3] - a.areas.real_base;
    ints_ = a.record[4] - 2 * a.areas.real_base;
  }
  int32_t order() const { return n_; }
  // Entries (column, value) of row i, columns ascending, ending with the diagonal.
  template <typename F>
  void row(int32_t i, F&& put) const {
    const int64_t before = a_.areas.ints[static_cast<std::size_t>(ints_ + i - 1)];
    const int64_t after = i < n_ ? a_.areas.ints[static_cast<std::size_t>(ints_ + i)] : total();
    for (int64_t q = before + 1; q <= after; ++q)
      put(a_.areas.ints[static_cast<std::size_t>(ints_ + n_ + q - 1)],
          a_.areas.reals[static_cast<std::size_t>(values_ + q - 1)]);
  }
  double diagonal(int32_t i) const {
    double d = 0.0;
    row(i, [&](int32_t c, double v) {
      if (c == i) d = v;
    });
    return d;
  }

 private:
  int64_t total() const { return a_.outcome.inverse.nonzero; }
  PedigreeLineArgs& a_;
  int32_t n_ = 0;
  int64_t values_ = 0;
  int64_t ints_ = 0;
};

std::string base_name() { return std::string(alpha.outname.trimmed()); }

}  // namespace

void write_pedigree_files(PedigreeLineArgs& a) {
  const int32_t code = a.settings.output_code;
  const int32_t tens = code / 10;
  const int32_t units = code % 10;
  if (tens < 1 && units < 1) return;
  const StoredInverse inverse(a);
  const int32_t n = inverse.order();
  PedigreeAreas& ar = a.areas;
  const std::span<const int32_t> table(ar.area.subspan(static_cast<std::size_t>(ar.division.table_first - 1),
                                                       static_cast<std::size_t>(ar.division.table_words)));
  const int32_t idform = a.outcome.read.idform;
  std::vector<bool> parent(static_cast<std::size_t>(n) + 1, false);
  for (int32_t e = 1; e <= n; ++e) {
    if (e <= a.settings.groups) parent[static_cast<std::size_t>(e)] = true;
    for (const int32_t p : {first_parent(ar, e), second_parent(ar, e)})
      if (p >= 1 && p <= n) parent[static_cast<std::size_t>(p)] = true;
  }
  const auto text = [&](int32_t k) {
    if (idform == 1 && k >= 1) return fio::format("(I12)", table[static_cast<std::size_t>(k - 1)]);
    int32_t length = 0;
    const IdentityText t = aipstr(table, length, k, idform);
    std::string s(t.view().substr(0, static_cast<std::size_t>(length)));
    s.erase(s.find_last_not_of(' ') + 1);
    return s.empty() ? std::string("0") : s;
  };
  const auto plain = [&](int32_t k) {
    std::string s = text(k);
    s.erase(0, s.find_first_not_of(' '));
    return s;
  };
  if (tens >= 1) {
    fio::write_replacing(base_name() + ".aif", kAifChannel, fio::Form::Formatted, [&] {
      int rc = fio::write_line(kAifChannel, "Identity          Inbreeding   Diag_of_Ainverse Parent/NonParent");
      for (int32_t k = 1; k <= n && rc == 0; ++k)
        rc = fio::write_line(kAifChannel, text(k) + fio::format("(2G13.5)", ar.pedval[static_cast<std::size_t>(k)],
                                                                inverse.diagonal(k)) +
                                              " " + (parent[static_cast<std::size_t>(k)] ? "Parent" : "NonParent"));
      return rc;
    });
  }
  if (units % 2 == 1) {
    fio::write_replacing(base_name() + "_A.giv", kGivChannel, fio::Form::Formatted, [&] {
      int rc = a.settings.groups > 0 ? fio::write_line(kGivChannel, fio::format("(A,I4)", "  !GROUPSDF ",
                                                                                 a.settings.groups))
                                     : 0;
      for (int32_t k = 1; k <= n && rc == 0; ++k)
        inverse.row(k, [&](int32_t c, double v) {
          if (rc == 0) rc = fio::write_line(kGivChannel, fio::format("(2I6,G18.10)", k, c, v));
        });
      return rc;
    });
  }
  if (units >= 2) {
    fio::write_replacing(base_name() + "_Q.giv", kQChannel, fio::Form::Formatted, [&] {
      int rc = 0;
      for (int32_t k = 1; k <= n && rc == 0; ++k)
        if (!parent[static_cast<std::size_t>(k)])
          rc = fio::write_line(kQChannel, fio::format("(2I8,G16.8,1X,A)", k, k, inverse.diagonal(k), text(k)));
      return rc;
    });
    fio::write_replacing(base_name() + "_Parent.ped", kParentChannel, fio::Form::Formatted, [&] {
      int rc = 0;
      for (int32_t k = 1; k <= n && rc == 0; ++k) {
        if (!parent[static_cast<std::size_t>(k)]) continue;
        const int32_t s = first_parent(ar, k);
        const int32_t d = second_parent(ar, k);
        rc = fio::write_line(kParentChannel, plain(k) + " " + (s > 0 ? plain(s) : "0") + " " + (d > 0 ? plain(d) : "0"));
      }
      return rc;
    });
  }
}

}  // namespace ostrel
