// The name and letter tables of the variance structures.  Each table is
// its own constant: the report, the restart file and the parameter tables
// spell the same codes with different letters.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace ostrel {

// The structure-model names, four characters each, at their model code
// (0-based): IDEN 0, AR 1, ..., XFA 31, NRM 32, GRM 33.
constexpr std::string_view kStructureModelNames =
    "IDENAR  MA  ARMACORUCORBCORGOWN SAR EUC EXP GAU IEXPIGAUIEUCSPH AEXPAGAULIN LVR AINVGIV CIR MAT "
    "DIAGUS  FA  CHOLANTEFACVRRNKXFA NRM GRM ";
constexpr int32_t kStructureModelCount = 34;

// Suffix letters of a model name; suffix number k (2..7) is letter k - 1.
// Suffix number 1 means no suffix.
constexpr std::string_view kStructureSuffixLetters = "VHLQCS";
namespace structure_suffix {
constexpr int32_t kNone = 1, kV = 2, kH = 3, kL = 4, kQ = 5, kC = 6, kS = 7;
}

// A structure-model code: 10000 x suffix number + 100 x order + model.
constexpr int32_t structure_model_code(int32_t suffix, int32_t order, int32_t model) {
  return 10000 * suffix + 100 * order + model;
}

// Form-class names of the structure-line messages, 12 characters each in
// the text tables (classes 0-15; class 4 unused, class 6 blank).
constexpr std::array<std::string_view, 16> kFormClassNames = {"ID",   "AR", "MA", "ARMA", "xxxx", "COR",  "",    "OWN",
                                                              "DIAG", "US", "FA", "CHOL", "ANTE", "FACV", "SAR", "XFA"};

// Three-letter names of the distance sub-kinds in messages: sub-kind k at
// characters 3k - 2 .. 3k.  The report spells them from the four-character table.
constexpr std::string_view kDistanceKindNames = "EXPGAUEUCISPSPHLINLVRXXXMAT";
constexpr std::string_view kDistanceKindReportNames = " EXP GAU EUC SPH CIR LIN LVR XXX MAT";
inline std::string_view distance_kind_name(int32_t k) {
  return k >= 1 && k <= 9 ? kDistanceKindNames.substr(static_cast<std::size_t>(3 * k - 3), 3) : "???";
}

// Constraint codes (rgmstr): (code mod 10) + 1 picks the letter.
namespace constraint_code {
constexpr int32_t kPositive = 1;   // P
constexpr int32_t kZero = 2;       // Z
constexpr int32_t kUnbounded = 3;  // U
constexpr int32_t kFixed = 4;      // F
constexpr int32_t kConstrained = 5;
constexpr int32_t kSingular = 6;
constexpr int32_t kBoundary = 7;
}  // namespace constraint_code
// Letters of the report and the restart file.
constexpr std::string_view kConstraintLetters = "aPZUFCSBz";
// Letters of the parameter tables.
constexpr std::string_view kConstraintTableLetters = "aPZUFCBb ";
// Letters accepted after "!G": a letter's code is (its position + 1) / 2.
constexpr std::string_view kConstraintInputLetters = "PpZzUuFf";

// Type codes (tgamma) 1-11; 0 means not yet set.
namespace type_code {
constexpr int32_t kVariance = 1;     // V
constexpr int32_t kRatio = 2;        // G
constexpr int32_t kCorrelation = 3;  // R
constexpr int32_t kCovariance = 4;   // C
constexpr int32_t kPositive = 5;     // P
constexpr int32_t kLoading = 6;      // L
constexpr int32_t kMatern = 7;       // u
}  // namespace type_code
constexpr std::string_view kTypeLetters = "VGRCPLurpnd";
// Letters accepted after "!T": a letter's code is (its position + 1) / 2.
constexpr std::string_view kTypeInputLetters = "VvGgRrCcPpLl";

// The letter of a code in a table whose letter k stands for code k - 1
// (constraint tables) or code k (type table); '?' outside the table.
inline char constraint_letter(int32_t code, std::string_view table = kConstraintLetters) {
  const int32_t k = code % 10;
  return k >= 0 && static_cast<std::size_t>(k) < table.size() ? table[static_cast<std::size_t>(k)] : '?';
}
inline char type_letter(int32_t code) {
  return code >= 1 && code <= static_cast<int32_t>(kTypeLetters.size())
             ? kTypeLetters[static_cast<std::size_t>(code - 1)]
             : ' ';
}

// The sentinel stored directly behind the trait covariance matrix: a
// structure of that size may take its starting values from the matrix.
constexpr double kTraitCovarianceSentinel = -0.000919191;

}  // namespace ostrel
