#include "platform/com/crt_number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace {

std::vector<std::vector<std::string>> ReadProbedRows() {
  std::ifstream file(vantrel::testing::SourcePath("platform/com/testdata/number_text_probed.tsv"));
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) fields.push_back(field);
    if (fields.size() == 3) fields.push_back("");  // an empty last column
    rows.push_back(fields);
  }
  return rows;
}

// A value column: C99 hexadecimal, "inf", or "bits:" and the 64 bits of a NaN.
double ValueOf(const std::string& text) {
  if (text.rfind("bits:", 0) == 0) {
    const uint64_t bits = std::strtoull(text.c_str() + 5, nullptr, 16);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  return std::strtod(text.c_str(), nullptr);
}

// The text column with \t, \n and \uXXXX escapes undone.
std::u16string Unescape(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char kind = text[i + 1];
      if (kind == 't')
        out += u'\t', ++i;
      else if (kind == 'n')
        out += u'\n', ++i;
      else if (kind == 'u')
        out += char16_t(std::stoul(text.substr(i + 2, 4), nullptr, 16)), i += 5;
      continue;
    }
    out += char16_t(static_cast<unsigned char>(text[i]));
  }
  return out;
}

bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every printf and wcstod answer probed from the platform's runtime: halves
// away from zero, the words of NaN and infinity, the 'd' exponent, no nan,
// inf or hexadecimal, the Unicode spaces.
TEST(CrtNumberText, MatchesTheProbedRuntime) {
  const auto rows = ReadProbedRows();
  ASSERT_GT(rows.size(), 50u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u);
    if (row[0] == "printf") {
      const int decimals = row[1] == "%.3f" ? 3 : 1;
      EXPECT_EQ(FormatFixedAsCrt(ValueOf(row[2]), decimals), row[3]) << row[1] << " of " << row[2];
    } else {
      size_t used = 99;
      const double value = ReadDoubleAsCrt(Unescape(row[1]), &used);
      EXPECT_TRUE(SameDouble(value, ValueOf(row[2]))) << "[" << row[1] << "] read as " << value;
      EXPECT_EQ(used, size_t(std::stoul(row[3]))) << "[" << row[1] << "]";
    }
  }
}

// Ties that need carries, and decimals beyond what the probe asked.
TEST(CrtNumberText, ExactHalvesCarryAwayFromZero) {
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {9.9995, 3, "9.999"},  // below the half as a double: no carry
      {0.5, 0, "1"},         {-0.5, 0, "-1"},          {1.5, 0, "2"},          {2.5, 0, "3"},      {9.5, 0, "10"},
      {-99.95, 1, "-100.0"}, {999.9375, 3, "999.938"}, {-0.0625, 3, "-0.063"}, {0.125, 2, "0.13"}, {0.375, 2, "0.38"},
      {1.0, 5, "1.00000"},   {-0.0, 3, "-0.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFixedAsCrt(c.value, c.decimals), c.text) << c.value;
}

}  // namespace
