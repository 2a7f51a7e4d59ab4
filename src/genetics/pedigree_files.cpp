// The output files of the pedigree line: the ".aif" table (identity,
// inbreeding, with !XLINK the sex-linked inbreeding, diagonal of the
// inverse), the "_A.giv" rows of the inverse, the "_B.giv" rows of the
// sex-linked inverse, and the "_Q.giv" and "_Parent.ped" files that split
// the pedigree into non-parents and parents.  Each is written whole under a temporary name
// and renamed.
#include <string>
#include <vector>

#include "genetics/pedigree_line.h"
#include "genetics/stored_inverse.h"
#include "shared/fio/format.h"
#include "shared/fio/replace_file.h"

namespace ostrel {

namespace {

// Writes the finished pedigree and its inverses as text files chosen by the two digits of the
// output code. One pass over the parent pairs first marks who is a parent; that flag then labels
// the ".aif" lines and divides the entries between "_Q.giv" and "_Parent.ped". In each file the
// first nonzero write status ends the loop and is handed back to write_replacing.
constexpr int kAifChannel = 13;
constexpr int kGivChannel = 124;
constexpr int kSexLinkedChannel = 114;
constexpr int kQChannel = 115;
constexpr int kParentChannel = 116;

}  // namespace

void write_pedigree_files(PedigreeLineArgs& a, const std::string& base_name) {
  const int32_t code = a.settings.output_code;
  // The tens digit asks for the ".aif" table. An odd units digit asks for "_A.giv", and one of 2
  // or more for the non-parent and parent files, so 3 gives both sets and 12 gives the table with
  // the split files.
  const int32_t tens = code / 10;
  const int32_t units = code % 10;
  if (tens < 1 && units < 1) return;
  const StoredInverse inverse(a.areas, a.record, a.outcome.inverse.nonzero);
  // The sex-linked inverse, when it was formed, is the first further record.
  const ExtraInverse* x_found = nullptr;
  for (const ExtraInverse& e : a.outcome.extra)
    if (e.name == "X-linked R M") x_found = &e;
  const bool sex_linked = a.settings.xlink > 0 && x_found != nullptr;
  // Without a sex-linked inverse the additive record merely stands in so that x_inverse can be
  // constructed; its rows are read only under sex_linked.
  const std::span<const int32_t> x_record =
      sex_linked ? std::span<const int32_t>(x_found->record) : std::span<const int32_t>(a.record);
  const StoredInverse x_inverse(a.areas, x_record, a.outcome.sex_linked.nonzero);
  const int32_t n = inverse.order();
  PedigreeAreas& ar = a.areas;
  const std::span<const int32_t> table = ar.table();
  const int32_t idform = a.outcome.read.idform;
  std::vector<bool> parent(static_cast<std::size_t>(n) + 1, false);
  for (int32_t e = 1; e <= n; ++e) {
    // Groups count as parents even when no entry names them, which keeps them out of "_Q.giv". An
    // unknown parent, 0, fails the range test below and marks nothing.
    if (e <= a.settings.groups) parent[static_cast<std::size_t>(e)] = true;
    for (const int32_t p : {first_parent(ar, e), second_parent(ar, e)})
      if (p >= 1 && p <= n) parent[static_cast<std::size_t>(p)] = true;
  }
  // Identity of entry k as text. Form 1 is an integer kept at table[k - 1] and printed 12 wide;
  // other forms go through aipstr and lose their trailing blanks. An all-blank identity becomes
  // "0", because npos + 1 wraps to 0 and erases the whole string.
  const auto text = [&](int32_t k) {
    if (idform == 1 && k >= 1) return fio::format("(I12)", table[static_cast<std::size_t>(k - 1)]);
    int32_t length = 0;
    const IdentityText t = aipstr(table, length, k, idform, a.outcome.read.entries);
    std::string s(t.view().substr(0, static_cast<std::size_t>(length)));
    s.erase(s.find_last_not_of(' ') + 1);
    return s.empty() ? std::string("0") : s;
  };
  // The same identity without the left padding of the I12 format, for the blank-separated fields
  // of "_Parent.ped".
  const auto plain = [&](int32_t k) {
    std::string s = text(k);
    s.erase(0, s.find_first_not_of(' '));
    return s;
  };
  if (tens >= 1) {
    fio::write_replacing(base_name + ".aif", kAifChannel, fio::Form::Formatted, [&] {
      int rc = fio::write_line(
          kAifChannel, sex_linked ? "Identity          Inbreeding   XlinkInBreeding Diag_of_Ainverse  Parent/NonParent"
                                  : "Identity          Inbreeding   Diag_of_Ainverse Parent/NonParent");
      for (int32_t k = 1; k <= n && rc == 0; ++k) {
        const double f = ar.pedval[static_cast<std::size_t>(k)];
        const std::string numbers =
            sex_linked ? fio::format("(3G13.5)", f, ar.reals[static_cast<std::size_t>(a.outcome.sex_linked_f + k)],
                                     inverse.diagonal(k))
                       : fio::format("(2G13.5)", f, inverse.diagonal(k));
        rc = fio::write_line(kAifChannel,
                             text(k) + numbers + " " + (parent[static_cast<std::size_t>(k)] ? "Parent" : "NonParent"));
      }
      return rc;
    });
  }
  // The sex-linked inverse goes to "_B.giv" whenever the ".aif" file or
  // the ".giv" files are asked for.
  if (sex_linked) {
    fio::write_replacing(base_name + "_B.giv", kSexLinkedChannel, fio::Form::Formatted, [&] {
      int rc = 0;
      for (int32_t k = 1; k <= n && rc == 0; ++k)
        x_inverse.row(k, [&](int32_t c, double v) {
          // Zero values are dropped but the diagonal is written even when zero, so each row keeps
          // at least its own entry. The callback cannot stop row(), hence the test of rc before
          // each write.
          if (rc == 0 && (v != 0.0 || c == k))
            rc = fio::write_line(kSexLinkedChannel, fio::format("(2I6,G18.10)", k, c, v));
        });
      return rc;
    });
  }
  if (units % 2 == 1) {
    fio::write_replacing(base_name + "_A.giv", kGivChannel, fio::Form::Formatted, [&] {
      // The group count must head the file, before the first row; with 4 groups the line reads "
      // !GROUPSDF    4". Without groups the file starts directly with the rows.
      int rc = a.settings.groups > 0
                   ? fio::write_line(kGivChannel, fio::format("(A,I4)", "  !GROUPSDF ", a.settings.groups))
                   : 0;
      for (int32_t k = 1; k <= n && rc == 0; ++k)
        inverse.row(k, [&](int32_t c, double v) {
          if (rc == 0) rc = fio::write_line(kGivChannel, fio::format("(2I6,G18.10)", k, c, v));
        });
      return rc;
    });
  }
  if (units >= 2) {
    fio::write_replacing(base_name + "_Q.giv", kQChannel, fio::Form::Formatted, [&] {
      int rc = 0;
      // Only the diagonal is written for a non-parent, with k as both row and column; the identity
      // follows the value.
      for (int32_t k = 1; k <= n && rc == 0; ++k)
        if (!parent[static_cast<std::size_t>(k)])
          rc = fio::write_line(kQChannel, fio::format("(2I8,G16.8,1X,A)", k, k, inverse.diagonal(k), text(k)));
      return rc;
    });
    fio::write_replacing(base_name + "_Parent.ped", kParentChannel, fio::Form::Formatted, [&] {
      int rc = 0;
      for (int32_t k = 1; k <= n && rc == 0; ++k) {
        // The known parents of a parent were flagged in the same pass, so each one named here also
        // has a line of its own. Unknown parents are written as "0".
        if (!parent[static_cast<std::size_t>(k)]) continue;
        const int32_t s = first_parent(ar, k);
        const int32_t d = second_parent(ar, k);
        rc =
            fio::write_line(kParentChannel, plain(k) + " " + (s > 0 ? plain(s) : "0") + " " + (d > 0 ? plain(d) : "0"));
      }
      return rc;
    });
  }
}

}  // namespace ostrel
