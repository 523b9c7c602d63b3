#pragma once

#include "app/DialogSlot.h"
#include "app/FileDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ktr
{
/** The router's dialogs on the platform's native file choosers ("ktr_pick_audio" and
    "ktr_save_file"). Each kind has one slot; a new request destroys the previous dialog, whose
    call is answered as cancelled. */
class NativeFileDialogs final : public FileDialogs
{
public:
    void pickAudioFiles (OnceCompletion done) override;
    void chooseSaveTarget (const juce::String& suggestedName, std::function<void (juce::File)> chosen) override;

    static juce::File musicFolder();

private:
    DialogSlot<juce::FileChooser> openChooser;
    DialogSlot<juce::FileChooser> saveChooser;
};
} // namespace ktr
