#include "instruments/KTRSynthesiser.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

// The pitch wheel's bend: +-2 semitones over the 14-bit range, and a value from beyond it (a
// page command carries any int) bends no further than the wheel's end.

namespace ktr
{
namespace
{
struct WheelCase
{
    const char* what;
    int wheel;
    double semitones;
};

inline void PrintTo (const WheelCase& c, std::ostream* os) { *os << c.what; }

class PitchWheelRangeTest : public ::testing::TestWithParam<WheelCase> {};

TEST_P (PitchWheelRangeTest, BendsWithinTwoSemitones)
{
    const auto& c = GetParam();
    const auto ratio = KTRSynthesiser::bendRatioFor (c.wheel);

    ASSERT_TRUE (std::isfinite (ratio)) << c.what;
    EXPECT_NEAR (12.0 * std::log2 (ratio), c.semitones, 1.0e-4) << c.what;
}

constexpr double top = 2.0 * 8191.0 / 8192.0;

INSTANTIATE_TEST_SUITE_P (Sampler, PitchWheelRangeTest, ::testing::Values (
    WheelCase { "centre", 8192, 0.0 },
    WheelCase { "bottom", 0, -2.0 },
    WheelCase { "top", 16383, top },
    WheelCase { "a quarter up", 8192 + 4096, 1.0 },
    WheelCase { "just below the range", -1, -2.0 },
    WheelCase { "the lowest int", INT_MIN, -2.0 },
    WheelCase { "just above the range", 16384, top },
    WheelCase { "the highest int", INT_MAX, top }));
} // namespace
} // namespace ktr
