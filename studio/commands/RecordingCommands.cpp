/*
 * Starts and stops the recording of the master output and encodes a WAV to MP3 for the page. The
 * recorder belongs to the engine, and these handlers translate its results into status texts and
 * answers. A finished take is answered as a page address, while the encoder works on native paths.
 */
#include "studio/FileAddress.h"
#include "studio/StudioEngine.h"
#include "studio/commands/StudioCommandTable.h"
#include "studio/export/WavToMp3.h"

namespace ktr
{
namespace
{
// Answers void whatever happens; the page learns the outcome from the status text only.
juce::var startRecording (StudioEngine& engine, const CommandParams&)
{
    auto& recorder = engine.getMasterRecorder();
    // The file name is a constant, so takes made under the same root path share one target.
    const auto file = MasterRecorder::recordingFolder (engine.getRootPath()).getChildFile (MasterRecorder::fileName);
    // Without a running device the rate may be zero, and 44100 is used instead.
    const auto rate = engine.getSampleRate() > 0.0 ? engine.getSampleRate() : 44100.0;

    switch (recorder.start (file, rate))
    {
        case MasterRecorder::StartResult::started:
            engine.setStatus (juce::String::fromUTF8 ("🔴 GRAVAÇÃO INICIADA: A captar Master Out (FIFO Lock-Free)..."));
            break;
        case MasterRecorder::StartResult::refusedDuringExport:
            engine.setStatus (juce::String::fromUTF8 ("⚠️ GRAVAÇÃO RECUSADA: export em curso."));
            break;
        case MasterRecorder::StartResult::cannotOpen:
            engine.setStatus (juce::String::fromUTF8 ("❌ ERRO: Falha ao aceder à memória para gravação."));
            break;
    }

    return {};
}

juce::var stopRecording (StudioEngine& engine, const CommandParams&)
{
    // stop() must come first: its result describes the take that the branches below judge.
    const auto take = engine.getMasterRecorder().stop();

    // An incomplete file answers an empty string, so the page gets no address for it.
    if (take.existed && ! take.writtenOk)
    {
        engine.setStatus (juce::String::fromUTF8 ("❌ ERRO: a gravação não foi escrita por inteiro no disco: ")
                          + take.file.getFullPathName());
        return juce::String();
    }

    // Dropped frames are only a warning: the take is kept and its address is still answered.
    if (take.framesDropped > 0)
        engine.setStatus (juce::String::fromUTF8 ("⚠️ GRAVAÇÃO PARADA. Ficheiro guardado, mas faltam ")
                          + juce::String (take.framesDropped)
                          + juce::String::fromUTF8 (" amostras (o disco não acompanhou)."));
    else
        engine.setStatus (juce::String::fromUTF8 ("⏹️ GRAVAÇÃO PARADA. Ficheiro guardado com sucesso."));

    return take.existed ? fileAddressForPage (take.file) : juce::String();
}

// The bit rate falls back to 192, and the encoder's stage texts become the engine's status.
juce::var encodeToMp3 (StudioEngine& engine, const CommandParams& params)
{
    // Parameters 0 and 1 arrive as native paths: the host decoded the page's addresses.
    return encodeWavToMp3 (stringParam (params, 0), stringParam (params, 1), intParam (params, 2, 192),
                           [&engine] (const juce::String& stage) { engine.setStatus (stage); });
}
} // namespace

StudioCommandRows recordingCommands()
{
    return {
        { "startRecording", startRecording },
        { "stopRecording", stopRecording },
        { "encodeWavToMp3", encodeToMp3 },
    };
}
} // namespace ktr
