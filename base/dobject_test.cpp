// Exceptions keep at most 255 characters; the critical section works from a zero-filled static.
#include "base/dobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

TEST(DExcept, MessageIsCutTo255AndTerminated) {
  std::string longText(300, 'x');
  for (int i = 0; i < 300; ++i) longText[i] = char('a' + i % 26);
  zutl::DExcept e(longText.c_str());
  EXPECT_EQ(std::strlen(e.GetMessage()), 255u);
  EXPECT_EQ(std::string(e.GetMessage()), longText.substr(0, 255));

  zutl::DExcept shortOne("abc");
  EXPECT_STREQ(shortOne.GetMessage(), "abc");
  zutl::DExcept copy = e;
  EXPECT_EQ(std::memcmp(copy.GetMessage(), e.GetMessage(), zutl::DExcept::kMessageSize), 0);
  zutl::DExcept none(nullptr);
  EXPECT_STREQ(none.GetMessage(), "");
}

TEST(DExcept, FileExceptionIsCaughtByReferenceWithItsFixedText) {
  try {
    throw zutl::DExceptFile();
  } catch (zutl::DExceptFile& e) {
    EXPECT_STREQ(e.GetMessage(), "DExceptFile");
    return;
  }
  FAIL() << "not caught";
}

// A zero-filled static section is usable without set-up and is recursive.
zutl::DSection gStaticSection;

TEST(DSection, LazyRecursiveAndExclusive) {
  EXPECT_FALSE(gStaticSection.IsInitialised());
  gStaticSection.Enter();
  EXPECT_TRUE(gStaticSection.IsInitialised());
  gStaticSection.Enter();
  gStaticSection.Leave();
  gStaticSection.Leave();

  zutl::DSection s;
  long shared = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      zutl::DSectionLock hold(s);
      shared = shared + 1;
    }
  };
  s.Enter();  // first use before the threads race
  s.Leave();
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(shared, 40000);
}

}  // namespace
