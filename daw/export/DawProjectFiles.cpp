#include "daw/export/DawOfflineRender.h"

#include "daw/DawEngine.h"
#include "studio/export/Mp3BlockEncoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>

// The two sinks of the offline render: a WAV file and an MP3 encoder, each writing a temporary
// file beside the target that replaces the target only once it is complete and checked.

namespace ktr
{
namespace
{
constexpr int streamBufferBytes = 16384;

juce::String u (const char* utf8) { return juce::String::fromUTF8 (utf8); }

/** The target's temporary sibling: hidden, unique, deleted by its destructor unless it was
    renamed over the target. */
struct PendingFile
{
    explicit PendingFile (const juce::File& t) : target (t), temporary (t, juce::TemporaryFile::useHiddenFile) {}

    /** The temporary file replaces the target in one rename (the old file stays whole until
        the new one takes its name); false (and a message) when it could not. */
    bool commit (DawEngine& engine)
    {
        if (std::rename (temporary.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            return true;

        engine.setLastLoadLog (u ("EXPORT ERRO: não foi possível gravar ") + target.getFileName());
        return false;
    }

    juce::File target;
    juce::TemporaryFile temporary;
};

/** The local target of a page path, or a message and an invalid file. */
juce::File exportTarget (DawEngine& engine, const juce::String& pathOrAddress)
{
    const auto target = pathOrAddress.trim().isEmpty() ? juce::File() : DawEngine::urlToPath (pathOrAddress);

    if (target == juce::File() || target.isDirectory())
        engine.setLastLoadLog (u ("EXPORT ERRO: destino inválido: ") + pathOrAddress);

    return target.isDirectory() ? juce::File() : target;
}

/** The WAV just written reads back as stereo with exactly the rendered length. */
bool readsBackWhole (const juce::File& file, juce::int64 totalSamples)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    return reader != nullptr && reader->numChannels == 2 && reader->lengthInSamples == totalSamples;
}
} // namespace

juce::String DawOfflineRender::exportProjectToWav (const juce::String& pathOrAddress)
{
    const Running guard (running);
    const auto target = exportTarget (engine, pathOrAddress);

    if (target == juce::File())
        return {};

    PendingFile pending (target);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* stream = nullptr;
    juce::int64 expected = 0;

    Sink sink;
    sink.open = [&] (double rate, juce::int64 totalSamples)
    {
        auto out = std::make_unique<juce::FileOutputStream> (pending.temporary.getFile(), streamBufferBytes);

        if (out->failedToOpen())
        {
            engine.setLastLoadLog (u ("EXPORT ERRO: não abriu WAV: ") + target.getFileName());
            return false;
        }

        writer.reset (juce::WavAudioFormat().createWriterFor (out.get(), rate, 2, 16, {}, 0));

        if (writer == nullptr)
        {
            fail ("EXPORT ERRO: WavAudioFormat recusou.");
            return false;
        }

        stream = out.release(); // the writer owns it now
        expected = totalSamples;
        return true;
    };
    sink.write = [&] (const juce::AudioBuffer<float>& block, int numSamples)
    {
        if (writer->writeFromFloatArrays (block.getArrayOfReadPointers(), 2, numSamples))
            return true;

        engine.setLastLoadLog (u ("EXPORT ERRO: falha ao gravar ") + target.getFileName());
        return false;
    };

    bool ok = renderProject (sink);

    if (writer != nullptr)
    {
        // The header is written and the buffer flushed here, so their errors are seen.
        ok = ok && writer->flush() && stream->getStatus().wasOk();
        writer = nullptr;
    }

    if (ok && ! readsBackWhole (pending.temporary.getFile(), expected))
    {
        engine.setLastLoadLog (u ("EXPORT ERRO: falha ao gravar ") + target.getFileName());
        ok = false;
    }

    return ok && pending.commit (engine) ? target.getFullPathName() : juce::String();
}

juce::String DawOfflineRender::exportProjectToMp3 (const juce::String& pathOrAddress, int kbps)
{
    const Running guard (running);
    const auto target = exportTarget (engine, pathOrAddress);

    if (target == juce::File())
        return {};

    PendingFile pending (target);
    std::unique_ptr<juce::FileOutputStream> stream;
    Mp3BlockEncoder encoder; // destroyed in every case, closing its LAME handle

    Sink sink;
    sink.open = [&] (double rate, juce::int64)
    {
        stream = std::make_unique<juce::FileOutputStream> (pending.temporary.getFile(), streamBufferBytes);

        if (stream->failedToOpen())
        {
            fail ("EXPORT ERRO: não abriu MP3.");
            return false;
        }

        if (! encoder.open (2, rate, kbps))
        {
            fail ("EXPORT ERRO: LAME init.");
            return false;
        }

        return true;
    };
    sink.write = [&] (const juce::AudioBuffer<float>& block, int numSamples)
    {
        if (encoder.encode (block.getReadPointer (0), block.getReadPointer (1), numSamples, *stream))
            return true;

        engine.setLastLoadLog (u ("EXPORT ERRO: falha ao gravar ") + target.getFileName());
        return false;
    };

    bool ok = renderProject (sink);

    if (ok)
    {
        ok = encoder.flush (*stream);
        stream->flush();
        ok = ok && stream->getStatus().wasOk();

        if (! ok)
            engine.setLastLoadLog (u ("EXPORT ERRO: falha ao gravar ") + target.getFileName());
    }

    stream = nullptr;

    if (! (ok && pending.commit (engine)))
        return {};

    engine.setLastLoadLog (u ("✅ Export MP3 nativo: ") + target.getFileName());
    return target.getFullPathName();
}
} // namespace ktr
