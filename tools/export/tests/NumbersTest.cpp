/*
 * Checks the number helpers behind the metric lines with tables of inputs and exact results:
 * choosing a power of ten from a peak, scaling and rounding a point with it, and turning numbers
 * into text and back.
 */
#include <gtest/gtest.h>

#include "tools/export/MetricNodes.h"

using namespace kzr::tools::exporter;

// The result is a power of ten: 5000 gives -2, as 5000 / 100 = 50. An upper bound belongs to its
// own step, so 100 stays at 0 and 100.5 takes -1. Peaks below 0.00005 or above 1e11 are not
// scaled.
TEST(ScaleValue, BringsThePeakIntoTenToHundred) {
  struct Case {
    double peak;
    int power;
  } cases[] = {
      {-5, 0},      {0, 0},    {0.00004999, 0}, {0.00005, 5}, {0.0001, 5}, {0.001, 5},  {0.0010001, 4},
      {0.01, 4},    {0.05, 3}, {0.1, 3},        {0.5, 2},     {1, 2},      {1.0001, 1}, {10, 1},
      {10.0001, 0}, {100, 0},  {100.5, -1},     {1000, -1},   {5000, -2},  {10000, -2}, {1e5, -3},
      {1e6, -4},    {1e7, -5}, {1e8, -6},       {1e9, -7},    {1e10, -8},  {1e11, -9},  {1.0001e11, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ScaleValue(c.peak), c.power) << c.peak;
}

// Halves such as 2.00015 have no exact double, yet must count as ties in decimal: 2.0001 is odd,
// so the result is 2.0002. The value 1e300 must come back unchanged.
TEST(RoundHalfEven, TakesAHalfToTheEvenNeighbour) {
  struct Case {
    double value;
    int decimals;
    double out;
  } cases[] = {
      {2.5, 0, 2},
      {3.5, 0, 4},
      {-2.5, 0, -2},
      {0.5, 0, 0},
      {1.5, 0, 2},
      {0.49, 0, 0},
      {0.51, 0, 1},
      {2.5000001, 0, 3},
      {1.66666666, 4, 1.6667},
      {0.00125, 4, 0.0012},
      {0.00135, 4, 0.0014},
      {1.00005, 4, 1.0},
      {2.00015, 4, 2.0002},
      {0.00005, 4, 0},
      {0.00006, 4, 0.0001},
      {12345.5, 0, 12346},
      {0, 4, 0},
      {7, 4, 7},
      {1e300, 4, 1e300},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundHalfEven(c.value, c.decimals), c.out) << c.value << " " << c.decimals;
}

// Ties go to the even neighbour after scaling: 250 becomes 2.5 and then 2, 350 becomes 3.5 and
// then 4.
TEST(ScalePoint, ScalesAndRounds) {
  struct Case {
    double value;
    int power;
    int64_t out;
  } cases[] = {
      {5000, -2, 50}, {49, -2, 0},  {50, -2, 0},   {150, -2, 2},    {250, -2, 2}, {350, -2, 4},
      {0.5, 2, 50},   {10, 1, 100}, {100, 0, 100}, {0.00007, 5, 7}, {0, 0, 0},    {33.5, 0, 34},
  };
  for (const Case& c : cases) EXPECT_EQ(ScalePoint(c.value, c.power), c.out) << c.value << " " << c.power;
}

TEST(FormatNumber, WritesDecimalTextWithAPoint) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {-3, "-3"},
      {1.5, "1.5"},
      {1.6667, "1.6667"},
      {0.01, "0.01"},
      {0.00001, "0.00001"},
      {1e-9, "0.000000001"},
      {100000, "100000"},
      {123456789012.5, "123456789012.5"},
      {1e20, "100000000000000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNumber(c.value), c.text);
    EXPECT_EQ(ValueNumber(FormatNumber(c.value)), c.value) << c.text;  // reads back to the same value
  }
  // The sum is slightly more than 0.3 as a double, so this text does not read back to the same
  // value and stays out of the loop above.
  EXPECT_EQ(FormatNumber(0.1 + 0.2), "0.3");  // 15 significant digits
  EXPECT_EQ(ValueNumber("12.50"), 12.5);
  EXPECT_EQ(ValueNumber(" 7"), 7);
  // Text that is no number, or no text, reads as 0 and raises no error.
  EXPECT_EQ(ValueNumber("n/a"), 0);
  EXPECT_EQ(ValueNumber(""), 0);
}
