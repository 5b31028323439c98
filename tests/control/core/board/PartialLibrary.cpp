// A board library that lacks its second entry, to check the binding's step number.
#include <cstdint>
extern "C" __attribute__((visibility("default"))) int SetTimeOutFactor(int32_t*) { return 0; }
