// Power and distance structures (form class 6): correlations that fall
// off with the distance between the points of a spatial layout, formed
// once per iteration with their inverse, log-determinant, derivatives and
// traces.
//
// The points come from the structure's coordinate entry of the
// special-matrix table (kind 6000 + s): its real position holds the
// coordinates, point after point (one or two per point); its integer
// position the coordinate record:
//   word 1  model code M: 1 exponential, 2 Gaussian, 3 Euclidean power,
//           |M| of 11 or more a power model with exponent |M|/100,
//           4 spherical, 5 circular, 6 linear, 7 linear variance, 9 Matern;
//   word 2  coordinates per point (1 or 2);
//   word 3  positive until the first formation of a blocked layout, then
//           minus the number of stored elements, so that later formations
//           skip the scan of the points;
//   word 4  number of blocks L (independent groups of consecutive points);
//   from word 5 two words per point: its block number (written by the
//           first formation) and the first point of its block.
// The block table (two integers per block: its number of points and the
// number of packed elements of all earlier blocks) lies at the position
// held in the entry's fifth word.
//
// Every block is a packed lower triangle; elements between blocks are not
// stored.  Storage below the free-space mark F, with v the stored
// elements and N = v (p + 1): R at F - N + 1, dR/dtheta_m at F - N + 1 +
// m v, R^-1 at F - 2N + 1 and R^-1 (dR/dtheta_m) R^-1 at F - 2N + 1 + m v,
// every object with storage code 9.
//
// Nothing here reads or writes a global block; the repeated-point message
// goes to the deferred message list.
#pragma once
#include <cstdint>
#include <span>

#include "varstruct/formation_host.h"

namespace ostrel {

// The coordinate record's words.
namespace distance_word {
constexpr int kModel = 1;
constexpr int kPerPoint = 2;
constexpr int kScanned = 3;
constexpr int kBlocks = 4;
constexpr int kFirstPair = 5;
}  // namespace distance_word

// Model codes of the coordinate record (sub-kinds of form class 6): the
// distance kinds of the structure record, and the power codes.
namespace distance_model {
using namespace distance_kind;
constexpr int32_t kFirstExponentCode = 11;  // |M| from here: exponent |M|/100
}  // namespace distance_model

// One block's pair-wise formation: the points of the block (its first
// point's first coordinate at coordinates[1]), the packed matrix and up to
// two derivative matrices of the block (1-based spans, element (i, j) at
// [packed_index(i, j)]).
struct PairBlock {
  std::span<double> coordinates;
  int32_t per_point = 1;   // coordinates per point
  int32_t points = 0;      // points of the block
  int32_t model = 0;       // M
  int32_t parameters = 1;  // p
  std::span<double> matrix;
  std::span<double> d1;
  std::span<double> d2;  // used only when p is above 1
};

// Power models, |M| below 11: theta^d with the distance of the model code
// (city-block or squared distances for codes 1 and 2, Euclidean for 3).
// theta1 and theta2 are clamped to [1e-7, 0.999] for this formation only.
// A repeated point of a two-coordinate layout is moved by 0.01 x the
// smallest positive distance met so far (`smallest`, started at 1e10 by
// the caller), times the count of points moved so far in the formation,
// and its row formed again.
void powexp(PairBlock& b, double theta1, double theta2, double& smallest);

// Power models, |M| of 11 or more: the distances raised to q = |M|/100
// (single precision); Euclidean for negative M on two coordinates.
void powexr(PairBlock& b, double theta1, double theta2);

// SPH, CIR, LIN and LVR: the cut-off r (theta1; LIN 1/theta1), the scale
// s (1, or theta2 with two parameters); updates the smallest and largest
// pair distance.
void powisp(PairBlock& b, double theta1, double scale, double& smallest, double& largest);

// The layout of one structure's points as q7vvdg reads it.
struct DistanceLayout {
  std::span<double> coordinates;  // 1-based, point after point
  std::span<int32_t> record;      // 1-based coordinate record (words above)
  std::span<int32_t> blocks;      // 1-based block table (empty for one block)
  int32_t points = 0;             // n
};

// Block b (1-based) of a layout of `count` blocks: its first point, its
// number of points and the packed offset of its triangle.
struct DistanceBlockView {
  int32_t first_point = 1;
  int32_t size = 0;
  int64_t offset = 0;
};
DistanceBlockView distance_block_view(const DistanceLayout& l, int32_t count, int32_t b);

// Forms structure `r` (order n = layout.points) from its layout: the
// objects, the structure and parameter result entries, the traces of its
// p model parameters (record word 5), their type codes and log det R.
// `singular` receives the singular rows of the inverse (of the last block
// when there are several).  Returns 0, or 1 with the error word set (6 no
// room; 1006 a model code without a distance; 1010 and the other Matern
// codes).
int32_t q7vvdg(FormationHost& h, StructureRecord r, DistanceLayout& layout, int32_t& singular);

// The driver's case of form class 6: finds the coordinate entry of order
// n and kind 6000 + s and forms the structure; a missing entry and
// singular rows are the failure 1006.
ClassOutcome form_distance(FormationHost& h, StructureRecord r);

}  // namespace ostrel
