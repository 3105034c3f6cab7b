// The units field written by the simulator reads back the same through the
// telemetry model's reader.
#include <gtest/gtest.h>

#include <string>

#include "platform/UnitsField.h"

using namespace zarn;

// Each case goes through the writer and back through both readers, so text and decimal count must
// survive the field together; the cases cover empty text, six bytes, non-ASCII bytes and decimals
// up to 15.
TEST(UnitsField, WrittenFieldsReadBack) {
  struct TCase {
    std::string Units;
    int Decimals;
  } cases[] = {{"", 0}, {"kV", 2}, {"MW", 15}, {"ABCDEF", 3}, {"\xEA\xC2", 1}};
  for (const TCase& c : cases) {
    char field[kUnitsFieldSize];
    MakeUnitsField(c.Units, c.Decimals, field);
    EXPECT_EQ(UnitsText(field), c.Units);
    EXPECT_EQ(UnitsDecimals(field), c.Decimals) << c.Units;
  }
}

TEST(UnitsField, TheWriterPadsWithBlanksAndCutsAtSevenBytes) {
  char field[kUnitsFieldSize];
  MakeUnitsField("kV", 2, field);
  // The text is padded with blanks to seven bytes, and only the eighth byte changes with the
  // decimals, as the two expected fields show.
  EXPECT_EQ(std::string(field, kUnitsFieldSize), std::string("kV     \x27", 8));
  MakeUnitsField("ABCDEFGHIJ", 0, field);
  EXPECT_EQ(std::string(field, kUnitsFieldSize), std::string("ABCDEFG\x07", 8));
}
