// The owner of the variance parameters: each writer keeps to its places
// and refuses the rest without changing anything, the type codes live in
// the attached area, the term-list moves keep the values in order, and the
// span view shows (and grows) the same places.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/limits.h"
#include "shared/numbers.h"
#include "shared/variance_parameters.h"

namespace ostrel {
namespace {

// The object is large (the tables are fixed); each test makes its own.
std::unique_ptr<VarianceParameters> fresh() { return std::make_unique<VarianceParameters>(); }

TEST(VarianceParameters, WritersKeepToTheirPlaces) {
  struct Case {
    const char* what;
    int32_t k;
    bool value_taken;       // values and equate groups: 1 .. kMaxParameters
    bool constraint_taken;  // constraint codes: 1 .. kMaxColumns
  };
  const Case cases[] = {
      {"place 0 is unused", 0, false, false},
      {"negative", -3, false, false},
      {"first", 1, true, true},
      {"last parameter", kMaxParameters, true, true},
      {"term past the parameters", kMaxParameters + 1, false, true},
      {"last term", kMaxColumns, false, true},
      {"past the terms", kMaxColumns + 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = fresh();
    EXPECT_EQ(p->set_value(c.k, 0.25), c.value_taken);
    EXPECT_EQ(p->value(c.k), c.value_taken ? 0.25 : 0.0);
    EXPECT_EQ(p->equate(c.k, 3), c.value_taken);
    EXPECT_EQ(p->equate_group(c.k), c.value_taken ? 3 : 0);
    EXPECT_EQ(p->set_constraint(c.k, 4), c.constraint_taken);
    EXPECT_EQ(p->constraint(c.k), c.constraint_taken ? 4 : 0);
    // A refused write leaves its neighbours alone too.
    EXPECT_EQ(p->value(kMaxParameters), c.k == kMaxParameters ? 0.25 : 0.0);
    EXPECT_EQ(p->constraint(1), c.k == 1 ? 4 : 0);
  }
}

TEST(VarianceParameters, EquateGroupsAreNeverNegative) {
  auto p = fresh();
  ASSERT_TRUE(p->equate(5, 2));
  EXPECT_FALSE(p->equate(5, -1));
  EXPECT_EQ(p->equate_group(5), 2);
  EXPECT_TRUE(p->equate(5, 0));
  EXPECT_EQ(p->equate_group(5), 0);
}

// Type codes go to the attached area and nowhere else; the start of the
// structures clears the equate groups but keeps values and codes.
TEST(VarianceParameters, TypeCodesLiveInTheAttachedArea) {
  auto p = fresh();
  EXPECT_FALSE(p->set_type(1, 2));  // no area yet
  EXPECT_EQ(p->type(1), 0);

  std::vector<int32_t> area(6, 0);  // parameters 1 .. 5
  p->set_value(2, 0.5);
  p->set_constraint(2, 1);
  p->equate(2, 7);
  p->start_structures(area);
  EXPECT_EQ(p->equate_group(2), 0);
  EXPECT_EQ(p->value(2), 0.5);
  EXPECT_EQ(p->constraint(2), 1);

  EXPECT_TRUE(p->set_type(5, 3));
  EXPECT_FALSE(p->set_type(6, 3));  // past the area
  EXPECT_FALSE(p->set_type(0, 3));
  EXPECT_EQ(area, (std::vector<int32_t>{0, 0, 0, 0, 0, 3}));
  EXPECT_EQ(p->type(5), 3);
  EXPECT_EQ(p->type(6), 0);
}

// Term-list moves, checked by hand: values 1..5 = 10,20,30,40,50; the
// value of term 2 goes last: 10,30,40,50,20.
TEST(VarianceParameters, TermMovesKeepTheValuesInOrder) {
  auto p = fresh();
  for (int32_t k = 1; k <= 5; ++k) p->set_value(k, 10.0 * k);
  ASSERT_TRUE(p->move_value_last(2, 5));
  const double moved[] = {10, 30, 40, 50, 20};
  for (int32_t k = 1; k <= 5; ++k) EXPECT_EQ(p->value(k), moved[k - 1]) << k;

  ASSERT_TRUE(p->copy_value(4, 1));
  EXPECT_EQ(p->value(1), 50.0);
  // A term past the places reads as fixed: its copy is a 0.
  ASSERT_TRUE(p->copy_value(kMaxParameters + 7, 2));
  EXPECT_EQ(p->value(2), 0.0);
  EXPECT_FALSE(p->copy_value(1, kMaxParameters + 1));

  // A move whose end lies past the places stops at the last place.
  p->set_value(kMaxParameters - 1, 1.0);
  p->set_value(kMaxParameters, 2.0);
  ASSERT_TRUE(p->move_value_last(kMaxParameters - 1, kMaxParameters + 10));
  EXPECT_EQ(p->value(kMaxParameters - 1), 2.0);
  EXPECT_EQ(p->value(kMaxParameters), 1.0);
  EXPECT_FALSE(p->move_value_last(0, 3));
}

// The view is the same places: what its writers change the object reads,
// and its room follows the total it was given.
TEST(VarianceParameters, ViewShowsTheSamePlaces) {
  auto p = fresh();
  std::vector<int32_t> area(11, 0);
  p->start_structures(area);
  int32_t total = 8;
  ParameterVectors v = p->view(&total, 10);
  ASSERT_EQ(v.value.size(), 11u);
  ASSERT_EQ(v.constraint.size(), 11u);
  ASSERT_EQ(v.type.size(), 11u);
  ASSERT_EQ(v.equate.size(), 11u);
  EXPECT_EQ(v.limit, 10);
  v.value[9] = kMissing;
  v.constraint[9] = 4;
  v.type[9] = 2;
  v.equate[9] = 1;
  EXPECT_EQ(p->value(9), kMissing);
  EXPECT_EQ(p->constraint(9), 4);
  EXPECT_EQ(p->type(9), 2);
  EXPECT_EQ(p->equate_group(9), 1);
  EXPECT_TRUE(v.room_for(2));
  EXPECT_FALSE(v.room_for(3));
  ++*v.total;
  EXPECT_EQ(total, 9);

  // A limit past the places is cut to them.
  EXPECT_EQ(p->view(&total, kMaxParameters + 50).limit, kMaxParameters);
}

TEST(VarianceParameters, ClearRestoresTheStart) {
  auto p = fresh();
  std::vector<int32_t> area(3, 0);
  p->start_structures(area);
  p->set_value(1, 0.1);
  p->set_constraint(kMaxColumns, 3);
  p->equate(2, 1);
  p->clear();
  EXPECT_EQ(p->value(1), 0.0);
  EXPECT_EQ(p->constraint(kMaxColumns), 0);
  EXPECT_EQ(p->equate_group(2), 0);
  EXPECT_FALSE(p->set_type(1, 1));
}

// The view's writers on vectors of the test's own, worked out by hand:
// parameters 1..3 hold values 1,2,3, constraints 11,12,13, types 21,22,23
// and equate groups 9,5,5 (9 a stale group); the total is 3 and the limit 5.
class ParameterViewWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t k = 1; k <= 3; ++k) {
      value_[k] = k;
      constraint_[k] = 10 + k;
      type_[k] = 20 + k;
    }
    equate_[2] = equate_[3] = 5;
  }
  ParameterVectors view() { return ParameterVectors{value_, constraint_, type_, equate_, &total_, 5}; }

