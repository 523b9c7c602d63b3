#pragma once

#include "app/Completion.h"

namespace ktr
{
/** The router's two native dialogs. The desktop application implements them with the
    platform's file choosers; tests substitute their own. Both are asked on the message thread
    and answer there. */
class FileDialogs
{
public:
    virtual ~FileDialogs() = default;

    /** Opens the dialog for audio files; done receives the array of the chosen files' full
        paths, or an empty array when the dialog is cancelled or replaced. */
    virtual void pickAudioFiles (OnceCompletion done) = 0;

    /** Opens the save dialog starting at suggestedName; chosen receives the target file, or
        a default File when the dialog is cancelled or replaced. */
    virtual void chooseSaveTarget (const juce::String& suggestedName,
                                   std::function<void (juce::File)> chosen) = 0;
};

/** Copies a finished export onto the target the user picked. The copy goes to a temporary file
    beside the target, which replaces the target only when the copy succeeded, so a failed copy
    never destroys what was there; a target that is the source itself is answered untouched.
    Returns the target's full path, or the empty text when nothing was written. */
juce::String copyExportToTarget (const juce::File& source, const juce::File& target);
} // namespace ktr
