#include "studio/StudioEngine.h"

#include "instruments/SfzLoader.h"
#include "instruments/UserPathResolver.h"

// MIDI-file playback: the load on the loader thread (one load at a time, the loader token
// claimed by one compare-and-exchange and handed back on every path), and the transport
// commands. The file's sequence is built off the engine mutex and swapped in under it.

namespace ktr
{
namespace
{
constexpr int drumChannel = 9;

/** The first program of every channel that plays a note or names a program (-1: unused);
    channels with notes but no program get 0, or the kit (128) on MIDI channel 10. */
std::array<int, StudioEngine::numChannels> channelPrograms (const MidiFileContents& file)
{
    std::array<int, StudioEngine::numChannels> programs;
    programs.fill (-1);
    std::array<bool, StudioEngine::numChannels> used {};

    for (const auto& track : file.tracks)
        for (const auto* event : track)
        {
            const auto& m = event->message;

            if (m.getRawDataSize() < 2 || m.getRawData()[0] >= 0xf0)
                continue;

            const auto c = (std::size_t) (m.getChannel() - 1);

            if (m.isNoteOn())
                used[c] = true;
            else if (m.isProgramChange() && programs[c] < 0)
                programs[c] = m.getProgramChangeNumber();
        }

    for (std::size_t c = 0; c < used.size(); ++c)
        if (used[c] && programs[c] < 0)
            programs[c] = c == drumChannel ? 128 : 0;

    return programs;
}
} // namespace

void StudioEngine::loadMidi (const juce::String& path)
{
    const auto file = resolveUserPath (path);

    if (! file.existsAsFile())
    {
        setStatus (juce::String::fromUTF8 ("❌ Erro: Ficheiro MIDI não encontrado!"));
        return;
    }

    if (! claimLoader())
    {
        setStatus (juce::String::fromUTF8 ("❌ ERRO: Motor ocupado com outro carregamento. Tenta de novo."));
        return;
    }

    setStatus (juce::String::fromUTF8 ("🎼 A analisar partitura MIDI..."));

    // The token was free, so a previous loader thread has finished its work.
    if (loaderThread.joinable())
        loaderThread.join();

    try
    {
        loaderThread = std::thread ([this, fullPath = file.getFullPathName()] { loadMidiWorker (fullPath); });
    }
    catch (...)
    {
        releaseLoader();
        throw;
    }
}

void StudioEngine::loadMidiWorker (const juce::String& fullPath)
{
    prepareMidiPlayback (juce::File (fullPath));
    releaseLoader();
}

void StudioEngine::prepareMidiPlayback (const juce::File& file)
{
    auto read = MidiFileReader::read (file);

    if (read.error == MidiFileError::unreadable)
    {
        setStatus (juce::String::fromUTF8 ("❌ ERRO: Nao foi possivel abrir o ficheiro MIDI: ") + file.getFileName());
        return;
    }

    if (! read.ok())
    {
        setStatus (juce::String::fromUTF8 ("❌ ERRO: Ficheiro MIDI invalido ou corrompido."));
        return; // nothing installed, no flag or instrument changed
    }

    const auto programs = channelPrograms (read.contents);

    for (auto& flag : midiFileChannels)
        flag.store (false);

    const auto root = getRootPath();
    const auto rootFolder = juce::File::isAbsolutePath (root) ? juce::File (root) : juce::File();
    std::vector<std::string> names;

    for (int c = 0; c < numChannels; ++c)
    {
        if (programs[(std::size_t) c] < 0)
            continue;

        midiFileChannels[(std::size_t) c].store (true);

        auto program = c == drumChannel ? 128 : mapToAvailableProgram (programs[(std::size_t) c]);
        if (instrumentFolders.find (program) == instrumentFolders.end())
            program = 0;

        const auto found = instrumentFolders.find (program);
        const auto name = found != instrumentFolders.end() ? found->second : juce::String();
        auto instrument = rootFolder != juce::File() ? rootFolder.getChildFile (name + ".sfz") : juce::File();

        if (! instrument.existsAsFile())
            instrument = resolveUserPath (name + ".sfz");

        names.push_back (("CH " + juce::String (c + 1) + " -> " + name).toStdString());

        if (name.isNotEmpty() && instrument.existsAsFile())
        {
            auto loaded = SfzLoader::load (instrument, rootFolder, formatManager);

            if (! loaded.sounds.isEmpty())
            {
                removeChannelSounds (c);
                addChannelSounds (c, loaded.sounds);
            }
        }
    }

    {
        const std::lock_guard<std::mutex> hold (engineMutex);
        std::swap (loadedMidiInstruments, names);
    }

    // Built here, swapped in under the mutex in O(1), the old sequence freed after.
    auto events = MidiFilePlayback::buildSequence (std::move (read.contents));
    {
        const std::lock_guard<std::mutex> hold (engineMutex);
        events = midiPlayback.install (std::move (events));
    }
    events.reset();

    setStatus (juce::String::fromUTF8 ("🚀 SUCESSO: Banda preparada para tocar!"));
}

void StudioEngine::playMidi()
{
    midiPlayback.setPlaying (true);
}

void StudioEngine::stopMidi()
{
    midiPlayback.setPlaying (false);
    const std::lock_guard<std::mutex> hold (engineMutex);
    midiPlayback.rewind();

    for (auto& synth : channelSynths)
        synth.allNotesOff (0, true);
}

void StudioEngine::pauseMidi()
{
    midiPlayback.setPlaying (false);
    livePads.setPaused (true);
    const std::lock_guard<std::mutex> hold (engineMutex);

    for (auto& synth : channelSynths)
        synth.allNotesOff (0, true);
}

void StudioEngine::resumeMidi()
{
    if (! livePads.getScenes().paused.load())
        return;

    livePads.setPaused (false);
    setStatus (juce::String::fromUTF8 ("▶ Projecto retomado do PAUSE."));
}
} // namespace ktr
