// The structure table: one record of 16 integer words per residual (R) or
// random-effect (G) variance structure, and the form classes that the
// formation routines switch on.
//
// Records are rewritten in place while the run goes on (the formation
// rewrites the model parameter count and the coordinate field at every
// iteration), so a record is a view over the table's words, never a copy.
#pragma once
#include <cstdint>
#include <span>

#include "shared/workspace.h"

namespace ostrel {

// Form classes (record word 3).
namespace form_class {
constexpr int32_t kMultinomialResidual = -1;  // residual record of a multinomial response
constexpr int32_t kWeightedIdentity = -1;     // identity weighted by the records' weights
constexpr int32_t kAinv = -2;                 // inverse relationship matrix of the pedigree
constexpr int32_t kIdentity = 0;              // identity, scaled identity, plain factor
constexpr int32_t kAr = 1;
constexpr int32_t kMa = 2;
constexpr int32_t kArma = 3;
constexpr int32_t kCorrelation = 5;  // CORU, CORB, CORG
constexpr int32_t kDistance = 6;     // distance and power models; the sub-kind says which
constexpr int32_t kOwn = 7;          // computed by the user's program
constexpr int32_t kDiag = 8;
constexpr int32_t kUs = 9;
constexpr int32_t kFa = 10;
constexpr int32_t kChol = 11;
constexpr int32_t kAnte = 12;
constexpr int32_t kFacv = 13;
constexpr int32_t kSar = 14;
constexpr int32_t kXfa = 15;

// The numbered G-inverse n (GIV n) has class -2 - n; G-inverse factor g
// of a column (g >= 2) has class -1 - g.
constexpr int32_t giv(int32_t n) { return -2 - n; }
}  // namespace form_class

// The starting phi of an ARMA(1,1) structure that is not given one (theta
// starts at 0.1 as the other series parameters do): the single-precision
// 0.2, a lag-1 correlation near 0.1.  Equal phi and theta would start the
// series as white noise, where the two cannot be told apart.
inline constexpr double kArmaPhiStart = 0.20000000298023224;

// Distance sub-kinds (record word 6 of form class 6).
namespace distance_kind {
constexpr int32_t kExponential = 1;
constexpr int32_t kGaussian = 2;
constexpr int32_t kEuclidean = 3;
constexpr int32_t kSpherical = 4;
constexpr int32_t kCircular = 5;
constexpr int32_t kLinear = 6;
constexpr int32_t kLinearVariance = 7;
constexpr int32_t kMatern = 9;
}  // namespace distance_kind

// The words of a record, 1-based as the table stores them.
enum class StructureWord : int32_t {
  kDimension = 1,       // order of the structure matrix
  kParameterCount = 2,  // 0 for a structure without parameters
  kFormClass = 3,
  kFirstParameter = 4,       // parameters first .. first + count - 1
  kModelParameterCount = 5,  // parameters before the appended variances
  kSubKind = 6,              // distance kind, factors k, order + 1, ...
  kCoordinateField = 7,      // 0 when the structure has no coordinate argument
  kFactorFlag = 8,           // 1 for FA, FACV, XFA (and "!A")
  kSubStructureCount = 9,    // "!SUB"
  kNameNumber = 10,          // named structure ("!NAM", "!USE")
  kNameLink = 11,            // = name number after "!NAM", -1 after "!USE", -2 none
  kCoordinatePosition = 12,  // 1 + position of the coordinates; US: repair count
  kScaleParameter = 13,      // number of the appended variance of suffix V
  kTermColumn = 14,          // the model-term column the structure belongs to
  kLevelDivisor = 15,        // 2 or more with "!SIN"
  kStructureColumn = 16,     // the column whose levels the structure spans
};

// A view of the 16 words of one record.
class StructureRecord {
 public:
  static constexpr int32_t kLength = 16;

  // `words` holds the record's 16 words, word 1 first.
  explicit StructureRecord(std::span<int32_t> words) : w_(words.first<kLength>()) {}

