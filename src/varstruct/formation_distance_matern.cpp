// The Matern model of the distance structures.
#include "varstruct/formation_distance_matern.h"

#include <algorithm>

#include "shared/messages.h"
#include "varstruct/matern.h"
#include "varstruct/structure_tables.h"

namespace ostrel {

namespace {

constexpr int32_t kOneCoordinateParameters = 2;  // phi and nu
constexpr int32_t kAnisotropicParameters = 4;    // phi, nu, delta, alpha

std::size_t at(int64_t k) { return static_cast<std::size_t>(k); }

// The element's parameters from theta_1 .. theta_p (the table of the model).
MaternBlock matern_parameters_of(FormationHost& h, int32_t f, int32_t p) {
  // Members not assigned below keep the defaults of MaternBlock, so a shorter parameter list still
  // gives a complete element.
  MaternBlock b;
  b.phi = h.gamma(f);
  if (p >= 2) b.nu = h.gamma(f + 1);
  if (p >= 3) b.delta = h.gamma(f + 2);
  if (p >= 4) b.alpha = h.gamma(f + 3);
  if (p == 5) {
    b.lambda = h.gamma(f + 4);
    h.constraint(f + 4) = constraint_code::kFixed;
  }
  return b;
}

}  // namespace

bool matern_parameters(FormationHost& h, StructureRecord r, int32_t per_point, int32_t& p) {
  if (per_point < 1 || per_point > 2 || p < 1) {
    q7verror(" Distance structure MAT needs one or two coordinates and a parameter", 3);
    h.cannot_form(form_class::kDistance);
    return false;
  }
  // p is the caller's own count, from which q7vvdg sizes its storage, so it must be cut before any
  // space is taken.
  if (per_point == 1 && p > kOneCoordinateParameters) {
    p = kOneCoordinateParameters;
    r.parameter_count() = kOneCoordinateParameters;
  }
  // Five passes unchanged, with lambda as the fifth, but six becomes four. The type table in
  // set_types has five entries, so p may not exceed that.
  if (per_point == 2 && p > 5) p = kAnisotropicParameters;
  return true;
}

bool matern_blocks(FormationHost& h, StructureRecord r, DistanceLayout& l, int32_t count, int64_t matrix,
                   int64_t stored, int32_t p) {
  const int32_t f = r.first_parameter();
  MaternBlock b = matern_parameters_of(h, f, p);
  const int32_t k = l.record[distance_word::kPerPoint];
  b.ncoord = k;
  // The step between derivative matrices is the stored length of all blocks together, not of this
  // one.
  b.stride = stored;
  b.nparam = p;
  // Starting at f - 1 makes codes[1] the constraint of the first parameter, phi.
  b.codes = std::span<const int32_t>(h.args.constraint).subspan(at(f - 1));
  for (int32_t block = 1; block <= count; ++block) {
    const DistanceBlockView v = distance_block_view(l, count, block);
    // With two coordinates and first point 4 the offset is 6, so coords[1] is element 7, that
    // point's first coordinate.
    b.coords = std::span<const double>(l.coordinates).subspan(at(static_cast<int64_t>(v.first_point - 1) * k));
    b.npoints = v.size;
    b.matrix_position = matrix + v.offset;
    int32_t error = 0;
    // The first failing block ends the formation, and q7vvdg returns before inverting anything.
    if (q7vmat(b, h.args.work, error) != 0) {
      h.args.error = error;
      return false;
    }
  }
  return true;
}

}  // namespace ostrel
