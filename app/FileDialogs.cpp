#include "app/FileDialogs.h"

#include <cstdio>

namespace ktr
{
juce::String copyExportToTarget (const juce::File& source, const juce::File& target)
{
    if (target == juce::File() || ! source.existsAsFile())
        return {};

    if (target == source || target.getLinkedTarget() == source.getLinkedTarget())
        return target.getFullPathName();

    auto folder = target.getParentDirectory();

    if (! folder.isDirectory() || target.isDirectory())
        return {};

    auto temp = folder.getNonexistentChildFile ("." + target.getFileName() + ".ktr-part", {}, false);

    if (! source.copyFileTo (temp))
    {
        temp.deleteFile();
        return {};
    }

    // rename() replaces the target in one step: it is never deleted before the copy is in place.
    if (std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        temp.deleteFile();
        return {};
    }

    return target.getFullPathName();
}
} // namespace ktr
