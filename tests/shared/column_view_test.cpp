// The typed view of the column table: the bounds check of the column
// number and the accessors that decode a word (the others only name one).
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "support/run_tables.h"
#include "shared/column_kinds.h"

namespace ostrel {
namespace {

class ColumnViewTest : public ::testing::Test {
 protected:
  void SetUp() override { facode.reset(); }
  void TearDown() override { facode.reset(); }
};

#ifdef OSTREL_CHECK_BOUNDS
// Which view a case asks for.
enum class Reach { kTable, kConstTable, kPending, kRow };

ConstColumnView view(Reach reach, int32_t c) {
  switch (reach) {
    case Reach::kTable: return table_column(c);
    case Reach::kConstTable: return table_column(std::as_const(facode), c);
    case Reach::kPending: return pending_column(c);
    case Reach::kRow: return table_row(c);
  }
  return table_column(c);
}

TEST_F(ColumnViewTest, ColumnNumbersOutsideTheirReachStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int32_t column_count;
    Reach reach;
    int32_t column;
    bool stops;
  };
  const Case cases[] = {
      {3, Reach::kTable, 1, false},
      {3, Reach::kTable, 3, false},
      {3, Reach::kTable, 0, true},
      {3, Reach::kTable, -2, true},
      {3, Reach::kTable, 4, true},  // the column after the last is not in the table yet
      {0, Reach::kTable, 1, true},  // an empty table has no column 1
      {3, Reach::kConstTable, 3, false},
      {3, Reach::kConstTable, 4, true},  // a read-only view has the same reach
      {3, Reach::kPending, 4, false},
      {3, Reach::kPending, 5, true},
      {0, Reach::kPending, 1, false},
      {3, Reach::kPending, 0, true},
      // A full table: the column after the last lies past the storage.
      {kMaxColumns, Reach::kPending, kMaxColumns, false},
      {kMaxColumns, Reach::kPending, kMaxColumns + 1, true},
      // Rows reach to the end of the storage whatever the column count.
      {3, Reach::kRow, kMaxColumns, false},
      {3, Reach::kRow, kMaxColumns + 1, true},
      {3, Reach::kRow, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.column_count << " reach " << static_cast<int>(c.reach)
                                    << " column " << c.column);
    facode.columns.set_count(c.column_count);
    if (c.stops) {
      EXPECT_DEATH(view(c.reach, c.column), "outside the column table");
    } else {
      EXPECT_EQ(view(c.reach, c.column).number(), c.column);
    }
  }
}
#endif

TEST_F(ColumnViewTest, ViewsReadAndWriteTheTableItself) {
  facode.columns.set_count(2);
  const ColumnView col = table_column(2);
  col.set_size(7);
  col.set_field_count(3);
  col.set_real_argument(2.5);
  col.set_constraint(4);
  col.set_kind(column_kind::kAt);
  col.set_level(6);
  // The table's own readers see the writes.
  EXPECT_EQ(facode.columns.sizes()[2], 7);
  EXPECT_EQ(size_or_zero(2), 7);
  EXPECT_EQ(field_count_or_zero(2), 3);
  EXPECT_EQ((words_or_blank(2).listing()), (std::array<int32_t, 4>{column_kind::kAt, 0, 0, 6}));
  // A second view of the same column sees the writes; column 1 is untouched.
  EXPECT_EQ(table_column(2).level(), 6);
  EXPECT_EQ(table_column(2).real_argument(), 2.5);
  EXPECT_EQ(table_column(2).constraint(), 4);
  EXPECT_EQ((table_column(1).code()), (ColumnCode{}));

  col.clear();
  EXPECT_EQ(col.size(), 0);
  EXPECT_EQ(col.field_count(), 0);
  EXPECT_EQ(col.real_argument(), 0.0);
  EXPECT_EQ(col.constraint(), 1);
  EXPECT_EQ((facode.columns.row(2).code()), (ColumnCode{}));
}

// A view has setters only over a writable table.
template <class View>
constexpr bool kSetsSize = requires(const View& v) {
  v.set_size(1);
};
static_assert(kSetsSize<ColumnView>);
static_assert(!kSetsSize<ConstColumnView>);
static_assert(!std::is_convertible_v<ConstColumnView, ColumnView>);

TEST_F(ColumnViewTest, ReadOnlyViewsReadTheTableAWritableViewWrites) {
  facode.columns.set_count(2);
  const facode_t& table = facode;
  const ColumnView col = table_column(2);
  const ConstColumnView read = table_column(table, 2);
  col.set_size(9);
  col.set_field_count(1);
  col.set_real_argument(-0.5);
  col.set_constraint(3);
  col.set_kind(column_kind::kStructure);
  col.set_structure_factor(1);
  // The read-only view sees the writes made through the other.
  EXPECT_EQ(read.number(), 2);
  EXPECT_EQ(read.size(), 9);
  EXPECT_EQ(read.field_count(), 1);
  EXPECT_EQ(read.real_argument(), -0.5);
  EXPECT_EQ(read.constraint(), 3);
  EXPECT_EQ(read.structure_factor(), 1);
  EXPECT_TRUE(read.is_derived());
  EXPECT_EQ(&read.code(), &facode.columns.row(2).code());
  // A writable view converts to a read-only view of the same column.
  const ConstColumnView converted = col;
  EXPECT_EQ(converted.number(), 2);
  EXPECT_EQ(&converted.code(), &facode.columns.row(2).code());
  EXPECT_EQ(ConstColumnView::row_zero(table.columns).number(), 0);
}

TEST_F(ColumnViewTest, InputFieldsFollowWordThreeAsTheFieldBeforeTheFirst) {
  ColumnCode code{};
  const ColumnWords w(code);
  w.set_field_offset(6);  // fields 7, 8, ... of the record
  EXPECT_EQ(w.first_input_field(), 7);
  EXPECT_EQ(w.input_field(1), 7);
  EXPECT_EQ(w.input_field(3), 9);
  // Counted in 64 bits: the last 32-bit offset plus two fields.
  w.set_field_offset(INT32_MAX);
  EXPECT_EQ(w.input_field(2), int64_t{2147483649});
  // A term on Trait keeps -1 - Trait: its first input field is -Trait.
  w.set_trait_argument(12);
  EXPECT_EQ(w.field_offset(), -13);
  EXPECT_EQ(w.first_input_field(), -12);
  // fac(x,y) after its set-up: y's position in thousands over x's field.
  w.set_field_offset(4);
  w.add_second_coordinate(9);
  EXPECT_EQ(w.first_input_field() % 1000, 5);
  EXPECT_EQ(w.first_input_field() / 1000, 9);
}

TEST_F(ColumnViewTest, CombinationsAndConditionsKeepTheirLayout) {
  ColumnCode code{};
  const ColumnWords w(code);
  // A by B with A = column 4 (3 levels) and B = column 7 (5 levels).
  w.set_combination(4, 7, 3, 5);
  EXPECT_EQ(code, (ColumnCode{0, 4, 7, 3, 5}));
  EXPECT_TRUE(w.is_combination_of(4, 7, 3, 5));
  EXPECT_FALSE(w.is_combination_of(4, 7, 3, 6));
  EXPECT_FALSE(w.is_condition());
  // Column 7 counted only at level 2 of column 4: word 3 holds -2.
  w.set_condition(4, 7, 2, 5);
  EXPECT_EQ(code, (ColumnCode{0, 4, 7, -2, 5}));
  EXPECT_TRUE(w.is_condition());
  EXPECT_EQ(w.condition_level(), 2);
  EXPECT_EQ(w.left_column(), 4);
  EXPECT_EQ(w.right_column(), 7);
  EXPECT_EQ(w.right_size(), 5);
  // The level as read from a record is compared in 64 bits.
  w.set_field_offset(INT32_MIN);
  EXPECT_EQ(w.condition_level(), int64_t{2147483648});
}

TEST_F(ColumnViewTest, CodedWordsDecode) {
  ColumnCode code{};
  const ColumnWords w(code);
  struct Case {
    int32_t word4;
    int32_t structure_order;  // word 4 mod 1000 (the suffix letters add thousands)
    int32_t ginverse;         // word 4 mod 1000
  };
  // ar1 (order 1), ar1h (suffix h, 2: 2001), us3v (1003); G-inverse 3 as
  // the model grm2 makes it (order 2 raised by one) and as 1003.
  const Case cases[] = {{1, 1, 1}, {2001, 1, 1}, {1003, 3, 3}, {3, 3, 3}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word4);
    w.set_structure_order_code(c.word4);
    EXPECT_EQ(w.structure_order(), c.structure_order);
    EXPECT_EQ(w.structure_order_code(), c.word4);
    w.set_relationship_code(c.word4);
    EXPECT_EQ(w.ginverse_number(), c.ginverse);
  }
}

