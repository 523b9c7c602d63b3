/*
 * Maps the recording commands to the engine's recorder. Starting a track take answers void and
 * stopping it returns the recorder's answer, while the master recording returns one for both; a
 * missing slot or second number reads as 0.
 */
#include "daw/DawEngine.h"
#include "daw/commands/DawCommandTable.h"

namespace ktr
{
DawCommandRows dawRecordingCommands()
{
    using P = const CommandParams&;
    using E = DawEngine&;
    return {
        { "dawStartAudioRecording", [] (E e, P p) -> juce::var { e.getRecorder().startAudioRecording (intParam (p, 0, 0), intParam (p, 1, 0)); return {}; } },
        { "dawStopAudioRecording", [] (E e, P p) -> juce::var { return e.getRecorder().stopAudioRecording (intParam (p, 0, 0)); } },
        { "dawStartMasterRec", [] (E e, P p) -> juce::var { return e.getRecorder().startMasterRec (stringParam (p, 0)); } },
        { "dawStopMasterRec", [] (E e, P) -> juce::var { return e.getRecorder().stopMasterRec(); } },
        { "dawIsMasterRecording", [] (E e, P) -> juce::var { return e.getRecorder().isMasterRecording(); } },
    };
}
} // namespace ktr