  std::vector<double> value_ = std::vector<double>(6, 0.0);
  std::vector<int32_t> constraint_ = std::vector<int32_t>(6, 0);
  std::vector<int32_t> type_ = std::vector<int32_t>(6, 0);
  std::vector<int32_t> equate_ = std::vector<int32_t>(6, 9);  // 9: a stale group
  int32_t total_ = 3;
};

TEST_F(ParameterViewWriters, AppendTakesTheNextPlaceUntilTheLimit) {
  ParameterVectors v = view();
  EXPECT_EQ(v.append(0.5, 1, 2), 4);
  EXPECT_EQ(v.append(0.7, 3, 4), 5);
  EXPECT_EQ(total_, 5);
  EXPECT_EQ(value_, (std::vector<double>{0, 1, 2, 3, 0.5, 0.7}));
  EXPECT_EQ(constraint_, (std::vector<int32_t>{0, 11, 12, 13, 1, 3}));
  EXPECT_EQ(type_, (std::vector<int32_t>{0, 21, 22, 23, 2, 4}));
  // A new parameter is in no equate group, whatever the place held.
  EXPECT_EQ(equate_, (std::vector<int32_t>{9, 9, 5, 5, 0, 0}));

  // Full: nothing is written and the total stays.
  EXPECT_EQ(v.append(9.0, 9, 9), 0);
  EXPECT_EQ(total_, 5);
  EXPECT_EQ(value_.back(), 0.7);
}

