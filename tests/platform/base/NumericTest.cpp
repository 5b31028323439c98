#include "platform/base/Numeric.h"

#include <gtest/gtest.h>

#include <climits>

using platform::MulDiv;

TEST(MulDiv, RoundsHalfAwayFromZeroWithAWideIntermediate) {
    struct Case {
        int32_t a, b, c, expected;
    };
    const Case cases[] = {
        {300, 5, 6, 250},
        {10, 5, 6, 8},                          // 8.33
        {1, 1, 2, 1},                           // 0.5 rounds up
        {-1, 1, 2, -1},                         // -0.5 rounds down
        {1, -1, 2, -1},
        {1, 1, -2, -1},
        {-1, -1, -2, -1},
        {-1, -1, 2, 1},
        {2, 1, 3, 1},                           // 0.67
        {1, 1, 3, 0},
        {-7, 3, 2, -11},                        // -10.5
        {7, 3, -2, -11},
        {0, 5, 7, 0},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},   // the product needs 62 bits
        {INT_MIN + 1, 2, 2, INT_MIN + 1},
        {50000, 50000, 100000, 25000},
        {INT_MAX, 2, 1, -1},                    // overflow
        {INT_MIN, 1, 1, -1},                    // -2^31 is reported as overflow too
        {INT_MIN, -1, 1, -1},
        {INT_MIN, INT_MIN, INT_MIN, -1},
        {3, 2, 0, -1},                          // divide by zero
        {0, 0, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}
