// The steps of the pedigree reader after the reading pass: the structure
// summary, the inverse builder of the method code and G-inverse record 1.
#include <algorithm>
#include <array>
#include <string>

#include "genetics/pedigree_read.h"
#include "shared/fio/channels.h"
#include "shared/fio/format.h"

namespace ostrel {

namespace {

void report(std::string_view text) { fio::write_line(7, text); }

// Leading blanks stay, and a string of blanks only comes back empty.
std::string trimmed(const std::string& s) {
  const std::size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// Entry e counts from 1 and work_first is a 1-based position, hence the - 2. The word lies behind
// the first max_ped words of the work area, which the builder later receives as request.sex, so
// the two uses do not overlap while e stays within max_ped.
int32_t& generation_word(PedigreeAreas& a, int32_t e) {
  return a.area[static_cast<std::size_t>(a.division.work_first + a.division.max_ped + e - 2)];
}

// The builder's failure lines: the known parents of the failing entry and
// the entries from five before it up to it.
void list_failing_entries(PedigreeAreas& a, int32_t failing, int32_t n) {
  // Prints nothing for an unknown parent (0) or a number outside 1..n, so the calls below need no
  // check of their own.
  const auto line = [&](int32_t e) {
    if (e < 1 || e > n) return;
    report(fio::format("(3I8)", e, first_parent(a, e), second_parent(a, e)));
  };
  if (failing >= 1 && failing <= n) {
    line(first_parent(a, failing));
    line(second_parent(a, failing));
  }
  // A builder status arrives here as an entry number. With failing = 3 this lists 1 to 3, with
  // failing = 12 it lists 7 to 12, and a number past n is cut to n.
  for (int32_t e = std::max(1, failing - 5); e <= std::min(failing, n); ++e) line(e);
  report(" Failed processing pedigree at about line " + std::to_string(failing) + " of " + std::to_string(n));
}

// The sex-linked inverse behind the additive one: its inbreeding
// coefficients take n words from the real position, the inverse (its
// log-determinant word first) follows, and it is appended to the
// G-inverse records as "X-linked R M".  Returns 0 or the failing entry.
int32_t sex_linked_inverse(PedigreeAreas& areas, const PedigreeSettings& settings, InverseRequest request,
                           int64_t& real_position, PedigreeOutcome& out, const InverseBuilder& builder) {
  const int32_t n = request.entries;
  const int64_t f_at = real_position;
  if (f_at + n + 2 > static_cast<int64_t>(areas.reals.size())) {
    // Here n stands in for the failing entry to give the caller a nonzero status; out_of_room
    // tells the two cases apart.
    out.out_of_room = true;
    return n;
  }
  std::span<double> f = areas.reals.subspan(static_cast<std::size_t>(f_at), static_cast<std::size_t>(n) + 1);
  // The second run gets a vector of its own, filled from areas.pedval, so whatever the builder
  // does to request.pedval leaves the additive vector as it was.
  for (int32_t k = 1; k <= n; ++k) f[static_cast<std::size_t>(k)] = areas.pedval[static_cast<std::size_t>(k)];
  // The request came by value, so these resets leave the caller's copy alone. What is not reset
  // carries over from the additive run, including a method that fell back to 3 there.
  request.sex_linked = true;
  request.extra = nullptr;
  request.mgs = 0;
  request.bee = 0.0;
  request.selfing = 0.0;
  request.fgen = false;
  request.inbred = 0;
  request.pedval = f;
  request.real_position = f_at + n;
  out.sex_linked = builder(request);
  if (out.sex_linked.status != 0) {
    if (settings.groups >= 2) report("  Unable to form S-Inverse from predigree");
    list_failing_entries(areas, out.sex_linked.status, n);
    return out.sex_linked.status;
  }
  const int64_t p = f_at + n;
  const int64_t nz = out.sex_linked.nonzero;
  areas.reals[static_cast<std::size_t>(p)] = out.sex_linked.logdet;
  // Same layout as G-inverse record 1, except that word 0 is set here as well.
  ExtraInverse x;
  x.record = {0,
              n,
              7,
              static_cast<int32_t>(areas.real_base + p + 1),
              static_cast<int32_t>(2 * (areas.real_base + p + nz) + 1),
              settings.groups};
  x.name = "X-linked R M";
  out.extra.push_back(x);
  out.sex_linked_f = f_at;
  real_position = p + 1 + nz + (n + nz + 1) / 2;
  return 0;
}

}  // namespace

// Each generation word holds 64 times the generation, counted from the youngest, plus six role
// bits: 1 first parent, 2 and 4 first and second parent of a first parent, 8 second parent, 16 and
// 32 first and second parent of a second parent. One sweep from last entry to first is enough only
// because parents stand before their offspring: a word is final by the time it is passed on.
int32_t pedstruct(PedigreeAreas& areas, int32_t entries, int32_t groups, const std::string& para,
                  const std::string& parb) {
  // The sweep only adds to these words, so values left from earlier use would spoil both
  // generations and roles.
  for (int32_t e = 1; e <= entries; ++e) generation_word(areas, e) = 0;
  // Entries 1 to groups are genetic groups: they are not swept, and mark skips them as parents
  // along with the unknown parent 0.
  for (int32_t e = entries; e > groups; --e) {
    const int32_t own = generation_word(areas, e);
    const int32_t up = (own / 64 + 1) * 64;
    const auto mark = [&](int32_t parent, int32_t bit, int32_t of_first, int32_t of_second) {
      if (parent <= groups) return;
      int32_t& w = generation_word(areas, parent);
      int32_t bits = w % 64 | bit;
      if ((own & 1) != 0) bits |= of_first;
      if ((own & 8) != 0) bits |= of_second;
      // The deeper generation wins. Example without groups, entry 3 from 1 and 2, entry 4 from 3
      // and 2: entry 4 gives 3 the word 64 + 1 = 65 and 2 the word 64 + 8 = 72. Entry 3 then gives
      // 1 the word 128 + 3 = 131 and lifts 2 to 128 + 12 = 140.
      w = std::max(w / 64 * 64, up) + bits;
    };
    mark(first_parent(areas, e), 1, 2, 16);
    mark(second_parent(areas, e), 8, 4, 32);
  }
  std::array<int32_t, 6> counts{};
  int32_t largest = 0;
  for (int32_t e = 1; e <= entries; ++e) {
    const int32_t w = generation_word(areas, e);
    largest = std::max(largest, w / 64);
    // An entry counts under each role it has, so the six counts may add up to more than the
    // entries. The example above gives 2, 1, 1, 1, 0, 0, in the order of the headings below.
    for (int b = 0; b < 6; ++b)
      if ((w & (1 << b)) != 0) ++counts[static_cast<std::size_t>(b)];
  }
  // The youngest generation has number 0, so the example with largest = 2 has 3 generations.
  const int32_t generations = largest + 1;
  const std::string a = trimmed(para);
  const std::string b = trimmed(parb);
  report(std::to_string(entries) + " identities in the pedigree over " + std::to_string(generations) + " generations.");
  report(std::string(7, ' ') + "For first parent labelled " + para + ", second labelled " + parb);
  report(fio::format("(A9,2A13,A9,2A13)", a, a + "_of_" + a, b + "_of_" + a, b, a + "_of_" + b, b + "_of_" + b));
  report(fio::format("(I9,2I13,I9,2I13)", counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]));
  return generations;
}

// The order is fixed: the summary and the builder both work on the parent words that the reader
// leaves in areas. A failed read returns before real_position or the record is touched.
PedigreeOutcome aipedm(int32_t channel, PedigreeSettings& settings, PedigreeAreas& areas, int64_t& real_position,
                       std::span<int32_t> record, const InverseBuilder& builder, const std::string& base_name,
                       int32_t& entries) {
  PedigreeOutcome out;
  out.read = read_pedigree(channel, settings, areas, entries);
  if (out.read.status != 0) {
    out.status = out.read.status;
    out.out_of_room = out.read.out_of_room;
    return out;
  }
  pedstruct(areas, out.read.entries, settings.groups, settings.para, settings.parb);
  // Written back to the settings, so the caller sees the method that ran.
  if (settings.method == 0) settings.method = 3;
  build_pedigree_inverse(settings, areas, out.read.entries, real_position, record, builder, out, base_name);
  return out;
}

// Fills one request, runs the builder and, on success, files the result as record 1 and moves
// real_position past it. If this first inverse fails, out.status is set and neither the record nor
// real_position changes. The record needs at least six words; word 0 is left alone.
void build_pedigree_inverse(PedigreeSettings& settings, PedigreeAreas& areas, int32_t n, int64_t& real_position,
                            std::span<int32_t> record, const InverseBuilder& builder, PedigreeOutcome& out,
                            const std::string& base_name) {
  InverseRequest request;
  request.method = settings.method;
  request.entries = n;
  request.groups = settings.groups;
  request.mgs = settings.mgs;
  request.dom = settings.dom;
  request.bee = settings.bee;
  request.selfing = settings.selfing;
  request.xlink = settings.xlink;
  request.fgen = settings.fgen;
  request.inbred = settings.inbred;
  request.base_inbreeding = settings.base_inbreeding;
  request.goffset = settings.goffset;
  // The spans for sex and parents start one word early so that the builder can count from 1:
  // sex[1] is the word at position work_first. This needs work_first and parents_first to be at
  // least 2.
  request.sex = std::span<const int32_t>(areas.area)
                    .subspan(static_cast<std::size_t>(areas.division.work_first - 2), static_cast<std::size_t>(n) + 1);
  request.parents = std::span<const int32_t>(areas.area)
                        .subspan(static_cast<std::size_t>(areas.division.parents_first - 2),
                                 static_cast<std::size_t>(2 * int64_t{n} + 1));
  request.pedval = areas.pedval.subspan(0, static_cast<std::size_t>(n) + 1);
  request.reals = areas.reals;
  request.ints = areas.ints;
  request.real_position = real_position;
  // Only the last digit is passed on: 13 becomes 3.
  request.save = settings.output_code % 10;
  request.base_name = base_name;
  request.real_base = areas.real_base;
  request.extra = &out.extra;
  // The highest valid index of reals, not its length.
  request.real_limit = static_cast<int64_t>(areas.reals.size()) - 1;

  switch (settings.method) {
    case 4:
      report(" Using an adapted version of SARGOLZAEI, IWAISAKI & COLLEAU (2005) J. ANIM. BREED. GENET. 122: 325-331.");
      break;
    case 5: report(" Using an adapted version of Additive plus Dominance Method"); break;
    case 1: break;
    default: report(" Using an adapted version of  Meuwissen & Luo GSE 1992 305-313:"); break;
  }
  out.inverse = builder ? builder(request) : BuiltInverse{6, 0, 0.0};
  if (out.inverse.status == 6 && settings.method == 5 && settings.dom == 0) {
    report("");
    report(" Notice: Zorvik/Odrel pedigree procedures require more workspace");
    report(std::string(10, ' ') + "Trying Meuwissen pedigree method.");
    // Changing the settings too makes a failure of the second attempt take the general branch
    // below instead of the one for method 5.
    settings.method = 3;
    request.method = 3;
    out.inverse = builder(request);
  }
  out.out_of_room = out.inverse.status != 0 && out.inverse.out_of_room;
  if (out.inverse.status != 0 && settings.method == 5) {
    // The dominance builder registers nothing when it fails; the run ends.
    if (out.inverse.status == 6) {
      report("");
      report(" Notice: Zorvik/Odrel pedigree procedures require more workspace");
    }
    out.status = out.inverse.status;
    return;
  }
  if (out.inverse.status != 0) {
    // A failed builder fails the run, whatever its method.
    if (settings.groups >= 2 || settings.base_inbreeding > 0.0) {
      report(" Error: Unable to form A-Inverse from predigree");
      if (settings.groups >= 2) report(std::string(8, ' ') + "Maybe some parents are not assigned to a genetic group");
      if (settings.base_inbreeding > 0.0) report(std::string(8, ' ') + "Selfing of INBRED lines is not allowed.");
    }
    list_failing_entries(areas, out.inverse.status, n);
    out.status = out.inverse.status;
    return;
  }

  // A negative count leaves the setting as it is. This has to come before word 5 of the record is
  // filled.
  if (out.inverse.groups >= 0) settings.groups = out.inverse.groups;
  // G-inverse record 1: the log-determinant at the real position, the
  // values after it, the row pointers and columns behind the values.
  const int64_t p = real_position + out.inverse.offset;
  const int64_t nz = out.inverse.nonzero;
  areas.reals[static_cast<std::size_t>(p)] = out.inverse.logdet;
  record[1] = n;
  record[2] = 7;
  record[3] = static_cast<int32_t>(areas.real_base + p + 1);
  // Word 4 counts 32-bit integers, two to a real. With real_base = 0, p = 100 and nz = 5 the
  // values fill reals 101 to 105 and the integers start at 2 * 105 + 1 = 211.
  record[4] = static_cast<int32_t>(2 * (areas.real_base + p + nz) + 1);
  record[5] = settings.groups;
  // With a group offset the record shows no groups, while settings.groups keeps its count.
  if (settings.goffset > 0.0) {
    record[5] = 0;
    report("Note: GRV, the ratio of Groups variance (Vg) to Additive variance (Va) ");
    report(std::string(10, ' ') + "is set at " + fio::format("(F6.2)", 1.0 / settings.goffset) +
           " being the inverse of the !Goffset argument.");
    report(std::string(6, ' ') + "A large value may bias the Va down so start with a value of 1" + std::string(6, ' ') +
           "but test other values (say 10, 0.1) to maximize the REML likelihood.");
  }
  // The n row pointers and nz columns take half as many reals, rounded up. With n = 3 the example
  // goes on to 100 + 1 + 5 + 4 = 110, the next free position.
  real_position = p + 1 + nz + (n + nz + 1) / 2;
  // Record 1 is complete by now, so a failure here sets out.status without undoing it.
  if (settings.xlink > 0) out.status = sex_linked_inverse(areas, settings, request, real_position, out, builder);
}

}  // namespace ostrel
