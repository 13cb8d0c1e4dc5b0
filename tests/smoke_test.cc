#include <gtest/gtest.h>

#include "platform/version.h"

TEST(Version, IsTheProjectVersion) { EXPECT_STREQ(Tessaroy::Launcher::kOwnVersion, "1.1.0"); }
