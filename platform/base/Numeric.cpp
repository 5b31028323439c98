#include "platform/base/Numeric.h"

namespace platform {

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    int64_t product = int64_t(a) * int64_t(b);
    int64_t divisor = c;
    if (divisor < 0) {
        product = -product;
        divisor = -divisor;
    }
    int64_t half = divisor / 2;
    int64_t q = product >= 0 ? (product + half) / divisor : (product - half) / divisor;
    if (q > INT32_MAX || q < -INT32_MAX) return -1;
    return int32_t(q);
}

}  // namespace platform