TEST_F(ParameterViewWriters, AppendNeedsEveryVectorToHoldThePlace) {
  // The type area ends before the limit: the next place is refused whole.
  type_.resize(4);
  ParameterVectors v = view();
  EXPECT_EQ(v.append(0.5, 1, 2), 0);
  EXPECT_EQ(total_, 3);
  EXPECT_EQ(value_[4], 0.0);
  EXPECT_EQ(constraint_[4], 0);
}

TEST_F(ParameterViewWriters, CopyTakesTheGroupOnlyWhenAsked) {
  ParameterVectors v = view();
  ASSERT_TRUE(v.copy(2, 1, false));
  EXPECT_EQ(value_[1], 2.0);
  EXPECT_EQ(constraint_[1], 12);
  EXPECT_EQ(type_[1], 22);
  EXPECT_EQ(equate_[1], 9);
  ASSERT_TRUE(v.copy(3, 4, true));
  EXPECT_EQ(value_[4], 3.0);
  EXPECT_EQ(equate_[4], 5);
  EXPECT_FALSE(v.copy(0, 1, true));
  EXPECT_FALSE(v.copy(1, 6, true));
  EXPECT_EQ(value_[1], 2.0);
}

TEST_F(ParameterViewWriters, RemoveMovesTheLaterParametersDown) {
  ParameterVectors v = view();
  ASSERT_TRUE(v.remove(1));
  EXPECT_EQ(total_, 2);
  EXPECT_EQ(value_[1], 2.0);
  EXPECT_EQ(value_[2], 3.0);
  EXPECT_EQ(constraint_[2], 13);
  EXPECT_EQ(type_[1], 22);
  EXPECT_EQ(equate_[1], 5);
  EXPECT_EQ(equate_[2], 5);
  // Past the total, or place 0: refused, the total stays.
  EXPECT_FALSE(v.remove(3));
  EXPECT_FALSE(v.remove(0));
  EXPECT_EQ(total_, 2);
  // The last one leaves without moving anything.
  ASSERT_TRUE(v.remove(2));
  EXPECT_EQ(total_, 1);
  EXPECT_EQ(value_[1], 2.0);
}

TEST_F(ParameterViewWriters, SettersKeepToTheLimitAndTheVectors) {
  struct Case {
    const char* what;
    int32_t k;
    bool taken;
  };
  const Case cases[] = {{"place 0", 0, false}, {"first", 1, true}, {"limit", 5, true}, {"past the limit", 6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    value_.assign(7, 0.0);  // one place past the limit, so only the limit refuses
    constraint_.assign(7, 0);
    type_.assign(7, 0);
    equate_.assign(7, 0);
    ParameterVectors v = view();
    const auto at = static_cast<std::size_t>(c.k);
    EXPECT_EQ(v.set_value(c.k, 0.5), c.taken);
    EXPECT_EQ(v.set_constraint(c.k, 3), c.taken);
    EXPECT_EQ(v.set_type(c.k, 4), c.taken);
    EXPECT_EQ(v.equate_in(c.k, 2), c.taken);
    EXPECT_EQ(value_[at], c.taken ? 0.5 : 0.0);
    EXPECT_EQ(constraint_[at], c.taken ? 3 : 0);
    EXPECT_EQ(type_[at], c.taken ? 4 : 0);
    EXPECT_EQ(equate_[at], c.taken ? 2 : 0);
  }
  // A negative group is refused; a shorter vector refuses past its end.
  ParameterVectors v = view();
  EXPECT_FALSE(v.equate_in(1, -1));
  type_.resize(3);
  v = view();
  EXPECT_FALSE(v.set_type(4, 1));
  EXPECT_TRUE(v.set_value(4, 1.5));
}

}  // namespace
}  // namespace ostrel
