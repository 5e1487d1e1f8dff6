// The drawn configuration view without a display (SDL's dummy driver): it is not installed, so
// the game runs the dialog unshown and nothing waits for a user.
#include "framework/msw_config_view.h"

#include <gtest/gtest.h>

#include "framework/msw_config_testutil.h"

namespace {

class NoDisplay : public cfgtest::Machine {};

TEST_F(NoDisplay, TheViewStaysOutAndTheRunIsHeadless) {
  AddAdapter("Virtual Adapter", 1);
  Start();
  EXPECT_FALSE(tslMswConfigInstallDrawnView());
  EXPECT_EQ(tslMswConfigGetView(), nullptr);
  // A shown run with no view cannot make its window and returns at once, writing nothing.
  EXPECT_EQ(tslMswConfigRun(&info, true), 0x80000004u);
  EXPECT_EQ(Ini(), "");
  // The unshown run is the fallback: start at once, the ini written.
  EXPECT_EQ(tslMswConfigRun(&info, false), 1u);
  EXPECT_NE(Ini().find("default=1"), std::string::npos);
  tslMswConfigRemoveDrawnView();
}

TEST_F(NoDisplay, TheLayoutUnitIsTheMeasuredLineHeight) {
  const int h = tslMswConfigLayoutUnit();
  EXPECT_GE(h, 10);
  EXPECT_LE(h, 20);
  EXPECT_EQ(tslMswConfigLayoutUnit(), h) << "measured once";
}

}  // namespace
