/*
 * Checks that a UUID's text form is 36 characters long and parses back to an equal UUID.
 */
#include "oslayer/ms_uuid.h"
#include "vantrel_core/plax/vantrel/vantrel_string.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(UuidIdentifier, NilUuidGivesTheAllZeroText) {
  _Vantrel_String const text = MS_Uuid().as_identifier();
  // A failure ends the test here, before the text is read.
  ASSERT_FALSE(text.is_null());
  // 32 hex digits plus 4 hyphens.
  EXPECT_EQ(text.length(), 36u);
  EXPECT_STREQ(text.c_str(), "00000000-0000-0000-0000-000000000000");
}

TEST(UuidIdentifier, TextParsesBackIntoTheSameUuid) {
  MS_Uuid const uuid = MS_Uuid::generate();
  _Vantrel_String const text = uuid.as_identifier();
  ASSERT_EQ(text.length(), 36u);
  EXPECT_EQ(MS_Uuid(text.c_str()), uuid);
}

} // namespace
