#include <gtest/gtest.h>

#include "installer/format_size.h"

namespace {

TEST(FormatSize, OneDecimalInTheLargestUnitThatKeepsTheNumberAtOneOrMore) {
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.0 B"},
        {1023, "1023.0 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},  // the quotient stays below 1024; only printing rounds it up
        {1048576, "1.0 MB"},
        {166538171, "158.8 MB"},  // the whole runtime
        {1073741824, "1.0 GB"},
        {1099511627776, "1.0 TB"},
        {2251799813685248, "2048.0 TB"},  // beyond the last unit the number grows
        {UINT64_MAX, "16777216.0 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

}  // namespace
