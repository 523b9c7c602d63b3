/*
 * Connects the page to the pads through two tables: one for commands on a single pad or channel,
 * one for the project as a whole. A handler reads its parameters by position, makes one engine
 * call and answers either that call's result or void. The handlers keep no state of their own,
 * which matters because some of them arrive on a job pool while others run elsewhere.
 */
#include "studio/StudioEngine.h"
#include "studio/commands/StudioCommandTable.h"

namespace ktr
{
namespace
{
using Params = const CommandParams&;
using E = StudioEngine&;

// Most pad rows share one layout: channel at 0, pad at 1 and the row's own values from 2 on.
// Changing an index here moves it for all rows that use these helpers.
int channelOf (Params p) { return intParam (p, 0, 0); }
// Rows that act on a whole channel, such as stopPadChannel and stopNoteRecording, leave this entry
// unread.
int padOf (Params p) { return intParam (p, 1, 0); }
} // namespace

// Gathers the rows for pad launch, editing, state, note recording and audio. A new row needs a
// name that no other table uses, since the dispatcher merges them all into one map.
StudioCommandRows padCommands()
{
    // Fallbacks are chosen to leave a pad neutral: 1.0 for volume, gain, stretch, time scale and
    // repeat count, 0 for pan, fades, octave and semitone. So setPadAudioGain with only channel
    // and pad sends 1.0, not silence. copyPadMidi is the exception to the layout: it reads four
    // integers of its own, so the helpers would cover only the first two.
    return {
        { "playPad", [] (E e, Params p) -> juce::var { e.playPad (channelOf (p), padOf (p)); return {}; } }, // the third entry is not used
        { "stopPadChannel", [] (E e, Params p) -> juce::var { e.stopPadChannel (channelOf (p)); return {}; } },
        { "clearPadMidi", [] (E e, Params p) -> juce::var { e.clearPadMidi (channelOf (p), padOf (p)); return {}; } },
        { "copyPadMidi", [] (E e, Params p) -> juce::var { e.copyPadMidi (intParam (p, 0, 0), intParam (p, 1, 0), intParam (p, 2, 0), intParam (p, 3, 0)); return {}; } },
        { "setPadVolume", [] (E e, Params p) -> juce::var { e.setPadVolume (channelOf (p), padOf (p), floatParam (p, 2, 1.0f)); return {}; } },
        { "setPadFades", [] (E e, Params p) -> juce::var { e.setPadFades (channelOf (p), padOf (p), floatParam (p, 2, 0.0f), floatParam (p, 3, 0.0f)); return {}; } },
        { "setPadFadeMode", [] (E e, Params p) -> juce::var { e.setPadFadeMode (channelOf (p), padOf (p), intParam (p, 2, 0)); return {}; } },
        { "setPadOctave", [] (E e, Params p) -> juce::var { e.setPadOctave (channelOf (p), padOf (p), intParam (p, 2, 0)); return {}; } },
        { "setPadSemitone", [] (E e, Params p) -> juce::var { e.setPadSemitone (channelOf (p), padOf (p), intParam (p, 2, 0)); return {}; } },
        { "setPadRepeatCount", [] (E e, Params p) -> juce::var { e.setPadRepeatCount (channelOf (p), padOf (p), doubleParam (p, 2, 1.0)); return {}; } },
        { "getPadIsPlaying", [] (E e, Params p) -> juce::var { return e.getPadIsPlaying (channelOf (p), padOf (p)); } },
        { "getPadIsQueued", [] (E e, Params p) -> juce::var { return e.getPadIsQueued (channelOf (p), padOf (p)); } },
        { "getPadProgress", [] (E e, Params p) -> juce::var { return e.getPadProgress (channelOf (p), padOf (p)); } },
        { "loadPadLoop", [] (E e, Params p) -> juce::var { e.loadPadLoop (channelOf (p), padOf (p), stringParam (p, 2), stringParam (p, 3)); return {}; } },
        { "injectDrumGrid", [] (E e, Params p) -> juce::var { e.injectDrumGrid (channelOf (p), padOf (p), stringParam (p, 2)); return {}; } },
        { "reversePadMidi", [] (E e, Params p) -> juce::var { e.reversePadMidi (channelOf (p), padOf (p)); return {}; } },
        { "scalePadMidiTime", [] (E e, Params p) -> juce::var { e.scalePadMidiTime (channelOf (p), padOf (p), doubleParam (p, 2, 1.0)); return {}; } },
        { "getPadGridJson", [] (E e, Params p) -> juce::var { return e.getPadGridJson (channelOf (p), padOf (p)); } },
        { "getBatchPadStatus", [] (E e, Params) -> juce::var { return e.getBatchPadStatus(); } },

        { "startNoteRecording", [] (E e, Params p) -> juce::var { e.startNoteRecording (channelOf (p), padOf (p)); return {}; } },
        { "stopNoteRecording", [] (E e, Params p) -> juce::var { e.stopNoteRecording (channelOf (p)); return {}; } },
        { "cancelNoteRecording", [] (E e, Params p) -> juce::var { e.cancelNoteRecording (channelOf (p)); return {}; } },

        // Audio pads ("loadPadAudioFile" and "getPadAudioWaveform" arrive on the host's job pool).
        { "loadPadAudioFile", [] (E e, Params p) -> juce::var { e.loadPadAudioFile (channelOf (p), padOf (p), stringParam (p, 2)); return {}; } },
        { "getPadAudioWaveform", [] (E e, Params p) -> juce::var { return e.getPadAudioWaveform (channelOf (p), padOf (p)); } },
        { "getPadAudioFileSeconds", [] (E e, Params p) -> juce::var { return e.getPadAudioFileSeconds (channelOf (p), padOf (p)); } },
        { "setPadAudioMode", [] (E e, Params p) -> juce::var { e.setPadAudioMode (channelOf (p), padOf (p), intParam (p, 2, 0)); return {}; } },
        { "setPadAudioTrim", [] (E e, Params p) -> juce::var { e.setPadAudioTrim (channelOf (p), padOf (p), doubleParam (p, 2, 0.0), doubleParam (p, 3, 0.0)); return {}; } },
        { "setPadAudioStretch", [] (E e, Params p) -> juce::var { e.setPadAudioStretch (channelOf (p), padOf (p), doubleParam (p, 2, 1.0)); return {}; } },
        { "setPadAudioGain", [] (E e, Params p) -> juce::var { e.setPadAudioGain (channelOf (p), padOf (p), floatParam (p, 2, 1.0f)); return {}; } },
        { "setPadAudioPan", [] (E e, Params p) -> juce::var { e.setPadAudioPan (channelOf (p), padOf (p), floatParam (p, 2, 0.0f)); return {}; } },
        { "setPadAudioFades", [] (E e, Params p) -> juce::var { e.setPadAudioFades (channelOf (p), padOf (p), doubleParam (p, 2, 0.0), doubleParam (p, 3, 0.0)); return {}; } },
        { "previewPadAudio", [] (E e, Params p) -> juce::var { e.previewPadAudio (channelOf (p), padOf (p)); return {}; } },
        { "setPadAudioReverse", [] (E e, Params p) -> juce::var { e.setPadAudioReverse (channelOf (p), padOf (p), boolParam (p, 2, false)); return {}; } },
    };
}

// Gathers the rows that address the project instead of one pad, so their own values start at index
// 0 and the channel and pad helpers must not be used here.
StudioCommandRows sceneCommands()
{
    // setGlobalBPM falls back to 120.0, and setLoopPads hands its text on unparsed, so the format
    // of the list is the engine's concern. Starting, choosing a scene and looping are separate
    // rows; the page combines them by sending several commands.
    return {
        { "playAllChannels", [] (E e, Params) -> juce::var { e.playAllChannels(); return {}; } },
        { "stopAllChannels", [] (E e, Params) -> juce::var { e.stopAllChannels(); return {}; } },
        { "setGlobalBPM", [] (E e, Params p) -> juce::var { e.setGlobalBPM (doubleParam (p, 0, 120.0)); return {}; } },
        { "resetTransport", [] (E e, Params) -> juce::var { e.resetTransport(); return {}; } },
        { "setGlobalScenePad", [] (E e, Params p) -> juce::var { e.setGlobalScenePad (intParam (p, 0, 0)); return {}; } },
        { "getGlobalScenePad", [] (E e, Params) -> juce::var { return e.getGlobalScenePad(); } },
        { "setLoopPads", [] (E e, Params p) -> juce::var { e.setLoopPads (stringParam (p, 0)); return {}; } },
        { "clearLoopPads", [] (E e, Params) -> juce::var { e.clearLoopPads(); return {}; } },
        { "setProjectLoopEnabled", [] (E e, Params p) -> juce::var { e.setProjectLoopEnabled (boolParam (p, 0, false)); return {}; } },
    };
}
} // namespace ktr
