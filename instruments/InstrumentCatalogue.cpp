/*
 * Lists the instruments by program number and folds every other program number onto one of them.
 * The two tables depend on each other: each result in the range table has to be a key of the
 * catalogue, and each catalogue key maps to itself.
 */
#include "instruments/InstrumentCatalogue.h"

#include <array>
#include <climits>

namespace ktr
{
// Builds a new map on each call. The number in a name is the key plus one: 24 gives
// "025_guitarnylon".
InstrumentFolders buildInstrumentCatalogue()
{
    return {
        { 0, "001_piano" },                { 1, "002_brightpiano" },         { 3, "004_honkytonkpiano" },
        { 4, "005_electricpiano1" },       { 5, "006_electricpiano2" },      { 13, "014_xylophone" },
        { 14, "015_tubularbells" },        { 16, "017_drawbarorgan" },       { 17, "018_percussiveorgan" },
        { 18, "019_rockorgan" },           { 19, "020_churchorgan" },        { 21, "022_accordion" },
        { 24, "025_guitarnylon" },         { 25, "026_guitarsteel" },        { 27, "028_electricguitarclean" },
        { 28, "029_electricguitarmuted" }, { 32, "033_acousticbass" },       { 33, "034_electricbassfinger" },
        { 34, "035_electricbasspicked" },  { 38, "039_synthbass1" },         { 39, "040_synthbass2" },
        { 40, "041_violin" },              { 42, "043_cello" },              { 46, "047_orchestralharp" },
        { 47, "048_timpani" },             { 50, "051_synthstrings1" },      { 51, "052_synthstrings2" },
        { 56, "057_trumpets" },            { 62, "063_synthbrass1" },        { 63, "064_synthbrass2" },
        { 66, "067_tenorsaxophone" },      { 71, "072_clarinet" },           { 74, "075_recorder" },
        { 79, "080_ocarina" },             { 80, "081_synthsquare" },        { 87, "088_synthbasslead" },
        { 91, "092_synthpadchoir" },       { 105, "106_cavaquinho" },        { 108, "109_kalimba" },
        { 109, "110_bagpipe" },            { 128, "129_percussion" },        { 129, "130_tr808" },
        { 130, "131_tr909" },
    };
}

// The first row whose last program is not below the argument wins, so rows must stay in ascending
// order. Program 30 passes the row ending at 29, stops at 31 and gives 27. Negative numbers stop
// at the first row and give 0.
int mapToAvailableProgram (int program) noexcept
{
    // Each row: the last program of an inclusive range (starting after the previous row's) and
    // the program that stands for the range.
    struct Range
    {
        int last, result;
    };

    static constexpr std::array<Range, 47> ranges { {
        { 0, 0 },     { 2, 1 },     { 3, 3 },     { 4, 4 },     { 7, 5 },     { 13, 13 },   { 15, 14 },
        { 16, 16 },   { 17, 17 },   { 18, 18 },   { 20, 19 },   { 23, 21 },   { 24, 24 },   { 25, 25 },
        { 27, 27 },   { 29, 28 },   { 31, 27 },   { 32, 32 },   { 33, 33 },   { 34, 34 },   { 37, 33 },
        { 38, 38 },   { 39, 39 },   { 41, 40 },   { 45, 42 },   { 46, 46 },   { 47, 47 },   { 50, 50 },
        { 51, 51 },   { 55, 91 },   { 60, 56 },   { 62, 62 },   { 63, 63 },   { 67, 66 },   { 71, 71 },
        { 75, 74 },   { 79, 79 },   { 85, 80 },   { 87, 87 },   { 103, 91 },  { 104, 24 },  { 105, 105 },
        { 107, 24 },  { 108, 108 }, { 111, 109 }, { 128, 128 }, { 129, 129 },
    } };

    for (const auto& range : ranges)
        if (program <= range.last)
            return range.result;

    // Everything above 129 ends here.
    return 130;
}
} // namespace ktr
