// The call from the pedigree reader to an inverse builder: the parent
// pairs of the pedigree in, the inverse relationship matrix (lower rows,
// each ending with its diagonal) and the builder's status out.
//
// Layout the builder leaves (1-based local positions of the real area and
// its integer view, integer words 2w - 1 and 2w lying in real word w): the
// nonzero values at reals[p + 1 .. p + nz], p the real position passed in;
// at ints[2 (p + nz) + 1 ..] the row pointers of rows 1..n (the number of
// values stored before each row) followed by the column of every value.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "shared/span1.h"

namespace ostrel {

// A further relationship inverse registered behind G-inverse record 1
// (the sex-linked inverse, the dominance matrices): its five record words
// (1-based, [0] unused; positions are workspace words) and its name of 12
// characters.
struct ExtraInverse {
  std::array<int32_t, 6> record{};
  std::string name;
};

struct InverseRequest {
  int32_t method = 3;                          // 1 column method, 2/3 Meuwissen-Luo, 4 SIC, 5 dominance
  int32_t entries = 0;                         // n
  int32_t groups = 0;                          // genetic groups (entries 1..groups)
  int32_t mgs = 0;                             // second parent is the maternal grandsire
  int32_t dom = 0;                             // dominance mode (method 5)
  int32_t save = 0;                            // units digit of the output code (dominance files)
  std::string base_name;                       // output base name of the dominance files
  int64_t real_base = 0;                       // workspace word of reals[0], for the further records
  std::vector<ExtraInverse>* extra = nullptr;  // out: the dominance matrices' records
  double bee = 0.0;
  double selfing = 0.0;
  int32_t xlink = 0;             // sex-linked inheritance (read by the sex-linked pass only)
  bool sex_linked = false;       // build the sex-linked inverse instead of the additive one
  bool fgen = false;             // pedval holds generations of selfing
  int32_t inbred = 0;            // entries are inbred lines and their crosses
  double base_inbreeding = 0.0;  // !FG / !IN base value
  double goffset = 0.0;          // group precision (0 fixed groups)
  Span1<const int32_t> parents;  // [2e - 1] first, [2e] second parent of entry e (0 unknown)
  std::span<const int32_t> sex;  // [e]: sex code of entry e (read by the sex-linked pass)
  std::span<double> pedval;      // in: base values per entry; out: inbreeding coefficients
  std::span<double> reals;       // the real area (1-based)
  std::span<int32_t> ints;       // its integer view (1-based)
  int64_t real_position = 0;     // last used word of reals
  int64_t real_limit = 0;        // last word of reals the builder may use
};

struct BuiltInverse {
  int32_t status = 0;        // 0, the failing entry, 6 (too little workspace) or 99 (order error)
  int64_t nonzero = 0;       // values stored
  double logdet = 0.0;       // log-determinant of A
  int32_t groups = -1;       // genetic groups left after empty ones (-1: as requested)
  int64_t offset = 0;        // the inverse lies this many words past the real position
  bool out_of_room = false;  // status 6 because the real area was too small (not entry 6 failing)
};

using InverseBuilder = std::function<BuiltInverse(InverseRequest&)>;

}  // namespace ostrel

namespace ostrel {

// The builder of the program, packed by q7vaip: genetic groups and the
// inheritance variants (!MGS, !BE, !SELF, !FG, !IN) by q7vaig; method 4 by
// sire groups (q7vaisic); the column method (1) and ancestor tracing (0, 2,
// 3) of genetics/ainverse.h otherwise; with `sex_linked` the sex-linked
// inverse by q7vaig; with method 5 the dominance matrices of q7vzodped
// first, then the additive inverse behind them.  The inbreeding
// coefficients replace the entry values.
InverseBuilder pedigree_inverse_builder(int32_t channel);

}  // namespace ostrel