TEST_F(ColumnViewTest, QtlWeightsAreHeldBitForBit) {
  ColumnCode code{};
  const ColumnWords w(code);
  w.set_qtl_weights(0.25f, -1.5f);
  // IEEE single precision by hand: 0.25 = 2^-2, biased exponent 125, so
  // 125 x 2^23 = 1048576000; -1.5 = sign bit, exponent 127, fraction 0.5:
  // 0xBFC00000 = 3217031168, which is -1077936128 as a signed word.
  EXPECT_EQ(code[2], 1048576000);
  EXPECT_EQ(code[4], -1077936128);
  EXPECT_EQ(w.qtl_left_weight(), 0.25f);
  EXPECT_EQ(w.qtl_right_weight(), -1.5f);
  // No weights: both words zero.
  w.set_qtl_weights(0.0f, 0.0f);
  EXPECT_EQ(code, (ColumnCode{}));
}

TEST_F(ColumnViewTest, AndWeightIsTheCodedValueInSinglePrecision) {
  ColumnCode code{};
  const ColumnWords w(code);
  // and(A,0.5): exponent trunc(8 - log10 0.5) = trunc(8.30103) = 8 and
  // mantissa 10^8 x 0.5 = 50000000, so the weight is 5e7 x 10^-8.
  w.set_and_code(50000000, 8);
  EXPECT_EQ(w.and_mantissa(), 50000000);
  EXPECT_EQ(w.and_exponent(), 8);
  EXPECT_NEAR(w.and_weight(), 0.5f, 1e-7f);
  // and(A) without a value: mantissa 1, exponent 0, weight 1 exactly.
  w.set_and_code(1, 0);
  EXPECT_EQ(w.and_weight(), 1.0f);
}

