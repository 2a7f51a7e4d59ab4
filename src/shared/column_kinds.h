// Column kinds: the first code word of a column of the column table and
// what the other three code words, the size and the real argument mean for
// each kind.  shared/column_view.h reads and writes the words under these
// meanings.
//
// The column table holds the data fields of the field definitions and the
// derived columns that the job language appends: interactions, model
// functions, reserved columns (mu, mv, units, Trait) and variance-structure
// terms.  The term recogniser (language/pickds) creates the derived columns;
// the data input, the data summary, the design and the prediction code read
// them.  "A" below is the argument column of a function, "word n" is code
// word n of the column.
//
// Positive word 1 with no field of its own: an interaction or combined
//   name (A by B): words (A, B, size A, size B), field count 0, size =
//   size A x size B.  The model-line parser also makes conditional columns
//   with word 3 = -level (the legacy "f|n" form): words (A, B, -level, size B).
// A column with fields and word 1 >= 0: a data field of the field
//   definitions.  Word 3 is its first input field less 1; word 1 is 0 until
//   the data input puts the declared size there (-1 for a pedigree factor,
//   kPedigree, whose column size is -1 too); word 2 is -1 for a pedigree
//   factor (its values are recoded identities); word 4 counts the
//   prediction values of a covariate ("!PVAL", at the workspace word in
//   word 2), and is 1 for a pedigree factor.
// "Derived" below means word 1 negative, or word 1 = 0 without fields.
#pragma once
#include <array>
#include <cstdint>

namespace ostrel {

// The code words of a column as the table stores them: words 1..4 at
// [1..4], [0] unused.
using ColumnCode = std::array<int32_t, 5>;

}  // namespace ostrel

namespace ostrel::column_kind {

// A data field (word 3 = input field - 1); also the kind code that
// `nextfact` takes for a combined column A by B.
constexpr int32_t kDataField = 0;

// lin(A[,k]): size = the function code (1) until the data are read.  Word
// 3 = word 3 of A (the input field of A less 1); when A is derived, word 1
// is copied from A too.  Word 4 = k; real argument: the value k.
constexpr int32_t kLin = 1;

// A pedigree factor (field definitions) and its copies made by the
// structure models ainv(, nrm(, ped( (same size and words, field count 1).
// con( and smz( start as this kind and end with word 1 = size A - 1 (a
// positive count) and word 4 = -1, field count 1, word 3 of A.
constexpr int32_t kPedigree = -1;
constexpr int32_t kCon = -1;  // con( and smz( (word 4 after registration)

// ide(A), giv(A), grm(A) and the structure models giv/grm: size A, words
// 2-3 of A; word 4: 1 for the functions giv( and grm(, the order for the
// models, raised by one when positive (word 4 >= 2 names G-inverse number
// word 4 mod 1000).
constexpr int32_t kIdentity = -2;

// spl(A[,m],k) and the other basis kinds (dev, fac, pol, leg, mbf, bis,
// fam): size = the kind until the data are read; word 3 of A (-1 - A when
// A is Trait, the only field-less argument allowed); word 2 = m when
// positive; word 4 = the last argument k (knots, order, value count), or
// the column of a last name argument (fac(x,y): y); real argument = k.
constexpr int32_t kSpline = -3;

// mv: the missing-value column "mv_estimates", size 0 (grows by the missing
// count of the response when the data are read).
constexpr int32_t kMissingValues = -4;

// dev(A) and fac(A[,y]): as spl(.
constexpr int32_t kFactorOfVariate = -5;

// ma1 (reserved, "Moving Average", size -6) and ma1(A) (size -6, word 3
// of A).
constexpr int32_t kMovingAverage = -6;

// pol(A,k): as spl(; word 4 = the order k.
constexpr int32_t kPolynomial = -7;

// A covariate function of the spline family that no term of the model line
// makes: its field is read and summarised with its statistics like those
// of spl(, dev( and pol(, and the model-term completion passes it on to the
// field's column when word 4 is not 0; the design gives it no entries.
constexpr int32_t kCovariateFunction = -10;

// Trait and mu: words (-8, 0, -1, 0); size -8 for Trait met as a name, the
// trait count for Trait(, 1 for mu.
constexpr int32_t kTrait = -8;

// units ("units", size -9, words 2-4 zero; size becomes the record count)
// and uni(A,k) (size k, field count 1, word 3 of A, word 4 = k).
constexpr int32_t kUnits = -9;

// xfa(A,k): size A + k (for A of kind -7: word 4 of A + k); words 2-3
// copied from A, word 4 = k (at least 1), word 3 = 0 when A has no fields
// and is derived; real argument = k.  The structure models xfa and rr with
// a second argument make this kind too, with the model number in word 2.
constexpr int32_t kExtendedFa = -11;

// and(A,v): size A, word 2 = A, field count 0; word 3 and word 4 code the
// real v (word 4 = int(8 - log10 v), word 3 = int(10^word4 x v)).
constexpr int32_t kAnd = -12;

// leg(A,k): as spl(; word 4 = the order k.
constexpr int32_t kLegendre = -13;

// lnk(A,...): size = the kind, word 3 of A, words 2 and 4 as for spl(.
constexpr int32_t kLink = -14;

// at(A,n), sat(, satv(, @(: size 1; word 2 = size A, word 4 = the level n;
// field count and word 3 of A.  The real argument is the level, or the
// missing marker when the level is not a number (then word 4 = 1).
constexpr int32_t kAt = -15;

// sin, cos, sqr(t), exp, inv, log, agt (gt/ge), alt (lt/le): size = field
// count of A (at least 1), word 3 of A, word 4 = 0.  sin/cos: real argument
// = the period (1 when 0); agt/alt: real argument = the bound (ge( lowers,
// le( raises it by 1e-10 times the position of "e(" in the name); pow(A,0)
// becomes a log( column with word 2 = size A.
constexpr int32_t kSin = -16;
constexpr int32_t kCos = -17;
constexpr int32_t kSqrt = -18;
constexpr int32_t kExp = -19;
constexpr int32_t kInverse = -20;
constexpr int32_t kLog = -21;
constexpr int32_t kGreaterThan = -22;
constexpr int32_t kLessThan = -23;

// mbf(A,k): covariable-table term, as spl( (completed by the "!MBF" line).
constexpr int32_t kMbf = -24;

// zzz( and the "!CONTRAST" qualifier line.
constexpr int32_t kContrastLine = -25;

// qtl(A,x): size 1, word 2 = A, field count 1, word 3 of A, real argument
// x (word 4 its integer part).
constexpr int32_t kQtl = -26;

// "!SUBSET" qualifier line.
constexpr int32_t kSubset = -27;

// out(n,m): size 1, field count 0, word 4 = the record number n, word 2 =
// m (default 1).
constexpr int32_t kOutlier = -28;

// hel(A): as con( (word 4 = -29 after registration).
constexpr int32_t kHelmert = -29;

// pow(A,p,o): size = field count of A; field count and word 3 of A; word 4
// = p x 1000; real argument = the offset o (0 when none).
constexpr int32_t kPower = -30;

// bis(A,...): bisquare basis, as spl(.
constexpr int32_t kBisquare = -31;

// vec(A), vect(, vecp(: size = size A / field count A (the trait count for
// vecp); word 2 = size A; field count 0.
constexpr int32_t kVector = -32;

// fam(A,k): family term, as spl( (completed by the "!FAM" line).
constexpr int32_t kFamily = -33;

// mdz( and mdf(: design-file terms (function code only).
constexpr int32_t kMdz = -34;
constexpr int32_t kMdf = -35;

// abs(A): size A when it equals the field count of A, else 1; field count
// and word 3 of A.
constexpr int32_t kAbs = -36;

// "!GROUP" qualifier line.
constexpr int32_t kGroup = -37;

// grr(A,k), snp(A,k): size 1, word 3 of A; the marker number k in words 2
// and 4.
constexpr int32_t kMarker = -38;

// A variance-structure model applied to a factor (ar1(row), us(Trait)) or
// to a number n (ar1(10)): words (-40, model number, factor column or 0,
// order + 1000 x suffix number); size = size of the factor or n, plus the
// order for xfa and rr; field count of the factor, or 0.  Also the alias
// columns of the design code.
constexpr int32_t kStructure = -40;

// The suffix letters of a structure model name add 1000 x their number to
// the order in word 4: v 1, h 2, l 3, q 4, c 5.
constexpr int32_t kSuffixStep = 1000;

}  // namespace ostrel::column_kind

