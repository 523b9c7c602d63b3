// Whole instrument loads from files: the status messages, sample lookup (folders, fallback root,
// extensions, letter case), sharing through the cache, and files that would hurt a voice.
#include "instruments/SfzLoader.h"
#include "tests/instruments/EncodedFixtures.h"
#include "tests/instruments/SamplerTestSupport.h"
#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

namespace ktr::test
{
namespace
{
// The failure message puts this text after a path whose own extension was removed. The lookup
// cases below agree with its order, with ogg tried before wav and flac before aif.
const juce::String allExtensions (".[ogg|wav|flac|m4a|aif|aiff|mp3]");

// Each Loader registers its own audio formats and keeps no sounds. Decoded data can still be
// shared between loads, because SampleDataCache is reached through one global instance.
struct Loader
{
    Loader() { registerAudioFormats (formats); }

    SfzLoadResult load (const juce::File& sfz, const juce::File& fallback = {}) { return SfzLoader::load (sfz, fallback, formats); }

    juce::AudioFormatManager formats;
};

// ASSERT_TRUE returns only from this helper, so after a failed write the calling test carries on
// and usually fails again at its own checks. The tone is mono, so the default 2000 frames take
// 4000 bytes as 16-bit samples.
void writeTone (const juce::File& file, int frames = 2000)
{
    ASSERT_TRUE (writeWithJuce (file, positiveTone (1, frames), 44100.0));
}

// Builds the start of a success message up to the megabyte figures, which the tests compare
// separately or leave out. The pieces with accents or symbols go through fromUTF8 because
// juce::String expects plain ASCII from a bare char literal.
juce::String successPrefix (int sounds, int files)
{
    return juce::String::fromUTF8 ("✅ SUCESSO: ") + juce::String (sounds) + juce::String::fromUTF8 (" regiões, ")
           + juce::String (files) + " ficheiros, ";
}

TEST (SfzLoad, AMissingFileSaysSo)
{
    Loader loader;
    const auto result = loader.load (juce::File ("/ktr/no/such/instrument.sfz"));
    EXPECT_TRUE (result.sounds.isEmpty());
    EXPECT_EQ (result.message, juce::String::fromUTF8 ("❌ Erro: Ficheiro não existe!"));
}

// The two opcodes set a key range, but neither header names a sample, so there is nothing to load
// and no file to report as missing.
TEST (SfzLoad, AFileWithoutRegionsThatCanSoundIsAFailure)
{
    TempFolder folder;
    Loader loader;
    const auto result = loader.load (folder.text ("empty.sfz", "<group> lokey=1\n<region> hikey=5\n"));
    EXPECT_TRUE (result.sounds.isEmpty());
    EXPECT_EQ (result.message, juce::String::fromUTF8 ("❌ FALHA GERAL! O SFZ não tem nenhuma região com sample."));
}

// Both regions fail, and the paths shown are those of the last one, snare, first in the
// instrument's folder and then in the fallback. The closing list still names both samples, without
// their extensions.
TEST (SfzLoad, WhenNothingLoadsTheLastMissingSampleIsNamedInBothFolders)
{
    TempFolder folder;
    TempFolder fallback;
    Loader loader;
    const auto sfz = folder.text ("kit.sfz", "<region> sample=kick.wav\n<region> sample=snare.wav\n");
    const auto result = loader.load (sfz, fallback.dir);

    EXPECT_TRUE (result.sounds.isEmpty());
    EXPECT_EQ (result.message, juce::String::fromUTF8 ("❌ FALHA GERAL! Ficheiro procurado:\n")
                                   + folder.dir.getChildFile ("snare").getFullPathName() + allExtensions
                                   + "\nou\n" + fallback.dir.getChildFile ("snare").getFullPathName() + allExtensions
                                   + juce::String::fromUTF8 ("\n0 de 2 regiões carregadas.\nEm falta (2): kick, snare"));
}

// Of the five regions, a and b load, c and Kit/d have no file, and bad.wav exists but cannot be
// decoded. Missing and unreadable samples are counted in separate lists, and only the unreadable
// one keeps its extension.
TEST (SfzLoad, SomeMissingSamplesMakeAPartialLoadThatNamesThem)
{
    TempFolder folder;
    writeTone (folder.file ("a.wav"));
    writeTone (folder.file ("b.wav"));
    folder.text ("bad.wav", "this is no audio file at all, only text named like one");
    Loader loader;
    const auto result = loader.load (folder.text ("i.sfz", "<region> sample=a.wav key=60\n<region> sample=b.wav key=62\n"
                                                           "<region> sample=c.wav key=64\n<region> sample=Kit/d.wav key=65\n"
                                                           "<region> sample=bad.wav key=66\n"));

    EXPECT_EQ (result.sounds.size(), 2);
    // Cutting the prefix after its first ": " drops the success mark and word, leaving "2 regiões,
    // 2 ficheiros, ", which the partial message shares with the full one.
    EXPECT_TRUE (result.message.startsWith (juce::String::fromUTF8 ("⚠️ PARCIAL: 2 de 5 regiões carregadas; ") + successPrefix (2, 2).fromFirstOccurrenceOf (": ", false, false)))
        << result.message;
    // Kit/d is expected before c although its region comes later in the file. That fits sorting by
    // character code, where K (75) precedes c (99).
    EXPECT_TRUE (result.message.endsWith (juce::String::fromUTF8 (" MB)\nEm falta (2): Kit/d, c\nIlegíveis (1): bad.wav"))) << result.message;
}

TEST (SfzLoad, OnlyAFullLoadIsASuccess)
{
    TempFolder folder;
    writeTone (folder.file ("a.wav"));
    Loader loader;
    const auto result = loader.load (folder.text ("i.sfz", "<region> sample=a.wav key=60\n<region> sample=a.wav key=62 volume=-3\n"));

    EXPECT_EQ (result.sounds.size(), 2);
    EXPECT_TRUE (result.message.startsWith (successPrefix (2, 1))) << result.message;
    // The lists of missing and unreadable samples start on new lines, so a message without a line
    // break carries neither.
    EXPECT_FALSE (result.message.contains ("\n")) << result.message;
}

TEST (SfzLoad, TheMessageCountsSoundsFilesAndMegabytes)
{
    TempFolder folder;
    writeTone (folder.file ("big.wav"), 524288); // 1 MB once stored as 16-bit mono
    Loader loader;
    const auto result = loader.load (folder.text ("i.sfz", "<region> sample=big.wav key=60\n<region> sample=big.wav key=62 volume=-6\n"));

    ASSERT_EQ (result.sounds.size(), 2);
    // Two sounds use the file but its bytes count once: 524288 frames of 2 bytes are 1048576
    // bytes, or 1.0 MB, not 2.0. The comparison stops before the live total's figure.
    EXPECT_TRUE (result.message.startsWith (successPrefix (2, 1) + "1.0 MB de samples (total vivo: ")) << result.message;
}

struct LookupCase
{
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // or underscores, as GoogleTest requires.
    const char* name;
    std::vector<const char*> filesOnDisk; // under the instrument's folder, or "fallback/..." under the fallback root
    const char* sample;
    const char* expectedFile; // relative to the folder that holds it, or "" for none
};

class SfzSampleLookup : public ::testing::TestWithParam<LookupCase>
{
};

TEST_P (SfzSampleLookup, FindsTheFile)
{
    const auto& c = GetParam();
    TempFolder folder;
    // The instrument sits one level below the temporary folder, so a sample path starting with
    // "../" still lands inside it and is deleted with the rest.
    const auto instrumentFolder = folder.dir.getChildFile ("instrument");
    const auto fallbackRoot = folder.dir.getChildFile ("fallback");
    // Created even when the case puts no file there, so the loader is always given a fallback
    // folder that exists.
    fallbackRoot.createDirectory();

    for (const auto* name : c.filesOnDisk)
        writeTone (juce::String (name).startsWith ("fallback/") ? folder.file (name) : instrumentFolder.getChildFile (name));

    Loader loader;
    const auto sfz = folder.text ("instrument/i.sfz", juce::String ("<region> key=60 sample=") + c.sample + "\n");
    const auto result = loader.load (sfz, fallbackRoot);

    if (juce::String (c.expectedFile).isEmpty())
    {
        EXPECT_TRUE (result.sounds.isEmpty());
        return;
    }

    ASSERT_EQ (result.sounds.size(), 1) << result.message;
    const auto expected = juce::String (c.expectedFile).startsWith ("fallback/") ? folder.dir.getChildFile (c.expectedFile)
                                                                                  : instrumentFolder.getChildFile (c.expectedFile);

    // The cache knows the data by the file it was read from.
    auto reader = wavReader (wavBytes (constant (1, 10, 0.0f), 44100.0));
    // The ten silent frames are a decoy. If the cache already holds data for the expected path, it
    // returns that and ignores the reader. If the loader picked another file, the decoy would be
    // decoded instead and the pointers would differ.
    EXPECT_EQ (SampleDataCache::getInstance().getOrLoad (expected.getFullPathName(), *reader), result.sounds[0]->getSharedData());
}

// Some cases work in pairs. "../samples/s.wav" is followed as written when that file exists, and
// otherwise found in samples under the instrument's folder. For "s.aif.x", s.aif must win although
// s.ogg is present and ogg normally goes first. With S.OGG and s.wav on disk, s.wav must win, so
// exact names are tried with every extension before letter case is ignored.
INSTANTIATE_TEST_SUITE_P (
    Sfz, SfzSampleLookup,
    ::testing::Values (
        LookupCase { "OggIsTriedBeforeTheWrittenWav", { "s.ogg", "s.wav" }, "s.wav", "s.ogg" },
        LookupCase { "AKnownExtensionLeftInTheNameIsTriedFirst", { "s.ogg", "s.aif" }, "s.aif.x", "s.aif" },
        LookupCase { "OtherExtensionsFollowInOrder", { "s.flac", "s.aif" }, "s.wav", "s.flac" },
        LookupCase { "UnknownExtensionIsPartOfTheName", { "piano.soft.wav" }, "piano.soft.wav", "piano.soft.wav" },
        LookupCase { "SubfolderBelowTheInstrument", { "samples/s.wav" }, "../samples/s.wav", "samples/s.wav" },
        LookupCase { "ARelativePathIsFollowedAsWritten", { "../samples/s.wav", "samples/s.wav" }, "../samples/s.wav", "../samples/s.wav" },
        LookupCase { "FallbackRootWhenTheFolderLacksIt", { "fallback/s.wav" }, "s.wav", "fallback/s.wav" },
        LookupCase { "TheInstrumentFolderWinsOverTheFallback", { "s.wav", "fallback/s.wav" }, "s.wav", "s.wav" },
        LookupCase { "NamesWrittenInAnotherCase", { "Samples/Piano C4.WAV" }, "\"samples\\piano c4.wav\"", "Samples/Piano C4.WAV" },
        LookupCase { "FoldersWrittenInAnotherCase", { "Drums/Kit/kick.wav" }, "DRUMS/kit/Kick.wav", "Drums/Kit/kick.wav" },
        LookupCase { "AnExactNameWinsOverAnEarlierCaseMatch", { "S.OGG", "s.wav" }, "s.wav", "s.wav" },
        LookupCase { "NothingMatchingEvenIgnoringCase", { "t.wav" }, "s.wav", "" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

class SfzSampleFormats : public ::testing::TestWithParam<const char*>
{
};

TEST_P (SfzSampleFormats, EveryFormatLoadsAsASound)
{
    const juce::String extension (GetParam());
    TempFolder folder;
    const auto file = folder.file ("tone." + extension);
    const auto audio = positiveTone (2, 6000);

    // writeWithJuce returns false for m4a and mp3, so these two need the encoders from
    // EncodedFixtures.
    if (extension == "m4a")
        ASSERT_TRUE (writeM4a (file, audio, 44100, M4aCodec::alac));
    else if (extension == "mp3")
        ASSERT_TRUE (writeMp3 (file, audio, 44100));
    else
        ASSERT_TRUE (writeWithJuce (file, audio, 44100.0));

    Loader loader;
    const auto result = loader.load (folder.text ("i.sfz", "<region> key=60 sample=tone." + extension + "\n"));
    ASSERT_EQ (result.sounds.size(), 1) << result.message;
    // The count must be exact for every format. MP3 stores frames of 1152 samples, and 6000 is not
    // a multiple of that, so the encoder's delay and padding must not reach the sound.
    EXPECT_EQ (result.sounds[0]->getData()->getNumSamples(), 6000);
}

INSTANTIATE_TEST_SUITE_P (Sfz, SfzSampleFormats, ::testing::Values ("ogg", "wav", "flac", "m4a", "aif", "aiff", "mp3"));

// The sample lies beside main.sfz and not in parts, so resolving its path from the included file's
// folder would find nothing.
TEST (SfzLoad, IncludedRegionsFindSamplesFromTheMainFilesFolder)
{
    TempFolder folder;
    writeTone (folder.file ("a.wav"));
    folder.text ("parts/regions.sfzh", "<region> sample=a.wav key=60\n");
    Loader loader;
    const auto result = loader.load (folder.text ("main.sfz", "#include \"parts/regions.sfzh\"\n"));
    EXPECT_EQ (result.sounds.size(), 1) << result.message;
}

TEST (SfzLoad, TwoInstrumentsOnOneFileShareOneDecodeUntilBothAreGone)
{
    TempFolder folder;
    writeTone (folder.file ("shared.wav"), 10000);
    const auto sfz = folder.text ("i.sfz", "<region> sample=shared.wav\n");
    // The counter covers all live sample data in the process, so the test measures changes from
    // this value and not from zero.
    const auto before = liveSampleBytes.load();

    Loader loader;
    auto first = loader.load (sfz);
    auto second = loader.load (sfz);
    ASSERT_EQ (first.sounds.size(), 1);
    ASSERT_EQ (second.sounds.size(), 1);
    EXPECT_EQ (first.sounds[0]->getData(), second.sounds[0]->getData());
    // One decode of 10000 mono frames at 2 bytes each is 20000 bytes. A second copy would make it
    // 40000.
    EXPECT_EQ (liveSampleBytes.load() - before, 20000);

    first.sounds.clear();
    EXPECT_EQ (liveSampleBytes.load() - before, 20000);
    second.sounds.clear();
    // Returning to the starting value shows that the cache itself does not keep data alive: it
    // goes with the last sound that uses it.
    EXPECT_EQ (liveSampleBytes.load(), before);
}

TEST (SfzLoad, SoundsTakeTheFirstRegionsValuesRootTuneAndTranspose)
{
    TempFolder folder;
    writeTone (folder.file ("s.wav"));
    Loader loader;
    const auto result = loader.load (folder.text ("i.sfz", "<region> sample=s.wav lokey=50 hikey=52 pitch_keycenter=51 tune=1200 transpose=2 "
                                                           "loop_mode=one_shot group=3 off_by=4 lovel=10 hivel=90\n"
                                                           "<region> sample=s.wav lokey=55 hikey=55 pitch_keycenter=51 tune=1200 transpose=2 ampeg_decay=4\n"));
    ASSERT_EQ (result.sounds.size(), 2) << result.message; // lovel and hivel are part of the key
    // Picks the sound by its low velocity, so the test does not depend on the order in which the
    // loader returns them.
    const auto sound = result.sounds[0]->getLowVelocity() == 10 ? result.sounds[0] : result.sounds[1];
    // The transpose is taken off the key centre: 51 - 2 = 49. A lower root makes every note play
    // two semitones higher.
    EXPECT_EQ (sound->getRootNote(), 49);
    // Tuning is folded into the source rate: 1200 cents are one octave, so 44100 doubles to 88200.
    EXPECT_DOUBLE_EQ (sound->getSourceRate(), 88200.0);
    EXPECT_TRUE (sound->isOneShot());
    EXPECT_EQ (sound->getGroup(), 3);
    EXPECT_EQ (sound->getOffBy(), 4);
    EXPECT_TRUE (sound->getNotes()[50] && sound->getNotes()[52] && ! sound->getNotes()[55]);
}

//==============================================================================
// Values that would give a voice an endless loop, an infinite pitch or a huge allocation.
struct AbsurdCase
{
    const char* name;
    const char* opcodes;
};

class SfzAbsurdValues : public ::testing::TestWithParam<AbsurdCase>
{
};

TEST_P (SfzAbsurdValues, LoadQuicklyAndPlayFiniteAudio)
{
    TempFolder folder;
    writeTone (folder.file ("s.wav"));
    Loader loader;
    const auto result = loader.load (folder.text ("i.sfz", juce::String ("<region> sample=s.wav ") + GetParam().opcodes + "\n"));
    ASSERT_EQ (result.sounds.size(), 1) << result.message;
    // An empty note set passes too, since getHighestBit gives -1 for it.
    EXPECT_LE (result.sounds[0]->getNotes().getHighestBit(), 127);

    Instrument instrument;
    instrument.synth.addSound (result.sounds[0].get());

    // The two ends of the MIDI range and a middle note give the widest spread of pitch shifts. A
    // note outside the sound's range starts no voice and renders silence, which also passes.
    for (const int note : { 0, 60, 127 })
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        // A voice caught in an endless loop would show up as a hang here and not as a failed
        // check. No note-off is sent, so earlier notes may still be sounding in later blocks.
        const auto out = instrument.render (midi, 512);
        EXPECT_TRUE (allFinite (out)) << "note " << note;

        for (int i = 0; i < instrument.synth.getNumVoices(); ++i)
        {
            // A voice without a sound is idle, so its pitch ratio is not checked.
            if (auto* voice = dynamic_cast<KTRVoice*> (instrument.synth.getVoice (i)); voice->getSound() != nullptr)
            {
                EXPECT_TRUE (std::isfinite (voice->getPitchRatio()));
            }
        }
    }
}

// The values are chosen to overflow if used as written. A note set reaching bit 2000000000 would
// take about 250 MB, 999999999 cents is a factor of about 2 to the power 833333, far beyond a
// double, and 1e39 is above the largest float, roughly 3.4e38.
INSTANTIATE_TEST_SUITE_P (
    Sfz, SfzAbsurdValues,
    ::testing::Values (AbsurdCase { "HikeyOfTwoBillion", "lokey=0 hikey=2000000000" },
                       AbsurdCase { "KeyAboveTheMidiRange", "key=99999999 lokey=0" },
                       AbsurdCase { "TuneOfMillionsOfCents", "tune=999999999" },
                       AbsurdCase { "TransposeDownByBillions", "transpose=-2000000000" },
                       AbsurdCase { "TransposeUpByBillions", "transpose=2000000000" },
                       AbsurdCase { "KeycenterFarAboveTheKeyboard", "pitch_keycenter=2000000000" },
                       AbsurdCase { "EverythingAtOnce", "hikey=2000000000 tune=-999999999 transpose=2000000000 pitch_keycenter=2000000000" },
                       AbsurdCase { "OverflowingVolumeAndVelocityTracking", "volume=1e39 amp_veltrack=1e39" },
                       AbsurdCase { "NegativeAndHugeEnvelopeTimes", "ampeg_attack=-5 ampeg_decay=-1 ampeg_sustain=900 ampeg_release=1e300" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Builds a WAV by hand, because a normal writer would store the true sizes. The stream's writeInt
// and writeShort are little-endian, as RIFF needs.
TEST (SfzLoad, ASampleWhoseHeaderClaimsMoreThanItHoldsLoadsTheFramesPresent)
{
    TempFolder folder;
    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt (0x7ffffff0);
    header.write ("WAVEfmt ", 8);
    header.writeInt (16);
    // The format fields are PCM, one channel, 44100 Hz, 88200 bytes per second, 2 bytes per frame
    // and 16 bits. They agree with each other, so only the RIFF and data sizes are false.
    header.writeShort (1);
    header.writeShort (1);
    header.writeInt (44100);
    header.writeInt (88200);
    header.writeShort (2);
    header.writeShort (16);
    header.write ("data", 4);
    header.writeInt (0x7ffffff0);
    // 56 bytes at 2 bytes per frame make the 28 frames expected below, while the claimed data size
    // would be 1073741816 frames.
    header.writeRepeatedByte (0, 56);
    folder.file ("liar.wav").replaceWithData (header.getData(), header.getDataSize());

    Loader loader;
    const auto result = loader.load (folder.text ("i.sfz", "<region> sample=liar.wav\n"));
    // An interrupted recording: its 28 whole frames, never the 1 GB the header claims.
    ASSERT_EQ (result.sounds.size(), 1);
    EXPECT_EQ (result.sounds[0]->getData()->getNumSamples(), 28);
}

TEST (SfzLoad, GlobalValuesWithoutAGroupReachTheSound)
{
    TempFolder folder;
    writeTone (folder.file ("s.wav"));
    Loader loader;
    const auto result = loader.load (folder.text ("i.sfz", "<global> ampeg_release=1.5\n<region> sample=s.wav\n"));
    ASSERT_EQ (result.sounds.size(), 1);
    // 1.5 has an exact binary form, so comparing for equality is sound whether the value passes
    // through a float or a double.
    EXPECT_EQ (result.sounds[0]->getRelease(), 1.5);
}
} // namespace
} // namespace ktr::test
