/*
 * Unit tests pin down the numeric text helpers: which strings count as whole decimal numbers, how
 * a number is read from the start of mixed text, how doubles round to 16- and 32-bit integers, and
 * how values turn into padded, whole-number, two-decimal and plain text. Each test runs a table of
 * rows through one helper and prints the failing input, so a change in rounding or accepted syntax
 * shows up as one named row. Failed conversions are expected to throw ConversionError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "state/NumericText.h"

namespace dd {
namespace {

// Blanks around the number are allowed, and so are a sign, a dot at either end, an exponent and
// leading zeros.
TEST(NumericText, IsNumericAcceptsWholeDecimalNumbersWithBlanksAround) {
  const char* yes[] = {"0",   "12",  " 12 ", "\t-3.5 ", "+7",    "1.",   ".5",
                       "-.5", "1e3", "1.5E-2", "00123", "2304000", "1666.666"};
  for (const char* t : yes) EXPECT_TRUE(isNumeric(t)) << '"' << t << '"';
}

// A carriage return at the end is refused, unlike a space or a tab. A value that overflows a
// double, such as 1e999, counts as not numeric even though its syntax is valid.
TEST(NumericText, IsNumericRejectsEmptyPartialAndForeignForms) {
  const char* no[] = {"",    "   ", "abc", "12abc", "1 2",  "-",    ".",     "+-1",   "--1",  "1e",
                      "1e+", "e5",  "1,000", "0x10", "inf", "nan", "1e999", "1.2.3", "- 1", "12\r"};
  for (const char* t : no) EXPECT_FALSE(isNumeric(t)) << '"' << t << '"';
}

// The longest valid prefix after leading blanks is read, and 0 comes back when there is none. "1e"
// and "1e+x" give 1 because the unfinished exponent is dropped, ".5." stops at the second dot,
// "1e-400" underflows to 0 without an error, and "0501001" reads as decimal 501001.
TEST(NumericText, LeadingNumberReadsTheNumberAtTheStart) {
  struct Row {
    const char* text;
    double value;
  } rows[] = {
      {"12abc", 12},   {"abc", 0},      {" 3.5x", 3.5},  {"", 0},        {"-7 OK", -7},
      {"1e3x", 1000},  {"1e", 1},       {"1e+x", 1},     {".5.", 0.5},   {"+4", 4},
      {"x12", 0},      {"-", 0},        {"1e-400", 0},   {"2281985\rOK\r", 2281985},
      {"\t 0501001", 501001},
  };
  for (const auto& r : rows) EXPECT_DOUBLE_EQ(leadingNumber(r.text), r.value) << '"' << r.text << '"';
}

// Overflow throws, while the underflow of "1e-400" in the rows above gives 0.
TEST(NumericText, LeadingNumberTooLargeIsAnError) {
  EXPECT_THROW(leadingNumber("1e999"), ConversionError);
}

// Ties go to the even neighbour: 2.5 gives 2, 1.5 gives 2, and -32768.5 gives -32768, which is
// still in range.
TEST(NumericText, ToIntRoundsHalfToEven) {
  struct Row {
    double in;
    int out;
  } rows[] = {
      {0.5, 0},   {1.5, 2},    {2.5, 2},       {-0.5, 0},     {-1.5, -2},        {-2.5, -2},
      {2.4999, 2}, {2.5001, 3}, {32767, 32767}, {32767.4, 32767}, {-32768.5, -32768}, {-0.0, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(toInt16(r.in), r.out) << r.in;
    EXPECT_EQ(toInt32(r.in), r.out) << r.in;
  }
  EXPECT_EQ(toInt32(111729.5), 111730);
  EXPECT_EQ(toInt32(111728.5), 111728);
  // -2147483648.5 ties to the even -2147483648, so a value just below the range before rounding is
  // accepted.
  EXPECT_EQ(toInt32(-2147483648.5), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(toInt32(2147483647.4), std::numeric_limits<std::int32_t>::max());
}

// The range is checked after rounding: 32767.5 ties to 32768 and -32768.6 rounds to -32769, so
// both throw. NaN and both infinities throw too.
TEST(NumericText, ToIntOutOfRangeOrNaNThrows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {32767.5, 32768.0, -32768.6, 1e10, nan, inf, -inf})
    EXPECT_THROW(toInt16(v), ConversionError) << v;
  // 2147483647.5 ties to the even 2147483648, which is one past the maximum.
  for (double v : {2147483647.5, -2147483649.0, 1e10, nan, inf})
    EXPECT_THROW(toInt32(v), ConversionError) << v;
}

// Text is trimmed, read as a double and then rounded half to even, so "12.5" gives 12 and "13.5"
// gives 14. A comma decimal or trailing letters throw, and so does numeric text whose value does
// not fit the target width.
TEST(NumericText, TextToIntegersAndDouble) {
  EXPECT_EQ(textToInt16(" 12 "), 12);
  EXPECT_EQ(textToInt16("12.5"), 12);
  EXPECT_EQ(textToInt16("13.5"), 14);
  EXPECT_EQ(textToInt16("-1"), -1);
  EXPECT_EQ(textToInt32("2304000"), 2304000);
  EXPECT_EQ(textToInt32("0501001"), 501001);
  EXPECT_DOUBLE_EQ(textToDouble("1666.666"), 1666.666);
  EXPECT_DOUBLE_EQ(textToDouble(" -0.888\t"), -0.888);
  for (const char* t : {"", " ", "abc", "12abc", "1,5"}) {
    EXPECT_THROW(textToInt16(t), ConversionError) << '"' << t << '"';
    EXPECT_THROW(textToInt32(t), ConversionError) << '"' << t << '"';
    EXPECT_THROW(textToDouble(t), ConversionError) << '"' << t << '"';
  }
  EXPECT_THROW(textToInt16("40000"), ConversionError);
  EXPECT_THROW(textToInt32("3000000000"), ConversionError);
}

// At least five integer digits are zero-padded, with two decimals and the minus before the
// padding. Wider values grow, as 123456.79 shows, and a rounding carry can widen them too, as
// 99999.999 shows. The exact tie 0.125 goes away from zero, but 1.005 gives 1.00 because its
// double lies just below the tie. -0.001 rounds to zero and loses its sign.
TEST(NumericText, FormatWavePadsFiveIntegerDigitsWithSignFirst) {
  struct Row {
    double in;
    const char* out;
  } rows[] = {
      {500, "00500.00"},       {-100, "-00100.00"},   {0, "00000.00"},        {1413.41, "01413.41"},
      {123456.789, "123456.79"}, {0.125, "00000.13"}, {-0.125, "-00000.13"},  {-0.001, "00000.00"},
      {-2886.75, "-02886.75"},  {999.99, "00999.99"}, {99999.999, "100000.00"}, {1.005, "00001.00"},
  };
  for (const auto& r : rows) EXPECT_EQ(formatWave(r.in), r.out) << r.in;
}

// 0.49999999999999994 is the largest double below 0.5, so it must stay empty. Adding 0.5 and then
// flooring would give 1 for it.
TEST(NumericText, FormatHashIsWholeNumberHalvesAwayFromZeroEmptyForZero) {
  struct Row {
    double in;
    const char* out;
  } rows[] = {
      {0, ""},     {0.4, ""},    {-0.4, ""},   {0.5, "1"},       {1.5, "2"},         {2.5, "3"},
      {-2.5, "-3"}, {500, "500"}, {1413.41, "1413"}, {99999, "99999"}, {0.49999999999999994, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(formatHash(r.in), r.out) << r.in;
}

// Only an integer part of zero is dropped: 0.5 gives ".50", -0.5 gives "-.50" and 0 gives ".00".
TEST(NumericText, FormatDotHashHasTwoDecimalsAndNoLeadingZero) {
  struct Row {
    double in;
    const char* out;
  } rows[] = {
      {46.29, "46.29"}, {0.5, ".50"}, {0, ".00"},   {1, "1.00"},
      {0.125, ".13"},   {-0.5, "-.50"}, {1234.567, "1234.57"},
  };
  for (const auto& r : rows) EXPECT_EQ(formatDotHash(r.in), r.out) << r.in;
}

// Text never uses an exponent and keeps at most 15 significant digits, so 0.1 + 0.2 gives "0.3"
// and 1/3 gives fifteen 3s. Negative zero gives "0".
TEST(NumericText, PlainDecimalIsShortestTextWithoutExponent) {
  struct Row {
    double in;
    const char* out;
  } rows[] = {
      {500, "500"},        {546.07, "546.07"}, {1666.666, "1666.666"}, {0.888, "0.888"},
      {-100, "-100"},      {0, "0"},           {-0.0, "0"},            {0.1 + 0.2, "0.3"},
      {1e-5, "0.00001"},   {1e20, "100000000000000000000"},          {2304000, "2304000"},
      {-2886.75, "-2886.75"}, {1413.41, "1413.41"}, {1.0 / 3, "0.333333333333333"},
  };
  for (const auto& r : rows) EXPECT_EQ(plainDecimal(r.in), r.out) << r.in;
}

// Because the result is read back from two-decimal text, exact equality with the literal holds.
// 1.005 gives 1.0 because its double lies below the tie, and -99.996 carries to -100.
TEST(NumericText, Round2GoesThroughTwoDecimalText) {
  struct Row {
    double in;
    double out;
  } rows[] = {
      {1443.3756, 1443.38}, {0.125, 0.13}, {-0.125, -0.13}, {1.005, 1.0},
      {500, 500},           {-99.996, -100}, {999.994999, 999.99},
  };
  for (const auto& r : rows) EXPECT_EQ(round2(r.in), r.out) << r.in;
  // A value that rounds to zero carries no sign, so its plain text is "0".
  EXPECT_FALSE(std::signbit(round2(-0.001)));
}

// The output follows the order of the text, not of the allowed set ("a1b2c3" with "cba" gives
// "abc"). Matching is case-sensitive, and an empty text or an empty set gives "".
TEST(NumericText, StrKeepCharsKeepsAllowedCharactersInOrder) {
  struct Row {
    const char* text;
    const char* allowed;
    const char* out;
  } rows[] = {
      {"2281985\rOK\r", "0123456789", "2281985"},
      {"", "abc", ""},
      {"abc", "", ""},
      {"a1b2c3", "cba", "abc"},
      {"AbA", "a", ""},
      {"光谱仪1", "1光", "光1"},
      // Whole characters compare, not their bytes: these two share their first two bytes.
      {"光", "兄", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(strKeepChars(r.text, r.allowed), r.out) << '"' << r.text << '"';
}

}  // namespace
}  // namespace dd
