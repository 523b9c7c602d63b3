// libFuzzer target for the page's commands: the bytes become a script of commands sent through
// the router's synchronous chain (file-system, DAW and studio dispatchers), with audio blocks
// rendered through a fake device between the calls. Command names come from the dispatchers'
// own tables, so a command that lands in a table is fuzzed without touching this file.
//
// It must never crash, hang or trip a sanitizer, a known name must never be answered as
// unknown (nor an unknown one as known), every answer must be writable as JSON for the page,
// and every output sample must stay finite and inside -1..1 (the mix ends in tanh).
//
// Texts include every length of UTF-8 character and lone surrogates (see textFromBytes).
//
// Disk: HOME, the XDG folders and TMPDIR point into a scratch folder made at start-up, and the
// engine's root path is a folder inside it holding a tiny instrument. A "setRootPath" that
// leaves the scratch folder is undone after the call, so no later command writes elsewhere.
// The external-address launcher is replaced by one that only records, so "ktr_open_external"
// runs its checks without starting a browser.
#include "app/BackgroundWork.h"
#include "app/CommandRouter.h"
#include "studio/StudioEngine.h"
#include "studio/commands/StudioCommands.h"
#include "tests/support/FakeAudioDevice.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
void fail (const char* what, const juce::String& detail = {})
{
    std::fprintf (stderr, "commands fuzzer: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

/** Reads the fuzzer's bytes front to back; past the end every read gives zero. */
class Bytes
{
public:
    Bytes (const std::uint8_t* d, std::size_t n) : data (d), size (n) {}

    bool empty() const { return pos >= size; }
    std::uint8_t u8() { return pos < size ? data[pos++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t> (u8() | (u8() << 8)); }

    template <typename T>
    T raw()
    {
        T value {};
        auto* out = reinterpret_cast<std::uint8_t*> (&value);
        for (std::size_t i = 0; i < sizeof (T); ++i)
            out[i] = u8();
        return value;
    }

    /** Up to maxBytes raw bytes, as they are (any byte, so possibly invalid UTF-8). */
    std::vector<char> chunk (std::size_t maxBytes)
    {
        const auto n = juce::jmin<std::size_t> (u8() % (maxBytes + 1), size - juce::jmin (pos, size));
        std::vector<char> out (data + pos, data + pos + n);
        pos += n;
        return out;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};

juce::File scratch, rootFolder, homeFolder;

/** A text as the page's bridge can deliver one. ASCII bytes stay themselves (so dictionary
    words and paths come through); the others become code points of every UTF-8 length,
    lone surrogates among them. A JavaScript string may hold a lone surrogate and the JSON
    reader keeps it, so that is the invalid UTF-8 the page can send; raw invalid bytes cannot
    reach a juce::String from the page, and the framework's own text functions read past the
    end of one. */
juce::String textFromBytes (const std::vector<char>& bytes)
{
    std::vector<juce::juce_wchar> points;

    for (const auto byte : bytes)
    {
        const auto b = static_cast<std::uint8_t> (byte);
        juce::juce_wchar c = b;

        if (b >= 0x80 && b < 0xa0)
            c = 0xd800 + (juce::juce_wchar) (b - 0x80) * 0x40; // lone surrogates, high and low
        else if (b >= 0xa0 && b < 0xc0)
            c = 0x100 + (juce::juce_wchar) b;                  // two bytes in UTF-8
        else if (b >= 0xc0 && b < 0xe0)
            c = 0x4e00 + (juce::juce_wchar) b * 7;              // three bytes
        else if (b >= 0xe0)
            c = 0x1f300 + (juce::juce_wchar) b;                 // four bytes
        else if (b == 0)
            c = 0xfffd;                                         // no terminator inside a text

        points.push_back (c);
    }

    points.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (points.data()));
}

juce::var makeValue (Bytes& in, int depth);

juce::Array<juce::var> makeArray (Bytes& in, int depth)
{
    juce::Array<juce::var> values;
    const int count = in.u8() % 9;

    for (int i = 0; i < count; ++i)
        values.add (makeValue (in, depth));

    return values;
}

juce::String makePath (Bytes& in)
{
    const juce::String root = rootFolder.getFullPathName(), home = homeFolder.getFullPathName();
    const juce::String prefixes[] = { root + "/", "file://" + root + "/", "FILE://" + root + "/", "file:///",
                                      home + "/", "~/", "../", "", "/", "C:/", "/C:/", "file:///C:/",
                                      root, "./", "file://" };
    const char* names[] = { "001_piano.sfz", "129_percussion.sfz", "tone.wav", "broken.sfz", "missing.sfz",
                            "sub/", "sub/loop.sfz", "%20a+b%2F", "..", "tone.wav/", "empty.sfz", "" };

    auto path = prefixes[in.u8() % std::size (prefixes)] + names[in.u8() % std::size (names)];

    if (in.u8() % 4 == 0)
        path += textFromBytes (in.chunk (24));

    return path;
}

juce::var makeNumberText (Bytes& in)
{
    const char* texts[] = { "nan", "NaN", "inf", "-inf", "+Infinity", "1e999", "-1e999", "12", " -5x", "0x10",
                            "1e5", "", "99999999999", "-2147483649", "0.5", "1e-320", "true", "yes", "-0" };
    return juce::String (texts[in.u8() % std::size (texts)]);
}

juce::var makeValue (Bytes& in, int depth)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();

    switch (in.u8() % 16)
    {
        case 0: return static_cast<int> (static_cast<std::int8_t> (in.u8()));
        case 1:
        {
            const int ints[] = { 0, 1, -1, 2, 3, 9, 15, 16, 17, 127, 128, 255, 1000, 100000,
                                 std::numeric_limits<int>::min(), std::numeric_limits<int>::max() };
            return ints[in.u8() % std::size (ints)];
        }
        case 2: return in.raw<int>();
        case 3: return juce::var (static_cast<juce::int64> (in.raw<std::int64_t>()));
        case 4: return in.u8() / 255.0;
        case 5:
        {
            const double doubles[] = { 0.0, -0.0, 0.5, 1.0, -1.0, 2.0, 1e300, -1e300, 1e-300, 4e38, 3e38,
                                       nan, inf, -inf, 120.0, 1e9, 5e-324, 0.999 };
            return doubles[in.u8() % std::size (doubles)];
        }
        case 6: return in.raw<double>(); // any bit pattern, NaN payloads included
        case 7: return makeNumberText (in);
        case 8: return textFromBytes (in.chunk (64));
        case 9: return makePath (in);
        case 10:
        {
            // A long text: up to 8 KiB of one repeated piece, twice the longest path. (Longer
            // runs of "//" only measure the framework's File, whose separator clean-up is
            // quadratic: 64 KiB of them hold a path command for seconds.)
            const auto piece = textFromBytes (in.chunk (8));
            return piece.isEmpty() ? juce::String() : juce::String::repeatedString (piece, 1 + in.u16() % (8192 / piece.length() + 1));
        }
        case 11: return (in.u8() & 1) != 0;
        case 12: return {};
        case 13: return depth < 3 ? juce::var (makeArray (in, depth + 1)) : juce::var();
        case 14:
        {
            if (depth >= 3)
                return {};

            const char* keys[] = { "type", "enabled", "params", "gain", "mix", "__unhandled", "" };
            auto* object = new juce::DynamicObject();
            const int count = in.u8() % 5;

            for (int i = 0; i < count; ++i)
            {
                const auto pick = in.u8() % (std::size (keys) + 1);
                const auto key = pick < std::size (keys) ? juce::String (keys[pick]) : textFromBytes (in.chunk (12));

                if (key.isNotEmpty())
                    object->setProperty (key, makeValue (in, depth + 1));
            }

            return juce::var (object);
        }
        default:
        {
            // JSON text, as the chain commands take it: a generated value written out.
            const auto value = depth < 3 ? makeValue (in, depth + 1) : juce::var();
            return juce::JSON::toString (value, true);
        }
    }
}

/** By text, so a path of thousands of levels costs one comparison (File::isAChildOf climbs
    every parent); a ".." anywhere counts as outside. */
bool isInsideScratch (const juce::String& rootPath)
{
    const auto base = scratch.getFullPathName();
    return rootPath.isEmpty()
        || (! rootPath.contains ("..") && (rootPath == base || rootPath.startsWith (base + "/")));
}

void writeFixtures()
{
    rootFolder.getChildFile ("sub").createDirectory();
    homeFolder.createDirectory();

    {
        juce::AudioBuffer<float> tone (1, 4800);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.5f * (float) std::sin (i * 0.0576));

        juce::WavAudioFormat wav;
        auto* stream = rootFolder.getChildFile ("tone.wav").createOutputStream().release();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, 48000.0, 1, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }

    const auto region = juce::String ("<region> sample=tone.wav lokey=0 hikey=127 pitch_keycenter=69 "
                                      "loop_mode=loop_continuous loop_start=100 loop_end=4700 ampeg_release=0.05\n");
    rootFolder.getChildFile ("001_piano.sfz").replaceWithText (region);
    rootFolder.getChildFile ("129_percussion.sfz").replaceWithText ("<group> lovel=1\n" + region + "<region> sample=missing.wav key=36\n");
    rootFolder.getChildFile ("sub/loop.sfz").replaceWithText ("<region> sample=../tone.wav key=60 cutoff=900 fil_type=lpf_2p\n");
    rootFolder.getChildFile ("broken.sfz").replaceWithText ("<region sample= =\n#include \"broken.sfz\"\n<<>>\n");
    rootFolder.getChildFile ("empty.sfz").replaceWithText ({});
}

/** The scratch folder and the environment, set before the framework reads any of it. */
void makeScratch()
{
    char pattern[] = "/tmp/ktr-fuzz-commands-XXXXXX";

    if (mkdtemp (pattern) == nullptr)
        fail ("cannot make a scratch folder");

    scratch = juce::File (pattern);
    rootFolder = scratch.getChildFile ("root");
    homeFolder = scratch.getChildFile ("home");

    setenv ("HOME", homeFolder.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", scratch.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", scratch.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CACHE_HOME", scratch.getChildFile ("cache").getFullPathName().toRawUTF8(), 1);
    setenv ("TMPDIR", scratch.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);
    scratch.getChildFile ("tmp").createDirectory();

    std::atexit ([] { scratch.deleteRecursively(); });
}

/** One engine on a fake device, wired into a router as the host wires it. */
struct Session
{
    Session()
    {
        driverState = ktr::test::FakeAudioDeviceType::install (engine.getDeviceManager());
        engine.setAudioRouting ("Fake In", "Fake Out");
        engine.setRootPath (rootFolder.getFullPathName());
        engine.setExternalLauncher ([] (const juce::String&) { return true; });

        // The inputs monitored, so the input chains the commands build process a real signal.
        engine.setLiveInputEnabled (true);
        for (int input = 0; input < 4; ++input)
            engine.setChannelMute (input, false);

        router.setStudioDispatcher ([this] (const juce::String& name, const ktr::CommandParams& params, bool& handled)
        {
            return ktr::handleStudioCommand (engine, name, params, handled);
        });
    }

    void render (int numSamples)
    {
        auto* device = driverState->current;

        if (device == nullptr)
            return; // a re-route may leave no device open

        std::vector<std::vector<float>> inputs ((size_t) device->numActiveInputs(), std::vector<float> ((size_t) numSamples));

        for (size_t c = 0; c < inputs.size(); ++c)
            for (int n = 0; n < numSamples; ++n)
                inputs[c][(size_t) n] = 0.3f * (float) std::sin (0.01 * (double) (n + 1) * (double) (c + 1));

        std::vector<std::vector<float>> outputs;

        if (! device->render (inputs, outputs, numSamples))
            return;

        for (const auto& channel : outputs)
            for (const auto sample : channel)
                if (! std::isfinite (sample) || std::abs (sample) > 1.0f)
                    fail ("an output sample left -1..1 or was not finite:", juce::String (sample));
    }

    ktr::StudioEngine engine;
    std::shared_ptr<ktr::test::FakeDriverState> driverState;
    ktr::BackgroundWork work;
    ktr::CommandRouter router { work, nullptr, [] { return rootFolder; } };
};

/** Every name the dispatchers' tables hold, in a fixed order so a seed keeps its meaning. */
juce::StringArray tableNames()
{
    auto names = ktr::studioCommandNames();
    names.sort (false);
    return names;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    makeScratch();

    static juce::ScopedJuceInitialiser_GUI juceInit;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    writeFixtures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const auto names = tableNames();
    Bytes in (data, size);
    Session session;
    session.render (128);

    for (int step = 0; step < 48 && ! in.empty(); ++step)
    {
        const auto op = in.u8();

        if (op >= 0xf0)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1); // posted completions
            continue;
        }

        if (op >= 0xe0)
        {
            const int sizes[] = { 1, 7, 32, 64, 127, 128, 256, 480, 512, 1024, 4096 };
            const int blocks = 1 + in.u8() % 8;
            const auto numSamples = sizes[in.u8() % std::size (sizes)];

            for (int b = 0; b < blocks; ++b)
                session.render (numSamples);

            continue;
        }

        const auto pick = in.u16() % (names.size() + 1);
        const bool known = pick < names.size();
        const auto name = known ? names[pick] : "x" + textFromBytes (in.chunk (16)); // no table name starts with "x"
        const auto params = makeArray (in, 0);

        const auto result = session.router.runSynchronousChain (name, params);

        if (ktr::CommandRouter::isUnhandledAnswer (result) == known)
            fail (known ? "a table's own name was answered as unknown:" : "an invented name was answered as known:", name);

        juce::ignoreUnused (juce::JSON::toString (result, true));

        if (! isInsideScratch (session.engine.getRootPath()))
            session.engine.setRootPath (rootFolder.getFullPathName());

        session.render (128);
    }

    return 0;
}
