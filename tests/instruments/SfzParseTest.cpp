// SFZ text to regions: headers and inheritance, opcode values, sample paths, defines, includes,
// malformed lines and grouping, as tables of small inline instruments.
#include "instruments/SfzLoader.h"
#include "tests/instruments/SamplerTestSupport.h"
#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace ktr::test
{
namespace
{
// The texts given to parse and to the nested-define test hold no #include, so no include is ever
// looked up under this path.
const juce::File someFolder ("/ktr/instrument");

// Runs the two loader stages in their fixed order: preprocessText turns the text into a list of
// lines and parseLines turns those lines into regions. The define table is new on each call, so a
// $name from one case cannot reach another.
std::vector<SfzRegion> parse (const juce::String& text)
{
    juce::StringArray lines;
    SfzLoader::DefineTable defines;
    SfzLoader::preprocessText (text, someFolder, lines, defines);
    return SfzLoader::parseLines (lines, someFolder).regions;
}

// One row of the tables below: an inline instrument, the number of regions it must give and a
// closer look at their values.
struct ParseCase
{
    // Becomes the last part of the test's name, so it must be unique within its table and hold
    // only letters, digits and underscores, as GoogleTest requires.
    const char* name;
    const char* sfz;
    // Counts the regions that come out, which can be fewer than the <region> headers in the text:
    // a region that ends up with no sample is not among them.
    size_t regions;
    // Runs only after the count has matched, so it may index from r[0] up to r[regions - 1]. Leave
    // it as {} when the count alone is the test.
    std::function<void (const std::vector<SfzRegion>&)> check;
};

// Five tables share this one fixture and its single test body. Each is instantiated under its own
// prefix, so a new table needs only an array and another INSTANTIATE_TEST_SUITE_P.
class SfzParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P (SfzParse, Regions)
{
    const auto& c = GetParam();
    const auto regions = parse (juce::String::fromUTF8 (c.sfz));
    // This has to be an ASSERT: it leaves the test on a wrong count, whereas an EXPECT would go on
    // and let check index past the end of the vector.
    ASSERT_EQ (regions.size(), c.regions);

    // Calling an empty std::function throws std::bad_function_call, and rows that test only the
    // count carry one.
    if (c.check)
        c.check (regions);
}

// Values pass down from global to group to region, and a new header starts again from the level
// above it. In the first row the region sets only its sample, yet ends with volume -6 and tune 5
// from the global and pan 20 from the group. A new global or master also ends the open group, so
// that group's pan falls back to 0. In GroupAndRegionOnOneLineAreTwoHeaders the second region has
// no sample of its own and none to inherit, hence one region and not two.
const ParseCase headerCases[] = {
    { "RegionInheritsGroupWhichInheritsGlobal", "<global> volume=-6 tune=5\n<group> pan=20\n<region> sample=a.wav", 1,
      [] (auto& r) { EXPECT_EQ (r[0].volume, -6.0f); EXPECT_EQ (r[0].tune, 5); EXPECT_EQ (r[0].pan, 20.0f); } },
    { "WithoutGlobalTheReleaseIsTheConstructors", "<region> sample=a.wav", 1,
      [] (auto& r) { EXPECT_EQ (r[0].ampeg_release, 0.4); } },
    { "AnEmptyGlobalChangesNoDefault", "<global>\n<group>\n<region> sample=a.wav", 1,
      [] (auto& r) { EXPECT_EQ (r[0].ampeg_release, 0.4); EXPECT_EQ (r[0].hikey, 127); } },
    { "GlobalValuesReachRegionsThatHaveNoGroup", "<global> ampeg_release=0.3 volume=-2\n<region> sample=a.wav", 1,
      [] (auto& r) { EXPECT_EQ (r[0].ampeg_release, 0.3); EXPECT_EQ (r[0].volume, -2.0f); } },
    { "AGlobalAfterAGroupEndsThatGroup", "<group> pan=40\n<global> volume=-4\n<region> sample=a.wav", 1,
      [] (auto& r) { EXPECT_EQ (r[0].pan, 0.0f); EXPECT_EQ (r[0].volume, -4.0f); } },
    { "AGroupKeepsTheGlobalValuesItCopied", "<global> volume=-4\n<group> pan=40\n<region> sample=a.wav", 1,
      [] (auto& r) { EXPECT_EQ (r[0].pan, 40.0f); EXPECT_EQ (r[0].volume, -4.0f); } },
    { "ANewGroupForgetsTheOldGroup", "<group> pan=30\n<region> sample=a.wav\n<group>\n<region> sample=b.wav", 2,
      [] (auto& r) { EXPECT_EQ (r[0].pan, 30.0f); EXPECT_EQ (r[1].pan, 0.0f); } },
    { "RegionValuesDoNotLeakIntoTheNextRegion", "<group> lokey=10\n<region> sample=a.wav lokey=20\n<region> sample=b.wav", 2,
      [] (auto& r) { EXPECT_EQ (r[0].lokey, 20); EXPECT_EQ (r[1].lokey, 10); } },
    { "AGroupSampleReachesItsRegions", "<group> sample=a.wav\n<region> lokey=1\n<region> lokey=2 sample=b.wav", 2,
      [] (auto& r) { EXPECT_EQ (r[0].sample, "a"); EXPECT_EQ (r[0].lokey, 1); EXPECT_EQ (r[1].sample, "b"); } },
    { "GroupAndRegionOnOneLineAreTwoHeaders", "<group> <region> sample=a.wav\n<region> lokey=3", 1,
      [] (auto& r) { EXPECT_EQ (r[0].sample, "a"); } },
    { "OpcodesOnAHeaderLineGoToTheHeaderBeforeThem", "<group> lovel=1 hivel=64 <region> sample=a.wav\n<region> sample=b.wav", 2,
      [] (auto& r) { EXPECT_EQ (r[0].sample, "a"); EXPECT_EQ (r[0].lovel, 1); EXPECT_EQ (r[1].hivel, 64); } },
    { "OpcodesOnLaterLinesGoToTheCurrentRecord", "<region>\nsample=a.wav\nlokey=7", 1,
      [] (auto& r) { EXPECT_EQ (r[0].lokey, 7); } },
    { "AMasterAfterAGroupEndsThatGroup", "<group> pan=10\n<master> volume=-3\n<region> sample=a.wav", 1,
      [] (auto& r) { EXPECT_EQ (r[0].volume, -3.0f); EXPECT_EQ (r[0].pan, 0.0f); } },
    { "ABracketedRemarkBeforeAHeaderIsSkipped", "[note] <region> sample=a.wav lokey=3", 1,
      [] (auto& r) { EXPECT_EQ (r[0].lokey, 3); } },
    { "CommentLinesAndBlankLinesAreIgnored", "// <region> sample=x.wav\n\n   \n<region> sample=a.wav", 1, {} },
    { "ANewGlobalReplacesTheOldOne", "<global> loop_start=5 loop_end=9 cutoff=300\n<global>\n<group>\n<region> sample=a.wav", 1,
      [] (auto& r) { EXPECT_EQ (r[0].loop_start, 0); EXPECT_EQ (r[0].loop_end, 0); EXPECT_EQ (r[0].cutoff, 0.0f); } },
    { "EveryTableOpcodeIsStored",
      "<region> sample=a.wav lokey=1 hikey=2 pitch_keycenter=3 lovel=4 hivel=5 ampeg_attack=0.5 ampeg_release=0.6 tune=7 "
      "transpose=8 volume=-9 lorand=0.1 hirand=0.2 seq_position=2 seq_length=3 ampeg_hold=0.7 ampeg_decay=0.8 "
      "ampeg_sustain=50 pan=-20 amp_veltrack=30 sw_last=c4 group=4 off_by=5 loop_mode=loop_continuous loop_start=10 "
      "loop_end=20 cutoff=1000",
      1,
      [] (auto& r)
      {
          // The comparisons are exact, so the type of each literal matters: 0.1f and 0.1 are
          // different numbers. Fields checked against 0.1f or 0.2f must hold the float value, and
          // those checked against 0.6 or 0.7 the double. An opcode added to the text needs its own
          // expectation here, or this row says nothing about it.
          const auto& x = r[0];
          EXPECT_EQ (x.lokey, 1); EXPECT_EQ (x.hikey, 2); EXPECT_EQ (x.pitch_keycenter, 3);
          EXPECT_EQ (x.lovel, 4); EXPECT_EQ (x.hivel, 5); EXPECT_EQ (x.ampeg_attack, 0.5); EXPECT_EQ (x.ampeg_release, 0.6);
          EXPECT_EQ (x.tune, 7); EXPECT_EQ (x.transpose, 8); EXPECT_EQ (x.volume, -9.0f); EXPECT_EQ (x.lorand, 0.1f);
          EXPECT_EQ (x.hirand, 0.2f); EXPECT_EQ (x.seq_position, 2); EXPECT_EQ (x.seq_length, 3); EXPECT_EQ (x.ampeg_hold, 0.7);
          EXPECT_EQ (x.ampeg_decay, 0.8); EXPECT_EQ (x.ampeg_sustain, 50.0); EXPECT_EQ (x.pan, -20.0f);
          // sw_last is written as the note name c4 in the text, so 60 shows that it goes through
          // note reading and not through plain integer reading.
          EXPECT_EQ (x.amp_veltrack, 30.0f); EXPECT_EQ (x.sw_last, 60); EXPECT_EQ (x.group, 4); EXPECT_EQ (x.off_by, 5);
          EXPECT_EQ (x.loop_mode, "loop_continuous"); EXPECT_EQ (x.loop_start, 10); EXPECT_EQ (x.loop_end, 20);
          EXPECT_EQ (x.cutoff, 1000.0f);
      } },
};
// The lambda replaces GoogleTest's running index with the row's name, so a failure reads
// Headers/SfzParse.Regions/ANewGroupForgetsTheOldGroup and a filter can pick one row.
INSTANTIATE_TEST_SUITE_P (Headers, SfzParse, ::testing::ValuesIn (headerCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Unreadable values do not all end alike. A bad note in lokey or hikey leaves the field as it was,
// here 0 and 127, while a bad sw_last overwrites the inherited 40 with -1. An integer without
// digits stores 0, so an empty transpose= wipes the group's 4. Integers are cut and not rounded:
// -3.9 stops at the dot and gives -3. A readable key sets three fields at once, so c#4 puts 61
// into lokey, hikey and pitch_keycenter.
const ParseCase opcodeCases[] = {
    { "KeySetsBothEndsAndTheCentre", "<region> sample=a.wav key=c#4", 1,
      [] (auto& r) { EXPECT_EQ (r[0].lokey, 61); EXPECT_EQ (r[0].hikey, 61); EXPECT_EQ (r[0].pitch_keycenter, 61); } },
    { "ANumberKeyIsStoredUnclamped", "<region> sample=a.wav key=128", 1, [] (auto& r) { EXPECT_EQ (r[0].hikey, 128); } },
    { "AnUnreadableNoteLeavesTheFieldAlone", "<region> sample=a.wav lokey=x hikey=h9", 1,
      [] (auto& r) { EXPECT_EQ (r[0].lokey, 0); EXPECT_EQ (r[0].hikey, 127); } },
    { "ANegativeKeyIsStored", "<region> sample=a.wav lokey=-1 hikey=-1\n<region> sample=b.wav key=-1", 2,
      [] (auto& r) { EXPECT_EQ (r[0].lokey, -1); EXPECT_EQ (r[0].hikey, -1); EXPECT_EQ (r[1].hikey, -1); EXPECT_EQ (r[1].pitch_keycenter, -1); } },
    { "AnUnreadableSwLastStoresMinusOne", "<group> sw_last=40\n<region> sample=a.wav sw_last=zz", 1,
      [] (auto& r) { EXPECT_EQ (r[0].sw_last, -1); } },
    { "IntegersStopAtTheFirstNonDigit", "<region> sample=a.wav tune=+12cents transpose=-3.9 lovel=abc", 1,
      [] (auto& r) { EXPECT_EQ (r[0].tune, 12); EXPECT_EQ (r[0].transpose, -3); EXPECT_EQ (r[0].lovel, 0); } },
    { "NumbersTakeExponentsAndStopAtJunk", "<region> sample=a.wav volume=-1.5e1dB pan=.5 ampeg_attack=2e", 1,
      [] (auto& r) { EXPECT_EQ (r[0].volume, -15.0f); EXPECT_EQ (r[0].pan, 0.5f); EXPECT_EQ (r[0].ampeg_attack, 2.0); } },
    { "HugeNumbersSaturateInsteadOfOverflowing", "<region> sample=a.wav transpose=99999999999999 tune=-99999999999999 cutoff=1e999 volume=-1e999 ampeg_decay=1e-999", 1,
      [] (auto& r)
      {
          // 99999999999999 is far beyond a 32-bit int, whose largest value is 2147483647. The
          // result must be the nearest limit, with the sign kept, and not a wrapped number.
          EXPECT_EQ (r[0].transpose, INT_MAX); EXPECT_EQ (r[0].tune, INT_MIN);
          // 1e999 is too large even for a double. The expected value is the largest finite float
          // and not infinity, which would spread through later arithmetic. In the other direction
          // 1e-999 is too small for a double and becomes 0.
          EXPECT_EQ (r[0].cutoff, FLT_MAX); EXPECT_EQ (r[0].volume, -FLT_MAX); EXPECT_EQ (r[0].ampeg_decay, 0.0);
      } },
    { "AnOpcodeAfterATabCounts", "<region> sample=a.wav\tlokey=10\thikey=20", 1,
      [] (auto& r) { EXPECT_EQ (r[0].sample, "a"); EXPECT_EQ (r[0].lokey, 10); EXPECT_EQ (r[0].hikey, 20); } },
    { "AnOpcodeGluedToAHeaderCounts", "<region>key=36 sample=a.wav", 1, [] (auto& r) { EXPECT_EQ (r[0].lokey, 36); } },
    { "TheLastOccurrenceCounts", "<region> sample=a.wav lokey=5 lokey=9", 1, [] (auto& r) { EXPECT_EQ (r[0].lokey, 9); } },
    { "AnEmptyIntegerValueStoresZero", "<group> transpose=4\n<region> sample=a.wav transpose=", 1,
      [] (auto& r) { EXPECT_EQ (r[0].transpose, 0); } },
};
INSTANTIATE_TEST_SUITE_P (Opcodes, SfzParse, ::testing::ValuesIn (opcodeCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

const ParseCase sampleCases[] = {
    { "BackslashesBecomeSlashesAndTheExtensionGoes", "<region> sample=..\\Samples\\piano.wav", 1,
      [] (auto& r) { EXPECT_EQ (r[0].sample, "../Samples/piano"); } },
    { "ARelativePathIsKeptAsWritten", "<region> sample=../samples/piano.wav", 1,
      [] (auto& r) { EXPECT_EQ (r[0].sample, "../samples/piano"); } },
    { "OnlyTheLastDotStartsTheExtension", "<region> sample=piano.soft.wav", 1, [] (auto& r) { EXPECT_EQ (r[0].sample, "piano.soft"); } },
    { "AGluedOpcodeIsSplitAfterTheExtension", "<region> sample=piano.wavlokey=10", 1,
      [] (auto& r) { EXPECT_EQ (r[0].sample, "piano"); EXPECT_EQ (r[0].lokey, 10); } },
    { "AQuotedSampleMayHoldBlanks", "<region> sample=\"my piano.flac\" lokey=2", 1,
      [] (auto& r) { EXPECT_EQ (r[0].sample, "my piano"); EXPECT_EQ (r[0].lokey, 2); } },
    { "TheDefaultPathGoesInFront", "<control> default_path=Kit\\Snares\\\n<region> sample=snare.wav", 1,
      [] (auto& r) { EXPECT_EQ (r[0].sample, "Kit/Snares/snare"); } },
    { "AControlHeaderClearsTheDefaultPath", "<control> default_path=Kit/\n<control>\n<region> sample=snare.wav", 1,
      [] (auto& r) { EXPECT_EQ (r[0].sample, "snare"); } },
    { "TheDefaultPathCountsWhenTheSampleIsRead", "<region> sample=a.wav\n<control> default_path=Kit/\n<region> sample=b.wav", 2,
      [] (auto& r) { EXPECT_EQ (r[0].sample, "a"); EXPECT_EQ (r[1].sample, "Kit/b"); } },
};
INSTANTIATE_TEST_SUITE_P (SamplePaths, SfzParse, ::testing::ValuesIn (sampleCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Order matters twice in these rows. If $A were replaced before $AB, key=$AB would turn into 60B,
// so longer names go first. Define lines are substituted as well: with $A already known, "#define
// $AB 72" becomes a define of 60B, $AB never exists, and the key ends as the unreadable 60B,
// leaving 0 and 127. The name being redefined must escape this, or the second $V line would define
// -3 instead of giving $V the value -6.
const ParseCase defineCases[] = {
    { "LongerNamesAreSubstitutedFirst", "#define $AB 72\n#define $A 60\n<region> sample=a.wav key=$AB", 1,
      [] (auto& r) { EXPECT_EQ (r[0].lokey, 72); } },
    { "ALaterDefineLineIsItselfSubstituted", "#define $A 60\n#define $AB 72\n<region> sample=a.wav key=$AB", 1,
      [] (auto& r) { EXPECT_EQ (r[0].lokey, 0); EXPECT_EQ (r[0].hikey, 127); } },
    { "ARedefinitionReplacesTheText", "#define $V -3\n#define $V -6\n<region> sample=a.wav volume=$V", 1,
      [] (auto& r) { EXPECT_EQ (r[0].volume, -6.0f); } },
    { "TheKeywordIgnoresCase", "#DEFINE $K 40\n<region> sample=a.wav key=$K", 1, [] (auto& r) { EXPECT_EQ (r[0].lokey, 40); } },
    { "ADefineWithoutABlankDefinesNothing", "#define $K\n<region> sample=a.wav key=$K", 1, [] (auto& r) { EXPECT_EQ (r[0].lokey, 0); } },
    { "DefinesNameSamples", "#define $KIT drums\n<region> sample=$KIT/kick.wav", 1, [] (auto& r) { EXPECT_EQ (r[0].sample, "drums/kick"); } },
    { "DefineLinesAreNotEmitted", "#define $X <region> sample=a.wav", 0, {} },
};
INSTANTIATE_TEST_SUITE_P (Defines, SfzParse, ::testing::ValuesIn (defineCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Text as other SFZ players and editors write it.
const ParseCase formatCases[] = {
    { "SeveralHeadersOnOneLine", "<group> lovel=1 hivel=64 <region> sample=a.wav <region> sample=b.wav lovel=65 <group> <region> sample=c.wav", 3,
      [] (auto& r) { EXPECT_EQ (r[0].hivel, 64); EXPECT_EQ (r[1].lovel, 65); EXPECT_EQ (r[1].hivel, 64); EXPECT_EQ (r[2].hivel, 127); } },
    { "ALineCommentEndsTheLine", "<region> sample=a.wav lokey=3 // hikey=4\n<region> sample=b.wav // <region> sample=x.wav", 2,
      [] (auto& r) { EXPECT_EQ (r[0].hikey, 127); EXPECT_EQ (r[1].sample, "b"); } },
    { "ABlockCommentInsideALine", "<region> /* lokey=9 */ sample=a.wav/**/lokey=2", 1, [] (auto& r) { EXPECT_EQ (r[0].lokey, 2); } },
    { "ABlockCommentedRegionIsNotLoaded", "<region> sample=a.wav\n/*\n<region> sample=b.wav\n*/\n<region> sample=c.wav", 2,
      [] (auto& r) { EXPECT_EQ (r[0].sample, "a"); EXPECT_EQ (r[1].sample, "c"); } },
    { "ABlockCommentAroundAHeader", "<group> pan=5 /* <group> pan=50\n*/ <region> sample=a.wav", 1, [] (auto& r) { EXPECT_EQ (r[0].pan, 5.0f); } },
    { "AnUnclosedBlockCommentRunsToTheEnd", "<region> sample=a.wav\n/* <region> sample=b.wav", 1, {} },
    { "MasterValuesAndSamplesReachRegions", "<global> volume=-1\n<master> sample=m.wav pan=5\n<group> tune=3\n<region> key=1", 1,
      [] (auto& r) { EXPECT_EQ (r[0].sample, "m"); EXPECT_EQ (r[0].volume, -1.0f); EXPECT_EQ (r[0].pan, 5.0f); EXPECT_EQ (r[0].tune, 3); } },
    { "ANewMasterStartsFromTheGlobal", "<global> pan=10\n<master> volume=-2\n<region> sample=a.wav\n<master>\n<region> sample=b.wav", 2,
      [] (auto& r) { EXPECT_EQ (r[0].volume, -2.0f); EXPECT_EQ (r[1].volume, 0.0f); EXPECT_EQ (r[1].pan, 10.0f); } },
    { "AForeignHeaderStartsABlockThatReachesNoRegion",
      "<group> volume=-3\n<curve> curve_index=1 volume=-9\n<region> sample=a.wav\n<effect> type=lofi pan=50\n<region> sample=b.wav", 2,
      [] (auto& r) { EXPECT_EQ (r[0].volume, -3.0f); EXPECT_EQ (r[1].volume, -3.0f); EXPECT_EQ (r[1].pan, 0.0f); } },
    { "ControlOpcodesReachNoRegion", "<control> volume=-5 default_path=kit/\n<region> sample=a.wav", 1,
      [] (auto& r) { EXPECT_EQ (r[0].volume, 0.0f); EXPECT_EQ (r[0].sample, "kit/a"); } },
    { "AnUnquotedSampleNameRunsToTheNextOpcode", "<region> sample=My Piano C4.wav lokey=60 hikey=62", 1,
      [] (auto& r) { EXPECT_EQ (r[0].sample, "My Piano C4"); EXPECT_EQ (r[0].lokey, 60); EXPECT_EQ (r[0].hikey, 62); } },
    { "AnUnquotedSampleNameRunsToTheEndOfTheLine", "<region> lokey=1 sample=Soft Pad.wav  \t\n<region> sample=x y.wav<region> sample=z.wav", 3,
      [] (auto& r) { EXPECT_EQ (r[0].sample, "Soft Pad"); EXPECT_EQ (r[1].sample, "x y"); EXPECT_EQ (r[2].sample, "z"); } },
    { "AFolderNamedLikeAnExtensionIsNoSplit", "<region> sample=drums.wavs/kick.wav", 1, [] (auto& r) { EXPECT_EQ (r[0].sample, "drums.wavs/kick"); } },
    { "TriggerAndOffModeAreStored", "<group> off_mode=normal\n<region> sample=a.wav trigger=release", 1,
      [] (auto& r) { EXPECT_EQ (r[0].trigger, "release"); EXPECT_EQ (r[0].off_mode, "normal"); } },
};
// Among these rows, foreign headers such as <curve> and <effect> take the opcodes after them away
// from the regions, but leave the open group in force: the volume -3 still reaches both regions
// around them.
INSTANTIATE_TEST_SUITE_P (Format, SfzParse, ::testing::ValuesIn (formatCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST (SfzDefines, NestedDefinesThatDoubleALineStopAtTheLineLimit)
{
    // Each level doubles the text: twenty levels would give a region line of ten megabytes.
    // Names are one letter each, so that none is the start of another.
    const auto name = [] (int level) { return "$" + juce::String::charToString ((juce::juce_wchar) ('a' + level)); };
    // Level 0 holds ten characters, so level n would hold 10 * 2^n. Level 20 would therefore be
    // 10,485,760 characters if nothing stopped the growth.
    juce::String sfz ("#define $a 0123456789\n");

    // The doubling works because define lines are themselves substituted: "#define $b $a$a" is
    // stored with twenty digits and not with two names. Level 20 uses the letter u, still within
    // the alphabet.
    for (int level = 1; level <= 20; ++level)
        sfz << "#define " << name (level) << " " << name (level - 1) << name (level - 1) << "\n";

    // The first region uses the name at the end of the chain. The second uses no define at all and
    // shows that the lines after an oversized one are still read.
    sfz << "<region> sample=" << name (20) << ".wav\n<region> sample=small.wav\n";

    // The two stages are called by hand here, since parse keeps the lines to itself and the limit
    // has to be checked on them.
    juce::StringArray lines;
    SfzLoader::DefineTable defines;
    SfzLoader::preprocessText (sfz, someFolder, lines, defines);

    for (const auto& line : lines)
        EXPECT_LE (line.length(), SfzLoader::maxSubstitutedLineLength);

    // The define that would pass the limit is dropped, so the later ones stay short.
    const auto regions = SfzLoader::parseLines (lines, someFolder).regions;
    // The first region survives too, with whatever text its name was left with, so only the length
    // of its sample is checked and not its content.
    ASSERT_EQ (regions.size(), 2u);
    EXPECT_LE (regions[0].sample.length(), SfzLoader::maxSubstitutedLineLength);
    EXPECT_EQ (regions[1].sample, "small");
}

//==============================================================================
struct NoteCase
{
    // May have blanks around it, as " e4 " does.
    const char* text;
    // -1 stands for text that is no note. The text "-1" gives the same number, so a caller cannot
    // tell the two apart by the result.
    int note;
};

class SfzNoteNames : public ::testing::TestWithParam<NoteCase>
{
};

TEST_P (SfzNoteNames, Number)
{
    // The text is added to the message because this suite has no name generator: GoogleTest would
    // show only the index of the row.
    EXPECT_EQ (SfzLoader::noteNumberFromName (GetParam().text), GetParam().note) << GetParam().text;
}

// A name counts as 12 * (octave + 1) plus its step, so c4 is 60 and c-1 is 0. Names are held
// within 0 to 127: b9 would be 131 and gives 127, and c-5 would be -48 and gives 0. Plain numbers
// are not held, so 128 stays 128 and only int overflow is capped. Junk after a full name is
// ignored, as in c4x, but junk after a number makes 4c unreadable. A sharp on e is refused, and a
// name without an octave is no note.
INSTANTIATE_TEST_SUITE_P (Sfz, SfzNoteNames,
                          ::testing::Values (NoteCase { "c4", 60 }, NoteCase { "C4", 60 }, NoteCase { " e4 ", 64 },
                                             NoteCase { "c#4", 61 }, NoteCase { "db4", 61 }, NoteCase { "a#3", 58 },
                                             NoteCase { "bb3", 58 }, NoteCase { "c-1", 0 }, NoteCase { "g9", 127 },
                                             NoteCase { "b9", 127 }, NoteCase { "c-5", 0 }, NoteCase { "60", 60 },
                                             NoteCase { "128", 128 }, NoteCase { "99999999999", INT_MAX },
                                             NoteCase { "", -1 }, NoteCase { "h4", -1 }, NoteCase { "4c", -1 },
                                             NoteCase { "-1", -1 }, NoteCase { "c", -1 }, NoteCase { "c#", -1 },
                                             NoteCase { "e#4", -1 }, NoteCase { "c4x", 60 }));

struct ValueCase
{
    const char* line;
    // Includes the blank before the opcode and the equals sign after it. Without the blank, a
    // search for key= would also hit the end of lokey=. This is why the lines in the table begin
    // with a blank: the first opcode could not be found otherwise.
    const char* key;
    // An empty string means either that the opcode is absent or that it has no value; the two look
    // the same to the caller.
    const char* value;
};

class SfzOpcodeValue : public ::testing::TestWithParam<ValueCase>
{
};

TEST_P (SfzOpcodeValue, Value)
{
    EXPECT_EQ (SfzLoader::opcodeValue (GetParam().line, GetParam().key), juce::String (GetParam().value)) << GetParam().line;
}

// A value ends at a blank or a tab unless it is quoted, and the quotes are removed. An unclosed
// quote runs to the end of the line, without the trailing blank. The search is case sensitive, so
// LOKEY does not answer to lokey, and an empty key finds nothing.
INSTANTIATE_TEST_SUITE_P (Sfz, SfzOpcodeValue,
                          ::testing::Values (ValueCase { " lokey=10 hikey=20 ", " hikey=", "20" },
                                             ValueCase { " lokey= \t 10 ", " lokey=", "10" },
                                             ValueCase { " sample=\"a b.wav\" x=1 ", " sample=", "a b.wav" },
                                             ValueCase { " sample=\"unclosed value ", " sample=", "unclosed value" },
                                             ValueCase { " lokey=10\thikey=20 ", " lokey=", "10" },
                                             ValueCase { " lokey=", " lokey=", "" },
                                             ValueCase { " lokey=10 ", " hikey=", "" },
                                             ValueCase { " lokey=10 ", "", "" },
                                             ValueCase { " LOKEY=10 ", " lokey=", "" }));

//==============================================================================
TEST (SfzGrouping, RegionsThatDifferOnlyInTheirKeysMerge)
{
    // The second region first takes key=60, which sets its centre and both ends, and then moves
    // the ends to 62 and 64. Both regions so keep the centre 60 and differ only in the keys they
    // cover. Without key=60 in the second text their centres would differ as well.
    const auto groups = SfzLoader::groupRegions (parse ("<region> sample=a.wav key=60 ampeg_decay=1\n"
                                                        "<region> sample=a.wav key=60 lokey=62 hikey=64 ampeg_decay=1\n"));
    ASSERT_EQ (groups.size(), 1u);
    const auto& group = groups.begin()->second;
    // Counts the regions merged into the group, not the keys: two regions here, though four notes
    // are set.
    EXPECT_EQ (group.regionCount, 2);
    EXPECT_TRUE (group.notes[60]);
    // The notes are the union of the regions' ranges and not the span from lowest to highest, so
    // the gap at 61 must stay open.
    EXPECT_FALSE (group.notes[61]);
    EXPECT_TRUE (group.notes[62] && group.notes[63] && group.notes[64]);
}

// Two regions that would be one group if their opcodes did not keep them apart.
struct SharedSampleCase
{
    const char* name;
    const char* first;
    const char* second; // opcodes of two regions on one sample and keys 60 and 62
};

class SfzSharedSample : public ::testing::TestWithParam<SharedSampleCase>
{
};

TEST_P (SfzSharedSample, RegionsThatSoundDifferentKeepTheirOwnValues)
{
    const auto& c = GetParam();
    // The keys 60 and 62 are there only to tell the groups apart later. Neither splits the regions
    // by itself, so a count of two must come from the opcodes in first and second. Those must not
    // set keys, since they follow lokey and hikey and would win.
    const auto groups = SfzLoader::groupRegions (parse (juce::String ("<region> sample=s.wav lokey=60 hikey=60 ") + c.first
                                                        + "\n<region> sample=s.wav lokey=62 hikey=62 " + c.second));
    // Must stop the test here: with a single merged group, the loop would compare that group with
    // only one of the two texts.
    ASSERT_EQ (groups.size(), 2u);

    // The map's order depends on the grouping keys, so the loop does not assume which group comes
    // first. Note 60 marks the one made from c.first. Its expected key comes from parsing the same
    // opcodes again without lokey and hikey, which works because those two do not take part in
    // groupingKey.
    for (const auto& [key, group] : groups)
    {
        EXPECT_EQ (group.regionCount, 1);
        // Every value but the keys is that of the region's own text.
        EXPECT_EQ (group.region.groupingKey(), parse (juce::String ("<region> sample=s.wav ") + (group.notes[60] ? c.first : c.second))[0].groupingKey())
            << "the region of " << (group.notes[60] ? "60" : "62") << " took the other's values";
    }
}

// In some pairs a region leaves out what the other sets: in Envelope only the first names sustain
// and hold, and in CutoffAndVelocityTracking the two share no opcode. There the left-out values
// must remain defaults and not be filled in from the neighbour.
INSTANTIATE_TEST_SUITE_P (
    Sfz, SfzSharedSample,
    ::testing::Values (SharedSampleCase { "LoopMode", "loop_mode=one_shot", "loop_mode=loop_continuous" },
                       SharedSampleCase { "LoopPoints", "loop_start=10 loop_end=99", "loop_start=20 loop_end=199" },
                       SharedSampleCase { "Transpose", "transpose=12", "transpose=-12" },
                       SharedSampleCase { "OffMode", "off_mode=fast", "off_mode=normal" },
                       SharedSampleCase { "OffByAndGroup", "group=1 off_by=2", "group=2 off_by=1" },
                       SharedSampleCase { "Trigger", "trigger=attack", "trigger=release" },
                       SharedSampleCase { "Envelope", "ampeg_decay=1 ampeg_sustain=50 ampeg_hold=0.1", "ampeg_decay=2" },
                       SharedSampleCase { "CutoffAndVelocityTracking", "cutoff=500", "amp_veltrack=0" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (SfzGrouping, VolumesEqualToSixSignificantDigitsMerge)
{
    // -3.000001 and -3 are still different as floats, so comparing the values directly would give
    // two groups. Written with six significant digits, both become -3.
    EXPECT_EQ (SfzLoader::groupRegions (parse ("<region> sample=a.wav volume=-3.000001\n<region> sample=a.wav volume=-3")).size(), 1u);
    // -3.001 needs only four digits, so the difference survives in the grouping key and the
    // regions stay apart.
    EXPECT_EQ (SfzLoader::groupRegions (parse ("<region> sample=a.wav volume=-3.001\n<region> sample=a.wav volume=-3")).size(), 2u);
}

TEST (SfzGrouping, KeysAreInCodePointOrder)
{
    // The grouping key begins with the sample name, so the names decide the order when all else is
    // equal. The file order b, B, a is deliberately not the expected one.
    const auto groups = SfzLoader::groupRegions (parse ("<region> sample=b.wav\n<region> sample=B.wav\n<region> sample=a.wav"));
    juce::StringArray samples;

    for (const auto& [key, group] : groups)
        samples.add (group.region.sample);

    // B is 0x42, a is 0x61 and b is 0x62. A comparison that ignored case or followed the user's
    // language would put a first, and the order of the groups could then vary between machines.
    EXPECT_EQ (samples, juce::StringArray ({ "B", "a", "b" }));
}

TEST (SfzGrouping, GroupingKeyWritesNumbersLikeTheCLocale)
{
    // Built directly and not parsed, so each field not set below shows its constructor default in
    // the expected text.
    SfzRegion region;
    region.sample = "s";
    // This value and the next force the exponent form: 0.00001 becomes 1e-05, and 1234567 is
    // rounded to six digits as 1.23457e+06.
    region.ampeg_attack = 0.00001;
    region.ampeg_release = 1234567.0;
    region.volume = -3.5f;
    region.loop_mode = "loop_continuous";
    region.trigger = "release";
    // The literal pins the order of the fields, the number format with a dot as decimal separator,
    // and the defaults. A change to any of them changes which regions merge, so update this text
    // only when that is intended.
    EXPECT_EQ (region.groupingKey(), "s|-1|0|127|1e-05|1.23457e+06|0|-3.5|0|1|-1|0|0|1|1|0|0|100|100|0|0|loop_continuous|0|0|0|release|");
}

struct RangeCase
{
    int lokey, hikey;
    // Both are inclusive, and must be given as -1 together when the range holds no note.
    int lowest, highest; // -1, -1 = no note
};

class SfzNoteRanges : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P (SfzNoteRanges, NotesStayWithinTheMidiRange)
{
    const auto& c = GetParam();
    // The result is a set of bits, one for each note. Both queries below answer -1 on an empty
    // set, which matches the table's mark for no note.
    const auto notes = SfzLoader::notesOf (c.lokey, c.hikey);
    EXPECT_EQ (notes.findNextSetBit (0), c.lowest);
    EXPECT_EQ (notes.getHighestBit(), c.highest);

    // With no notes the formula would give -1 - -1 + 1 = 1, while the set holds 0 bits, so the
    // empty rows skip it. For the others it proves there are no holes: 100 to 300 must give 127 -
    // 100 + 1 = 28 notes.
    if (c.lowest >= 0)
    {
        EXPECT_EQ (notes.countNumberOfSetBits(), c.highest - c.lowest + 1);
    }
}

// A range is cut to 0 to 127 and not moved into it: -5 to 3 keeps 0 to 3, but 128 to 128 is empty
// and does not become 127. A reversed range is empty as well. The rows with 2000000000 need the
// limits applied before any walk over the notes, or a single region could keep the loader busy for
// two billion steps.
INSTANTIATE_TEST_SUITE_P (Sfz, SfzNoteRanges,
                          ::testing::Values (RangeCase { 60, 60, 60, 60 }, RangeCase { 60, 50, -1, -1 },
                                             RangeCase { 0, -1, -1, -1 }, RangeCase { -1, -1, -1, -1 }, RangeCase { -5, 3, 0, 3 },
                                             RangeCase { 10, 20, 10, 20 }, RangeCase { 0, 2000000000, 0, 127 },
                                             RangeCase { 100, 300, 100, 127 }, RangeCase { 128, 128, -1, -1 },
                                             RangeCase { 200, 300, -1, -1 }, RangeCase { 2000000000, 5, -1, -1 }));

//==============================================================================
// Text encodings of files from other editors: a byte-order mark must not hide the first header.
struct EncodingCase
{
    const char* name;
    // The exact content of the file, mark included.
    juce::MemoryBlock bytes;
};

// Builds a file's bytes: first the mark, which may be empty, then the text as little-endian UTF-16
// or as UTF-8. The mark is a list of int because values such as 0xef do not fit a signed char
// without a cast.
juce::MemoryBlock withMark (std::initializer_list<int> mark, const juce::String& text, bool utf16)
{
    juce::MemoryOutputStream out;

    for (const auto byte : mark)
        out.writeByte ((char) byte);

    // writeShort puts the low byte first, which agrees with the mark ff fe. The pointer steps by
    // whole characters and each is cut to 16 bits, so this works only for text without characters
    // above U+FFFF; the ã used here is U+00E3 and is written as e3 00.
    if (utf16)
        for (auto p = text.toUTF16(); ! p.isEmpty(); ++p)
            out.writeShort ((short) *p);
    else
        out << text;

    return out.getMemoryBlock();
}

class SfzEncodings : public ::testing::TestWithParam<EncodingCase>
{
};

TEST_P (SfzEncodings, TheFirstLineIsRead)
{
    TempFolder folder;
    const auto file = folder.file ("i.sfz");
    // Writes the bytes as they are. Writing a String instead would let the stream choose the
    // encoding and spoil the case.
    file.replaceWithData (GetParam().bytes.getData(), GetParam().bytes.getSize());

    juce::StringArray lines;
    SfzLoader::DefineTable defines;
    // Goes through the file version of preprocess, because preprocessText starts from a String
    // that has already been decoded.
    SfzLoader::preprocess (file, lines, defines);
    const auto regions = SfzLoader::parseLines (lines, folder.dir).regions;

    // A mark left in front of the first <region> could hide that header, and its opcodes would be
    // lost with it. The sample and lokey below check that they reached the right region.
    ASSERT_EQ (regions.size(), 2u);
    EXPECT_EQ (regions[0].sample, "a");
    EXPECT_EQ (regions[0].lokey, 5);
    // Checks the decoding beyond the mark: the other characters are plain ASCII, and only this
    // name shows whether a multi-byte character came through.
    EXPECT_EQ (regions[1].sample, juce::String::fromUTF8 ("pi\xc3\xa3o"));
}

// The first line ends in a comment and the second starts with one, so comment removal is tested on
// decoded text too. The escape \xa3 ends by itself before the o, which is no hex digit; a letter
// from a to f there would be taken into it.
const juce::String encodedText = juce::String::fromUTF8 ("<region> sample=a.wav lokey=5 // first line\n/* x */<region> sample=pi\xc3\xa3o.wav\n");

INSTANTIATE_TEST_SUITE_P (Sfz, SfzEncodings,
                          ::testing::Values (EncodingCase { "Utf8", withMark ({}, encodedText, false) },
                                             EncodingCase { "Utf8WithMark", withMark ({ 0xef, 0xbb, 0xbf }, encodedText, false) },
                                             EncodingCase { "Utf16LittleEndianWithMark", withMark ({ 0xff, 0xfe }, encodedText, true) }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// Includes, on files.
TEST (SfzIncludes, IncludedLinesAndDefinesJoinTheMainFile)
{
    TempFolder folder;
    // Leaves two things open for the main file: the define, and a group whose hivel both regions
    // must inherit.
    folder.text ("inc/common.sfzh", "#define $VEL 90\n<group> hivel=$VEL\n");
    // The include is written with a backslash, as on Windows, and must still find inc/common.sfzh.
    // The first region takes 90 through the group, the second uses $VEL itself.
    const auto main = folder.text ("main.sfz", "#include \"inc\\common.sfzh\"\n<region> sample=a.wav\n<region> sample=b.wav lovel=$VEL\n");

    juce::StringArray lines;
    SfzLoader::DefineTable defines;
    SfzLoader::preprocess (main, lines, defines);
    const auto parsed = SfzLoader::parseLines (lines, main.getParentDirectory());

    ASSERT_EQ (parsed.regions.size(), 2u);
    EXPECT_EQ (parsed.regions[0].hivel, 90);
    EXPECT_EQ (parsed.regions[1].lovel, 90);
    // The table stores names with their dollar sign, and it belongs to the caller, so defines made
    // in an included file are still there after preprocess returns.
    EXPECT_EQ (defines["$VEL"], "90");
    EXPECT_EQ (parsed.sampleFolder, main.getParentDirectory()); // samples resolve from the main file's folder
}

TEST (SfzIncludes, IncludesResolveFromTheFolderOfTheFileThatIncludesThem)
{
    // Nothing is written to disk: the reader below answers from the map, and the paths serve only
    // as names.
    const juce::File root ("/ktr/memory");
    std::map<juce::String, juce::String> files {
        { "/ktr/memory/parts/a.sfzh", "#include \"b.sfzh\"\n<region> sample=a.wav" },
        { "/ktr/memory/parts/b.sfzh", "#include \"../c.sfzh\"\n<region> sample=b.wav" },
        { "/ktr/memory/c.sfzh", "<region> sample=c.wav" },
    };
    // Keeps each request in order, so the test sees which paths were tried and not just what was
    // found.
    juce::StringArray asked;
    // Stands in for the disk. It returns false for an unknown file, and otherwise fills found with
    // the file and its text and returns true.
    const SfzLoader::SourceReader reader = [&] (const juce::File& requested, SfzLoader::SourceText& found)
    {
        asked.add (requested.getFullPathName());
        const auto it = files.find (requested.getFullPathName());

        if (it == files.end())
            return false;

        found = { requested, it->second };
        return true;
    };

    juce::StringArray lines;
    SfzLoader::DefineTable defines;
    SfzLoader::preprocessText ("#include \"parts/a.sfzh\"", root, lines, defines, reader);

    // b.sfzh is asked for beside a.sfzh in parts and not in the root, and ../c.sfzh is resolved
    // from parts to the root. The exact list also shows that no other place was tried on the way.
    EXPECT_EQ (asked, juce::StringArray ({ "/ktr/memory/parts/a.sfzh", "/ktr/memory/parts/b.sfzh", "/ktr/memory/c.sfzh" }));
    const auto parsed = SfzLoader::parseLines (lines, root);
    ASSERT_EQ (parsed.regions.size(), 3u);
    // An include's lines stand where the #include line stood. Each file includes the next before
    // its own region, so the deepest one comes first: c, then b, then a.
    EXPECT_EQ (parsed.regions[0].sample, "c");
    // Only includes follow the nested folders; the sample folder is still the one handed to
    // parseLines.
    EXPECT_EQ (parsed.sampleFolder, root);
}

TEST (SfzIncludes, AChainDeeperThanTheLimitStopsThere)
{
    // Distinct files, each including the next: no cycle, but the stack must stay bounded.
    const juce::File root ("/ktr/chain");
    const SfzLoader::SourceReader reader = [&] (const juce::File& requested, SfzLoader::SourceText& found)
    {
        // The file name carries the level: 1.sfzh gives 1 and so asks for 2.sfzh next. No name
        // repeats, so a check for cycles alone would never end this chain.
        const auto level = requested.getFileNameWithoutExtension().getIntValue();
        found = { requested, "<region> sample=s.wav\n#include \"" + juce::String (level + 1) + ".sfzh\"" };
        // The reader never refuses a file, which leaves the depth limit as the only thing that can
        // stop the reading.
        return true;
    };

    juce::StringArray lines;
    SfzLoader::DefineTable defines;
    SfzLoader::preprocessText ("#include \"1.sfzh\"", root, lines, defines, reader);
    // Each file that is read adds one region and the starting text adds none, so the number of
    // regions equals the number of files opened.
    EXPECT_EQ (SfzLoader::parseLines (lines, root).regions.size(), (size_t) SfzLoader::maxIncludeDepth);
}

struct IncludeCase
{
    const char* name;
    // Pairs of path and text, with paths relative to the temporary folder. Files after the first
    // may go unread, since a row can test that an include is refused.
    std::vector<std::pair<const char*, const char*>> files; // the first is the main file
    size_t regions;
};

class SfzIncludeCases : public ::testing::TestWithParam<IncludeCase>
{
};

TEST_P (SfzIncludeCases, Regions)
{
    const auto& c = GetParam();
    TempFolder folder;

    // All files have to be on disk before preprocess starts, since the main file may include any
    // of them.
    for (const auto& [name, text] : c.files)
        folder.text (name, text);

    const auto main = folder.file (c.files.front().first);
    juce::StringArray lines;
    SfzLoader::DefineTable defines;
    SfzLoader::preprocess (main, lines, defines);

    EXPECT_EQ (SfzLoader::parseLines (lines, main.getParentDirectory()).regions.size(), c.regions);
}

// The two rows on repeats belong together. A file that includes itself, or one that is still being
// read further up, is skipped: main.sfz gives 2 regions and the a/b cycle one from each file. A
// file that has been read to its end may be included again, so x.sfzh twice in a row gives 2.
// Remembering every file ever seen would break that row. An include that cannot be used drops only
// its own line, and the region after it still loads. /dev/zero never reaches an end, so it must be
// refused before it is read.
INSTANTIATE_TEST_SUITE_P (Sfz, SfzIncludeCases,
                          ::testing::Values (
                              IncludeCase { "MissingIncludeLeavesItsLinesOut", { { "main.sfz", "#include \"nope.sfzh\"\n<region> sample=a.wav" } }, 1 },
                              IncludeCase { "IncludeWithoutQuotesIsDropped", { { "main.sfz", "#include part.sfzh\n<region> sample=a.wav" }, { "part.sfzh", "<region> sample=b.wav" } }, 1 },
                              IncludeCase { "AFileThatIncludesItselfIsReadOnce", { { "main.sfz", "<region> sample=a.wav\n#include \"main.sfz\"\n<region> sample=b.wav" } }, 2 },
                              IncludeCase { "IncludeCyclesEnd",
                                            { { "main.sfz", "#include \"a.sfzh\"" },
                                              { "a.sfzh", "<region> sample=a.wav\n#include \"b.sfzh\"" },
                                              { "b.sfzh", "<region> sample=b.wav\n#include \"a.sfzh\"\n#include \"main.sfz\"" } },
                                            2 },
                              IncludeCase { "AFileIncludedTwiceInARowCountsTwice",
                                            { { "main.sfz", "#include \"x.sfzh\"\n#include \"x.sfzh\"" }, { "x.sfzh", "<region> sample=x.wav" } }, 2 },
                              IncludeCase { "IncludeNamesIgnoreCaseWhenTheExactNameIsMissing",
                                            { { "main.sfz", "#include \"Parts/Common.SFZH\"" }, { "parts/common.sfzh", "<region> sample=x.wav" } }, 1 },
                              IncludeCase { "AFolderIsNoInclude", { { "main.sfz", "#include \"sub\"\n<region> sample=a.wav" }, { "sub/x.sfzh", "<region> sample=b.wav" } }, 1 },
                              IncludeCase { "ADeviceIsNoInclude", { { "main.sfz", "#include \"/dev/zero\"\n<region> sample=a.wav" } }, 1 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
} // namespace
} // namespace ktr::test