// Variance-structure model numbers (word 2 of a kStructure column); the
// same numbers the variance-structure code uses for its models.
namespace ostrel::structure_model {
constexpr int32_t kIdentity = 0;   // id
constexpr int32_t kAr = 1;         // ar
constexpr int32_t kMa = 2;         // ma
constexpr int32_t kArma = 3;       // arma
constexpr int32_t kCorU = 4;       // coru
constexpr int32_t kCorB = 5;       // corb
constexpr int32_t kCorG = 6;       // corg
constexpr int32_t kOwn = 7;        // own
constexpr int32_t kSar = 8;        // sar
constexpr int32_t kEuc = 9;        // euc
constexpr int32_t kExp = 10;       // exp
constexpr int32_t kGau = 11;       // gau
constexpr int32_t kIExp = 12;      // iexp
constexpr int32_t kIGau = 13;      // igau
constexpr int32_t kIEuc = 14;      // ieuc
constexpr int32_t kSph = 15;       // sph
constexpr int32_t kAExp = 16;      // aexp
constexpr int32_t kAGau = 17;      // agau
constexpr int32_t kLin = 18;       // lin
constexpr int32_t kLvr = 19;       // lvr
constexpr int32_t kPedigree = 20;  // ainv, nrm, ped
constexpr int32_t kGInverse = 21;  // giv, grm
constexpr int32_t kCir = 22;       // cir
constexpr int32_t kMat = 23;       // mat
constexpr int32_t kDiag = 24;      // diag
constexpr int32_t kUs = 25;        // us, mthr
constexpr int32_t kFa = 26;        // fa
constexpr int32_t kChol = 27;      // chol
constexpr int32_t kAnte = 28;      // ante
constexpr int32_t kFacv = 29;      // facv
constexpr int32_t kXfa = 31;       // xfa, rr
}  // namespace ostrel::structure_model
