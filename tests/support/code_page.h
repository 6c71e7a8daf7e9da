#pragma once
// Tests of what players with the Russian system code page see are named "...Windows1251..."
// and run a second time in CTest entries of their own (<suite>_cp1251) whose environment
// gives Wine the code page 1251 (LC_ALL=ru_RU.UTF-8) and sets ORV_EXPECT_ACP=1251; those of
// the Chinese code page, "...Windows936...", in devtools_cp936 (LC_ALL=zh_CN.UTF-8). Elsewhere
// they skip; in those entries a missing code page is a failure, so they cannot pass by skipping.
#include <windows.h>

#include <cstdlib>

namespace testsupport {

// True when the run asks for this ANSI code page (ORV_EXPECT_ACP).
inline bool CodePageExpected(UINT codePage) {
    const char* expected = std::getenv("ORV_EXPECT_ACP");
    return expected && std::strtoul(expected, nullptr, 10) == codePage;
}

}  // namespace testsupport

// Skips the test unless the system code page is `codePage`; fails instead where it is expected.
#define ORV_REQUIRE_CODE_PAGE(codePage)                                                                         \
    do {                                                                                                        \
        if (GetACP() != (codePage)) {                                                                           \
            ASSERT_FALSE(testsupport::CodePageExpected(codePage))                                               \
                << "this run must have the code page " << (codePage) << ", it has " << GetACP();               \
            GTEST_SKIP() << "needs the system code page " << (codePage) << " (a CTest entry *_cp<N> has it)"; \
        }                                                                                                       \
    } while (0)
