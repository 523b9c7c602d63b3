/*
 * Shows the native open and save dialogs and passes their results to the router's callbacks. Both
 * requests return at once, and the answer comes later from the chooser's callback or from the
 * slot's cancel callback. The two lambdas hold copies of one completion, so whichever runs first
 * gives the answer.
 */
#include "app/desktop/NativeFileDialogs.h"

namespace ktr
{
juce::File NativeFileDialogs::musicFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    // An empty File makes the chooser start in a default folder of its own.
    return folder.isDirectory() ? folder : juce::File();
}

void NativeFileDialogs::pickAudioFiles (OnceCompletion done)
{
    // The slot owns the chooser because launchAsync returns while the dialog is still open, and
    // the chooser must outlive it.
    auto* chooser = openChooser.replace (
        std::make_unique<juce::FileChooser> (juce::String::fromUTF8 ("Importar samples de audio"), musicFolder(),
                                             "*.wav;*.mp3;*.aiff;*.aif;*.ogg;*.flac;*.m4a", true),
        [done] { done (juce::var (juce::Array<juce::var>())); });

    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::canSelectMultipleItems,
                          [done] (const juce::FileChooser& fc)
                          {
                              // A dismissed dialog has no results, so it answers with an empty
                              // array, just as a replaced one does.
                              juce::Array<juce::var> paths;

                              for (auto& file : fc.getResults())
                                  paths.add (file.getFullPathName());

                              done (juce::var (paths));
                          });
}

void NativeFileDialogs::chooseSaveTarget (const juce::String& suggestedName, std::function<void (juce::File)> chosen)
{
    // Answered once: by the dialog closing, or as cancelled when it is replaced first.
    OnceCompletion once ([chosen = std::move (chosen)] (juce::var target)
    {
        // The completion carries a juce::var, so the target travels as a path string and void
        // stands for cancelled.
        chosen (target.isVoid() ? juce::File() : juce::File (target.toString()));
    });

    auto start = musicFolder();
    // The suggested name needs a folder to sit in. Without a music folder the dialog opens with no
    // name filled in.
    auto startFile = start == juce::File() ? juce::File() : start.getChildFile (suggestedName);

    auto* chooser = saveChooser.replace (
        std::make_unique<juce::FileChooser> (juce::String::fromUTF8 ("Salvar exportacao"), startFile,
                                             "*.wav;*.mp3;*.mid;*.json", true),
        [once] { once (juce::var()); });

    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [once] (const juce::FileChooser& fc)
                          {
                              const auto result = fc.getResult();
                              once (result == juce::File() ? juce::var() : juce::var (result.getFullPathName()));
                          });
}
} // namespace ktr
