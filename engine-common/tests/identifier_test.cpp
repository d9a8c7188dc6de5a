/*
 * Checks that two identifiers made in a row differ and that one has the 36-character form
 * 8-4-4-4-12, with hyphens at fixed positions and upper-case hexadecimal digits elsewhere.
 */
#include "ravo/identifier.h"

#include <gtest/gtest.h>

#include <cctype>

namespace ravo {
namespace {

TEST(Identifier, IdentifiersAreFreshUpperCaseUuids) {
  const std::string a = newIdentifier();
  const std::string b = newIdentifier();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  for (size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(a[i], '-');
    } else {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(a[i])) || (a[i] >= 'A' && a[i] <= 'F')) << a;
    }
  }
}

}  // namespace
}  // namespace ravo