  // The record whose word 1 is the integer word `position` of the workspace.
  static StructureRecord at(Workspace& ws, int64_t position) {
    ws.ix(position + kLength - 1);  // bounds check of the last word
    return StructureRecord(std::span<int32_t>(&ws.ix(position), kLength));
  }

  int32_t& word(StructureWord w) const { return w_[static_cast<std::size_t>(w) - 1]; }
  // Words first .. last (1-based), for the steps that clear or copy runs of words.
  std::span<int32_t> words(StructureWord first, StructureWord last) const {
    return w_.subspan(static_cast<std::size_t>(first) - 1,
                      static_cast<std::size_t>(last) - static_cast<std::size_t>(first) + 1);
  }
  std::span<int32_t> all() const { return w_; }

  int32_t& dimension() const { return word(StructureWord::kDimension); }
  int32_t& parameter_count() const { return word(StructureWord::kParameterCount); }
  int32_t& form_class() const { return word(StructureWord::kFormClass); }
  int32_t& first_parameter() const { return word(StructureWord::kFirstParameter); }
  int32_t& model_parameter_count() const { return word(StructureWord::kModelParameterCount); }
  int32_t& sub_kind() const { return word(StructureWord::kSubKind); }
  // Word 6 of an OWN structure: the control parameter that the user's
  // program reads and may change; it also picks the letter of the
  // exchange files.
  int32_t& own_control() const { return word(StructureWord::kSubKind); }
  int32_t& coordinate_field() const { return word(StructureWord::kCoordinateField); }
  // XFA: the formation rewrites word 7 every iteration with the number of
  // specific variances formed as zero (the structure is then used as XFA).
  int32_t& xfa_zero_variances() const { return word(StructureWord::kCoordinateField); }
  int32_t& factor_flag() const { return word(StructureWord::kFactorFlag); }
  // Word 8 of a structure of form class above 9 also marks that a restart
  // file or a parameter table has put values into it.
  int32_t& restart_values_set() const { return word(StructureWord::kFactorFlag); }
  int32_t& sub_structure_count() const { return word(StructureWord::kSubStructureCount); }
  int32_t& name_number() const { return word(StructureWord::kNameNumber); }
  int32_t& name_link() const { return word(StructureWord::kNameLink); }
  int32_t& coordinate_position() const { return word(StructureWord::kCoordinatePosition); }
  // Word 12 of a US structure: the cumulative number of step-back passes
  // after which a matrix that is not positive definite was accepted; it
  // is kept from one iteration to the next.
  int32_t& us_step_backs() const { return word(StructureWord::kCoordinatePosition); }
  int32_t& scale_parameter() const { return word(StructureWord::kScaleParameter); }
  int32_t& term_column() const { return word(StructureWord::kTermColumn); }
  int32_t& level_divisor() const { return word(StructureWord::kLevelDivisor); }
  int32_t& structure_column() const { return word(StructureWord::kStructureColumn); }

  // The last parameter number (first + count - 1).
  int32_t last_parameter() const { return first_parameter() + parameter_count() - 1; }

 private:
  std::span<int32_t, kLength> w_;
};

// The structure table: records 1 .. count in consecutive 16-word runs.
class StructureTable {
 public:
  // `words` holds room for words.size() / 16 records; `count` is the
  // number of records in use (the caller's word, kept up to date).
  StructureTable(std::span<int32_t> words, int32_t& count) : words_(words), count_(&count) {}

  int32_t capacity() const { return static_cast<int32_t>(words_.size() / StructureRecord::kLength); }
  int32_t& count() const { return *count_; }
  bool full() const { return *count_ >= capacity(); }

  // Record s, 1-based (s <= capacity).
  StructureRecord record(int32_t s) const {
    return StructureRecord(
        words_.subspan(static_cast<std::size_t>(s - 1) * StructureRecord::kLength, StructureRecord::kLength));
  }
  // The structure number of a record of this table.
  int32_t number_of(const StructureRecord& r) const {
    return static_cast<int32_t>((r.all().data() - words_.data()) / StructureRecord::kLength) + 1;
  }

 private:
  std::span<int32_t> words_;
  int32_t* count_;
};

}  // namespace ostrel