TEST_F(ColumnViewTest, CombinedAndDerivedColumnsByKindAndFields) {
  struct Case {
    int32_t kind;
    int32_t fields;
    bool combination;
    bool derived;
  };
  const Case cases[] = {
      {3, 0, true, false},                 // A by B (A is column 3)
      {3, 1, false, false},                // a data field declared with 3 levels
      {0, 1, false, false},                // a data field without a declared size
      {0, 0, false, true},                 // a field-less kind-0 column
      {column_kind::kAt, 1, false, true},  // a model function with a field
      {column_kind::kStructure, 0, false, true},
  };
  facode.columns.set_count(1);
  const ColumnView col = table_column(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " fields " << c.fields);
    col.set_kind(c.kind);
    col.set_field_count(c.fields);
    EXPECT_EQ(col.is_combination(), c.combination);
    EXPECT_EQ(col.is_derived(), c.derived);
  }
}

TEST_F(ColumnViewTest, NumbersOutsideTheTableReadAsABlankColumn) {
  facode.columns.set_count(1);
  table_column(1).set_size(4);
  table_column(1).set_field_count(2);
  table_column(1).set_kind(column_kind::kTrait);
  EXPECT_EQ(size_or_zero(1), 4);
  EXPECT_EQ(field_count_or_zero(1), 2);
  EXPECT_EQ(words_or_blank(1).kind(), column_kind::kTrait);
  for (const int32_t c : {0, 2, -1, kMaxColumns + 1}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(size_or_zero(c), 0);
    EXPECT_EQ(field_count_or_zero(c), 0);
    EXPECT_EQ(words_or_blank(c).kind(), 0);
    EXPECT_EQ(words_or_blank(c).first_input_field(), 1);
  }
}

TEST_F(ColumnViewTest, RecordPositionsFindTheFirstColumnReadingThem) {
  // Column 1 reads field 1, column 2 fields 2-4, column 3 is derived (no
  // fields of its own, its argument's offset), column 4 reads field 5 again.
  facode.columns.set_count(4);
  const int32_t offsets[] = {0, 1, 1, 4};
  const int32_t fields[] = {1, 3, 0, 1};
  for (int32_t c = 1; c <= 4; ++c) {
    table_column(c).set_field_offset(offsets[c - 1]);
    table_column(c).set_field_count(fields[c - 1]);
  }
  const int32_t expected[] = {0, 1, 2, 2, 2, 4, 0};  // positions 0..6
  for (int32_t p = 0; p <= 6; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(column_of_record_position(p), expected[p]);
  }
}

TEST_F(ColumnViewTest, TheTableCountsCopiesAndStartsOverBlank) {
  const auto owned = std::make_unique<ColumnTable>();
  ColumnTable& table = *owned;
  EXPECT_EQ(table.append(), 1);
  EXPECT_EQ(table.append(), 2);
  EXPECT_EQ(table.append(), 3);
  EXPECT_EQ(table.count(), 3);
  const int32_t sizes[] = {5, 1, -7};
  for (int32_t c = 1; c <= 3; ++c) {
    table.column(c).set_size(sizes[c - 1]);
    table.column(c).set_constraint(3);
    table.set_name(c, "col" + std::to_string(c));
  }
  EXPECT_EQ(table.copy_sizes(2), (std::vector<int32_t>{0, 5, 1}));
  EXPECT_EQ(table.copy_sizes(3), (std::vector<int32_t>{0, 5, 1, -7}));
  EXPECT_EQ(table.copy_sizes(-1), (std::vector<int32_t>{}));
  EXPECT_EQ(table.sizes().size(), static_cast<std::size_t>(kMaxColumns) + 1);
  EXPECT_EQ(table.sizes()[3], -7);
  // A name is cut to the table's width and padded with blanks.
  table.set_name(2, std::string(kColumnNameLength + 5, 'x'));
  EXPECT_EQ(table.name(2).view(), std::string(kColumnNameLength, 'x'));
  EXPECT_EQ(table.name(3).trimmed(), "col3");
  EXPECT_EQ(table.names()[1].trimmed(), "col1");
  // Rows past the count keep what they hold when the count drops.
  table.set_count(1);
  EXPECT_FALSE(table.valid(2));
  EXPECT_EQ(table.row(2).constraint(), 3);
  EXPECT_EQ(table.name(3).trimmed(), "col3");

  table.clear();
  EXPECT_EQ(table.count(), 0);
  for (int32_t c = 1; c <= 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(table.row(c).size(), 0);
    EXPECT_EQ(table.row(c).constraint(), 1);
    EXPECT_TRUE(all_blank(table.name(c).view()));
  }
}

}  // namespace
}  // namespace ostrel
