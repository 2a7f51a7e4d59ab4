// aidped: the older pedigree route (see older_pedigree.h).
#include "genetics/older_pedigree.h"

#include <string>
#include <vector>

#include "genetics/inverse_cache.h"
#include "genetics/pedigree_sort.h"
#include "genetics/stored_inverse.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"
#include "shared/fio/replace_file.h"

namespace ostrel {

namespace {

// Carries a pedigree line from its qualifiers to a finished inverse. The line is read and the file
// sorted if asked; then the inverse is either restored from the cache or the pedigree is opened,
// read, built and cached. Both ways meet in the same closing report and optional text files, which
// draw on the areas, record and outcome held in the line's arguments. The cache key is formed from
// the settings before the method code in them is replaced by the builder's.
constexpr int kDiaChannel = 13;
constexpr int kGivChannel = 14;

void report(std::string_view text) { fio::write_line(7, text); }

void screen_and_report(int32_t screen, std::string_view text) {
  fio::write_line(screen, text);
  report(text);
}

// "!OLD" (with any value after it) leaves the line before its qualifiers
// are read, so that it does not set the method.
void remove_old_qualifier(FixedText<kJobLineLength>& jobline) {
  const std::string_view line = jobline.trimmed();
  for (const char* word : {"!OLD", "!old"}) {
    const std::size_t at = line.find(word);
    if (at == std::string_view::npos) continue;
    std::size_t end = at + 4;
    while (end < line.size() && line[end] != ' ') ++end;
    // Overwriting with blanks keeps the rest of the line in its columns. Text offsets count from 0
    // and at() from 1, hence i + 1.
    for (std::size_t i = at; i < end; ++i) jobline.at(i + 1) = ' ';
  }
}

// The builder's method for the route's method code: 3 sire groups; 2,
// genetic groups, selfing or a maternal grandsire the ancestor tracing with
// groups and variants; otherwise the column method.
int32_t builder_method(const PedigreeSettings& s, int32_t route_method) {
  // Sire groups are used only without genetic groups: route method 3 with 4 groups falls through
  // to the next test and gives builder method 3, not 4.
  if (route_method == 3 && s.groups == 0) return 4;
  if (route_method == 2 || s.groups > 0 || s.selfing > 0.0 || s.mgs == 1) return 3;
  return 1;
}

// Steps 2 and 3: the file opened, the citation, the header lines passed.
int32_t open_file(PedigreeLineArgs& a, int32_t route_method) {
  std::string name = a.file_name;
  if (!fio::exists(name) && !a.folder_prefix.empty()) name = a.folder_prefix + name;
  fio::OpenSpec spec;
  spec.name = name;
  spec.status = fio::Status::Old;
  spec.action = fio::Action::Read;
  if (const int rc = fio::open(kPedigreeChannel, spec); rc != fio::kIoOk) {
    report(" Unable to open pedigree file " + name);
    return rc;
  }
  // The name is replaced only once the file is open, so later messages show the path really used,
  // folder included.
  a.file_name = name;
  report(fio::format("(A,A,A,I0,A)", "Reading pedigree file ", name, ": skipping ", a.settings.skip, " lines"));
  if (route_method == 2)
    report(" Using an adapted version of  Meuwissen & Luo GSE 1992 305-313:  Specify !METHOD 1 for column method.");
  if (route_method == 3)
    report(
        " Using an adapted version of SARGOLZAEI, IWAISAKI & COLLEAU (2005) J. ANIM. BREED. GENET. 122: 325-331."
        "  Specify !METHOD 1 for column method.");
  std::string line;
  // A file that ends within its header lines is a failure; the caller closes the channel.
  for (int32_t k = 1; k <= a.settings.skip; ++k)
    if (fio::read_line(kPedigreeChannel, line) != fio::kIoOk) return 1;
  return 0;
}

// Step 7: "ainverse.dia" and "ainverse.giv" by the output code.
void write_text_files(PedigreeLineArgs& a) {
  // The tens and units digits are added, so 10 acts as 1 and 12 as 3. A sum of 2 or more writes
  // the .giv file, and any sum from 1 up except 2 writes the .dia file.
  const int32_t code = a.settings.output_code % 10 + a.settings.output_code / 10;
  if (code < 1) return;
  const StoredInverse inverse(a.areas, a.record, a.outcome.inverse.nonzero);
  const int32_t n = inverse.order();
  PedigreeAreas& ar = a.areas;
  const std::span<const int32_t> table = ar.table();
  const int32_t idform = a.outcome.read.idform;
  const auto text = [&](int32_t k) {
    // Under form 1 the table holds the integers themselves; other forms are turned back into text
    // by aipstr.
    if (idform == 1) return fio::format("(I12)", table[static_cast<std::size_t>(k - 1)]);
    int32_t length = 0;
    const IdentityText t = aipstr(table, length, k, idform, a.outcome.read.entries);
    return std::string(t.view().substr(0, static_cast<std::size_t>(length)));
  };
  if (code >= 2) {
    fio::write_replacing("ainverse.giv", kGivChannel, fio::Form::Formatted, [&] {
      int rc = 0;
      for (int32_t k = 1; k <= n && rc == 0; ++k)
        inverse.row(k, [&](int32_t c, double v) {
          // The callback cannot end the row early, so this test stops further writing and keeps
          // the first error code from being overwritten by a later success.
          if (rc == 0) rc = fio::write_line(kGivChannel, fio::format("(2I6,G14.6)", k, c, v));
        });
      return rc;
    });
  }
  if (code != 2) {
    fio::write_replacing("ainverse.dia", kDiaChannel, fio::Form::Formatted, [&] {
      int rc = fio::write_line(kDiaChannel, "Identity        Inbreeding   Diag_of_Ainverse");
      // pedval is indexed by the entry number itself, whereas the identity table above is indexed
      // by that number less one.
      for (int32_t k = 1; k <= n && rc == 0; ++k)
        rc = fio::write_line(kDiaChannel, text(k) + fio::format("(2G12.5)", ar.pedval[static_cast<std::size_t>(k)],
                                                                inverse.diagonal(k)));
      return rc;
    });
  }
}

// Steps 4 and 5: read, build, keep the cache.
int32_t read_and_build(PedigreeState& state, PedigreeLineArgs& a, const std::string& key, int32_t route_method) {
  PedigreeSettings& s = a.settings;
  a.areas.division = divide_older_area(a.areas.free_words, s.idform);
  // The position is noted before real_position goes to the builder, because the cache is given the
  // starting place.
  const int64_t start = a.real_position;
  a.outcome.read = aipedr(kPedigreeChannel, s, a.areas, state.entries);
  if (a.outcome.read.status == 0) {
    // Replaces the route's code in the settings; the route's own code travels separately to the
    // cache.
    s.method = builder_method(s, route_method);
    build_pedigree_inverse(s, a.areas, a.outcome.read.entries, a.real_position, a.record, a.builder, a.outcome,
                           state.base_name());
  } else {
    a.outcome.status = a.outcome.read.status;
    a.outcome.out_of_room = a.outcome.read.out_of_room;
  }
  // Lack of room returns without an error report and leaves the file name intact. Any other
  // positive status is reported and the name replaced by a message.
  if (a.outcome.status > 0 && a.outcome.out_of_room) return kPedigreeFailure;  // the caller asks for more room
  if (a.outcome.status > 0) {
    report_pedigree_in_error(a);
    a.file_name = "Pedigree too big! or in error";
    return kPedigreeFailure;
  }
  // Reached only when no positive status was set, so a pedigree in error does not get into the
  // cache.
  keep_pedigree_cache(state, a, key, route_method, start);
  return 0;
}

}  // namespace

int32_t aidped(PedigreeState& state, PedigreeLineArgs& a) {
  PedigreeSettings& s = a.settings;
  // Starts from default settings, so nothing is carried over from an earlier pedigree line.
  s = PedigreeSettings{};
  remove_old_qualifier(state.jobline);
  if (read_pedigree_qualifiers(state.reader, state.jobline, s) != 0) return kPedigreeFailure;
  if (!pedigree_file_name(state.jobline, a.file_name)) return kPedigreeFailure;
  // The route's own method codes: 2 Meuwissen and Luo, 3 sire groups, the
  // column method otherwise; the dominance and sex-linked variants are
  // those of the newer route only.
  const int32_t route_method = s.method == 4 ? 3 : (s.method == 3 ? 2 : (s.method == 5 ? 2 : s.method));
  // Both are cleared before the cache key is made, since the key is formed from these settings.
  s.dom = 0;
  s.xlink = 0;
  if (s.sort && !sort_pedigree_file(a)) return kPedigreeFailure;
  // Taken after the sorting step, which is handed the arguments holding the name. The folder rule
  // is the same as in open_file, so the key is made from the path that would be opened.
  std::string file = a.file_name;
  if (!fio::exists(file) && !a.folder_prefix.empty()) file = a.folder_prefix + file;
  const std::string key = inverse_cache_key(file, s);
  // With `make` set the cache is not even tried, which forces a fresh reading and building.
  if (!s.make && restore_pedigree_cache(state, a, key, route_method, divide_older_area)) {
    a.file_name = file;
    screen_and_report(a.screen_channel, " A-inverse retrieved from " + state.cache_file().name);
  } else {
    if (const int32_t rc = open_file(a, route_method); rc != 0) {
      fio::close(kPedigreeChannel);
      return kPedigreeFailure;
    }
    const int32_t rc = read_and_build(state, a, key, route_method);
    fio::close(kPedigreeChannel);
    if (rc != 0) return rc;
  }
  screen_and_report(a.screen_channel,
                    fio::format("(A,A,A,I8,A,I8,A)", " PEDIGREE [", a.file_name + " ", "] has ", a.outcome.read.entries,
                                " identities,", a.outcome.inverse.nonzero, " Non zero elements"));
  write_text_files(a);
  return 0;
}

}  // namespace ostrel
