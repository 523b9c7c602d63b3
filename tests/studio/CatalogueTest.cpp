/*
 * Checks the mapping from a requested program number to one that has an instrument, and the table
 * of instrument names behind it. A value-parameterised suite compares mapToAvailableProgram with a
 * list of input and result pairs. The plain test then feeds mapped numbers into the built
 * catalogue, so the two functions are also held to each other: whatever the mapping returns must
 * be a key of the map.
 */
#include "instruments/InstrumentCatalogue.h"

#include <gtest/gtest.h>

#include <climits>

namespace ktr
{
namespace
{
struct ProgramCase
{
    int program;
    int expected;
};

class ProgramMapping : public ::testing::TestWithParam<ProgramCase> {};

TEST_P (ProgramMapping, MapsToTheNearestProgramWithAnInstrument)
{
    EXPECT_EQ (mapToAvailableProgram (GetParam().program), GetParam().expected) << "program " << GetParam().program;
}

// Range edges on both sides, the ranges that jump elsewhere (30-31 back to 27, 52-55 up to the
// choir pad, 104 and 106-107 to nylon guitar) and the saturating ends.
INSTANTIATE_TEST_SUITE_P (Catalogue, ProgramMapping,
                          ::testing::Values (ProgramCase { INT_MIN, 0 }, ProgramCase { -1, 0 }, ProgramCase { 0, 0 },
                                             ProgramCase { 1, 1 }, ProgramCase { 2, 1 }, ProgramCase { 7, 5 },
                                             ProgramCase { 8, 13 }, ProgramCase { 15, 14 }, ProgramCase { 20, 19 },
                                             ProgramCase { 26, 27 }, ProgramCase { 29, 28 }, ProgramCase { 30, 27 },
                                             ProgramCase { 31, 27 }, ProgramCase { 35, 33 }, ProgramCase { 37, 33 },
                                             ProgramCase { 45, 42 }, ProgramCase { 47, 47 }, ProgramCase { 48, 50 },
                                             ProgramCase { 52, 91 }, ProgramCase { 55, 91 }, ProgramCase { 60, 56 },
                                             ProgramCase { 61, 62 }, ProgramCase { 67, 66 }, ProgramCase { 88, 91 },
                                             ProgramCase { 103, 91 }, ProgramCase { 104, 24 }, ProgramCase { 105, 105 },
                                             ProgramCase { 106, 24 }, ProgramCase { 107, 24 }, ProgramCase { 111, 109 },
                                             ProgramCase { 112, 128 }, ProgramCase { 128, 128 }, ProgramCase { 129, 129 },
                                             ProgramCase { 130, 130 }, ProgramCase { 500, 130 }, ProgramCase { INT_MAX, 130 }));

TEST (Catalogue, EveryProgramLandsOnAnEntryWhoseNameCarriesItsNumber)
{
    const auto catalogue = buildInstrumentCatalogue();
    EXPECT_EQ (catalogue.size(), 43u);

    // Keys count from 0 while the names carry the number from 1, padded to three digits: key 1
    // must own a name that starts with "002_".
    for (const auto& [program, baseName] : catalogue)
        EXPECT_TRUE (baseName.startsWith (juce::String (program + 1).paddedLeft ('0', 3) + "_")) << baseName;

    // Runs past both ends, from -3 to 139, so the clamped numbers have to land on real entries as
    // well; a result missing from the map would count 0.
    for (int program = -3; program < 140; ++program)
        EXPECT_EQ (catalogue.count (mapToAvailableProgram (program)), 1u) << "program " << program;

    // Mapping and naming together: 52 maps to 91, whose name starts with 092, and 500 saturates at
    // 130, whose name starts with 131.
    EXPECT_EQ (catalogue.at (mapToAvailableProgram (2)), "002_brightpiano");
    EXPECT_EQ (catalogue.at (mapToAvailableProgram (52)), "092_synthpadchoir");
    EXPECT_EQ (catalogue.at (mapToAvailableProgram (500)), "131_tr909");
}
} // namespace
} // namespace ktr
