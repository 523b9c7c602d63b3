#include "studio/StudioEngine.h"

#include "instruments/SfzLoader.h"
#include "instruments/UserPathResolver.h"

// Instrument loading into the 16 synth channels. One load runs at a time: the loader-busy flag
// is the token, claimed with one compare-and-exchange (two loads starting at once on two
// threads cannot both pass) and handed back at the end of every load, on every path.

namespace ktr
{
namespace
{
bool isChannel (int channel) { return channel >= 0 && channel < StudioEngine::numChannels; }

/** A file the page named by a full path; a relative text names nothing (it would otherwise
    resolve against whatever the process's working folder happens to be). */
juce::File fullPathFile (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

/** The root folder, or File() when no usable root path is set. */
juce::File rootFolder (const juce::String& rootPath)
{
    return fullPathFile (rootPath);
}

/** path below root (an absolute path stands for itself); File() when neither gives a file name. */
juce::File belowRoot (const juce::File& root, const juce::String& path)
{
    if (path.isEmpty())
        return {};

    if (juce::File::isAbsolutePath (path))
        return juce::File (path);

    return root == juce::File() ? juce::File() : root.getChildFile (path);
}

juce::String zeroSoundsMessage (const juce::String& loaderMessage)
{
    return juce::String::fromUTF8 ("❌ ERRO: O SFZ foi lido, mas 0 amostras carregadas.") + "\n" + loaderMessage;
}
} // namespace

bool StudioEngine::claimLoader() noexcept
{
    bool expected = false;
    return loaderBusy.compare_exchange_strong (expected, true);
}

void StudioEngine::removeChannelSounds (int channel)
{
    if (isChannel (channel))
        soundInstallers[(size_t) channel].clear (installContext (channel));
}

int StudioEngine::addChannelSounds (int channel, const juce::ReferenceCountedArray<KTRSound>& sounds)
{
    if (! isChannel (channel))
        return 0;

    return soundInstallers[(size_t) channel].append (installContext (channel), sounds);
}

SoundSetInstaller::Context StudioEngine::installContext (int channel)
{
    return { channelSynths[(size_t) channel], engineMutex, callbackCount };
}

//==============================================================================
void StudioEngine::loadInstrument (int channel, const juce::String& path)
{
    if (! isChannel (channel))
        return;

    clearMidiFileChannel (channel);

    const auto file = fullPathFile (path);

    if (path.isEmpty() || ! file.existsAsFile())
    {
        setStatus (juce::String::fromUTF8 ("❌ Erro: Ficheiro SFZ não encontrado: ") + path);
        return;
    }

    removeChannelSounds (channel);
    auto result = SfzLoader::load (file, rootFolder (getRootPath()), formatManager);
    addChannelSounds (channel, result.sounds);

    setStatus (juce::String::fromUTF8 ("🎹 Instrumento carregado no Canal ") + juce::String (channel + 1) + "\n"
               + result.message);
}

void StudioEngine::loadInstrumentByProgram (int channel, int program)
{
    const auto root = getRootPath();

    if (root.isEmpty() || ! isChannel (channel))
        return;

    clearMidiFileChannel (channel);

    int chosen = 128;

    if (channel == 9)
        drumChannels[(size_t) channel].store (true);
    else
    {
        chosen = mapToAvailableProgram (program);
        drumChannels[(size_t) channel].store (chosen > 127 || chosen == 47);
    }

    const auto found = instrumentFolders.find (chosen);
    const auto& baseName = found != instrumentFolders.end() ? found->second : instrumentFolders.at (0);

    const auto folder = rootFolder (root);
    loadInstrument (channel, folder == juce::File() ? juce::String() : folder.getChildFile (baseName + ".sfz").getFullPathName());
}

void StudioEngine::loadSFZ (int channel, const juce::String& path)
{
    if (! isChannel (channel))
        return;

    if (! claimLoader())
    {
        setStatus (juce::String::fromUTF8 ("⏳ A aguardar o carregamento anterior..."));
        setMidiLog (juce::String::fromUTF8 ("⚠️ Já existe um instrumento a ser carregado. Aguarde..."));
        return;
    }

    clearMidiFileChannel (channel);
    setStatus (juce::String::fromUTF8 ("⏳ A preparar carregamento: ") + path + "...");

    // The flag was clear, so a previous loader thread has finished its work.
    if (loaderThread.joinable())
        loaderThread.join();

    removeChannelSounds (channel);

    try
    {
        loaderThread = std::thread ([task = SfzLoadTask (this, channel, path)]() mutable { task(); });
    }
    catch (const std::system_error&)
    {
        releaseLoader();
        setStatus (juce::String::fromUTF8 ("❌ ERRO: Não foi possível iniciar o carregamento."));
    }
}

void SfzLoadTask::operator()()
{
    const auto root = rootFolder (engine->getRootPath());
    const auto file = belowRoot (root, path);

    if (file == juce::File() || ! file.existsAsFile())
    {
        engine->setStatus (juce::String::fromUTF8 ("❌ ERRO: Ficheiro não encontrado."));
        engine->releaseLoader();
        return;
    }

    auto result = SfzLoader::load (file, root, engine->getFormatManager());
    const auto added = engine->addChannelSounds (channel, result.sounds);

    // A load that yields nothing says so, rather than leaving the "preparing" text forever.
    engine->setStatus (added > 0 ? juce::String::fromUTF8 ("✅ SUCESSO: Banda preparada!")
                                 : zeroSoundsMessage (result.message));

    result.sounds.clear(); // the task's references go before the token does
    engine->releaseLoader();
}

void StudioEngine::loadSFZSync (int channel, const juce::String& path)
{
    if (! isChannel (channel))
        return;

    // A channel that gets a new instrument is no longer driven by the loaded MIDI file
    // (otherwise its mute and gain would stay ignored).
    clearMidiFileChannel (channel);

    // Waits for the token up to about 10 s. A load still running then keeps it: taking the
    // token by force would run two loads at once, so this request is refused instead.
    for (int sleeps = 0; ! claimLoader(); ++sleeps)
    {
        if (sleeps * loaderPollMs >= loaderWaitLimitMs.load())
        {
            setStatus (juce::String::fromUTF8 ("❌ ERRO: Motor ocupado com outro carregamento. Tenta de novo."));
            return;
        }

        juce::Thread::sleep (loaderPollMs);
    }

    setStatus (juce::String::fromUTF8 ("⏳ [ANDROID SYNC] A carregar: ") + path);
    removeChannelSounds (channel);

    const auto root = rootFolder (getRootPath());
    auto file = belowRoot (root, path);

    if (path.isEmpty() || ! file.existsAsFile())
        file = resolveUserPath (path);

    if (! file.existsAsFile())
    {
        setStatus (juce::String::fromUTF8 ("❌ ERRO: Ficheiro não encontrado: ") + file.getFullPathName());
        releaseLoader();
        return;
    }

    auto result = SfzLoader::load (file, root, formatManager);
    const auto added = addChannelSounds (channel, result.sounds);

    setStatus (added == 0 ? zeroSoundsMessage (result.message)
                          : juce::String::fromUTF8 ("✅ SUCESSO: Banda preparada! ") + juce::String (added)
                                + juce::String::fromUTF8 (" amostras prontas."));

    result.sounds.clear();
    releaseLoader();
}

std::vector<std::string> StudioEngine::getLoadedMidiInstruments()
{
    const std::lock_guard<std::mutex> hold (engineMutex);
    return loadedMidiInstruments;
}

bool StudioEngine::isDrumChannel (int channel) const
{
    return isChannel (channel) && drumChannels[(size_t) channel].load();
}
} // namespace ktr
