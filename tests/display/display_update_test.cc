// What one display update reads from the latest line: the reading and the two
// log lines, or nothing at all.
#include "display/display_update.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/texts.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The first two fields count and a third is ignored: "1|2|3|" gives 1 and 2. A field that is
// missing, empty or not a number reads as 0, so "1,5|2|" has pitch 0 because a comma is no decimal
// point. Only a value below zero takes "Bajando" or "izquierda"; zero, "-0" and NaN take the other
// word.
TEST(DisplayUpdateFor, ReadingAndLogLines) {
  const struct {
    const char* linea;
    double pitch, roll;  // NaN stands for a not-a-number reading
    // The text is made from the parsed value, not copied from the input: "12.50" shows as 12.5,
    // and -0.30000000000000004 shows as -0.3 while the reading keeps the full double.
    const char* pitch_line;
    const char* roll_line;
  } cases[] = {
      {"12.5|-3|", 12.5, -3, "Subiendo morro: 12.5 grados", "Inclinando a izquierda: -3 grados"},
      {"12.50|-3.25|", 12.5, -3.25, "Subiendo morro: 12.5 grados",
       "Inclinando a izquierda: -3.25 grados"},
      {"-0.5|0.5|", -0.5, 0.5, "Bajando morro: -0.5 grados", "Inclinando a derecha: 0.5 grados"},
      {"2.5|", 2.5, 0, "Subiendo morro: 2.5 grados", "Inclinando a derecha: 0 grados"},
      {"abc|7|", 0, 7, "Subiendo morro: 0 grados", "Inclinando a derecha: 7 grados"},
      {"300|0|", 300, 0, "Subiendo morro: 300 grados", "Inclinando a derecha: 0 grados"},
      {"Nan|Inf|", NAN, kInf, "Subiendo morro: Nan grados", "Inclinando a derecha: +Inf grados"},
      {"-Nan|-inf|", NAN, -kInf, "Subiendo morro: Nan grados",
       "Inclinando a izquierda: -Inf grados"},
      {"1E300|-1E300|", 1e300, -1e300, "Subiendo morro: 1E300 grados",
       "Inclinando a izquierda: -1E300 grados"},
      {"-0|1e-6|", 0, 1e-6, "Subiendo morro: 0 grados", "Inclinando a derecha: 1E-6 grados"},
      {"|-4|", 0, -4, "Subiendo morro: 0 grados", "Inclinando a izquierda: -4 grados"},
      {"1,5|2|", 0, 2, "Subiendo morro: 0 grados", "Inclinando a derecha: 2 grados"},
      {"5|x|", 5, 0, "Subiendo morro: 5 grados", "Inclinando a derecha: 0 grados"},
      {"1|2|3|", 1, 2, "Subiendo morro: 1 grados", "Inclinando a derecha: 2 grados"},
      {"0.1|-0.30000000000000004|", 0.1, -0.30000000000000004, "Subiendo morro: 0.1 grados",
       "Inclinando a izquierda: -0.3 grados"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linea);
    const DisplayUpdate update = DisplayUpdateFor(c.linea, texts::kPalabrasRegistro);
    EXPECT_TRUE(update.has_reading);
    // NaN is unequal even to itself, so an equality check would fail on a correct result.
    if (std::isnan(c.pitch)) {
      EXPECT_TRUE(std::isnan(update.reading.pitch));
    } else {
      // Exact equality, but 0 and -0 compare equal, so for "-0|1e-6|" only the text shows that the
      // sign is dropped.
      EXPECT_EQ(update.reading.pitch, c.pitch);
    }
    // No case in the table has a NaN roll; adding one needs the same branch as pitch.
    EXPECT_EQ(update.reading.roll, c.roll);
    EXPECT_EQ(update.pitch_line, c.pitch_line);
    EXPECT_EQ(update.roll_line, c.roll_line);
  }
}

// What a screen reader says the picture shows: the two log lines as one text.
TEST(DisplayUpdateFor, PictureDescriptionIsTheTwoLogLines) {
  EXPECT_EQ(DisplayUpdateFor("12.50|-3.25|", texts::kPalabrasRegistro).picture_description,
            "Subiendo morro: 12.5 grados. Inclinando a izquierda: -3.25 grados");
  // Covers the NaN roll that the table above leaves out.
  EXPECT_EQ(DisplayUpdateFor("-7|Nan|", texts::kPalabrasRegistro).picture_description,
            "Bajando morro: -7 grados. Inclinando a derecha: Nan grados");
  EXPECT_EQ(DisplayUpdateFor("", texts::kPalabrasRegistro).picture_description, "");
}

// The bar decides, not the number: "12.5" alone gives no reading, while "|-4|" above gives one.
TEST(DisplayUpdateFor, NoReadingWithoutABar) {
  const char* lines[] = {"", texts::kErrorEscuchar, "12.5", "12.5\t-3"};
  for (const char* linea : lines) {
    const DisplayUpdate update = DisplayUpdateFor(linea, texts::kPalabrasRegistro);
    EXPECT_FALSE(update.has_reading) << linea;
    EXPECT_EQ(update.pitch_line, "") << linea;
    EXPECT_EQ(update.roll_line, "") << linea;
  }
}

}  // namespace
