#pragma once

#include "studio/export/LivePadsExport.h"
#include "studio/export/Mp3BlockEncoder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>
#include <vector>

namespace ktr
{
/** A sink that writes a temporary file beside its target and, on commit(), completes it and
    renames it over the target. A sink destroyed without a successful commit removes its
    temporary file and leaves the target untouched. */
class FileExportSink : public LivePadsExportSink
{
public:
    explicit FileExportSink (const juce::File& target);

    /** Completes the file and renames it over the target; false (target untouched) on any failure. */
    bool commit();

    const juce::File& getTarget() const noexcept { return target; }

protected:
    /** A stream on the temporary file, or null when the folder or the file cannot be made. */
    std::unique_ptr<juce::FileOutputStream> openStream();

    /** Writes what the format still holds; false when anything failed. */
    virtual bool finish() = 0;

private:
    juce::File target;
    std::optional<juce::TemporaryFile> partial;
};

/** 16-bit stereo WAV, no metadata. A block is converted in the sink's own buffer (JUCE's
    float door allocates two vectors per call), so writing allocates nothing once the first
    block of the export's size has been written. */
class WavExportSink final : public FileExportSink
{
public:
    using FileExportSink::FileExportSink;
    bool open (double sampleRate, juce::int64 plannedSamples) override;
    bool write (const float* const* channels, int numSamples) override;

private:
    bool finish() override;

    juce::FileOutputStream* stream = nullptr; // owned by the writer
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::vector<int> left, right;
};

/** MP3 through the program's block encoder: stereo (not joint), the given bit rate, quality 2. */
class Mp3ExportSink final : public FileExportSink
{
public:
    Mp3ExportSink (const juce::File& file, int kbps) : FileExportSink (file), bitRate (kbps) {}
    bool open (double sampleRate, juce::int64 plannedSamples) override;
    bool write (const float* const* channels, int numSamples) override;

private:
    bool finish() override;

    int bitRate;
    std::unique_ptr<juce::FileOutputStream> stream;
    Mp3BlockEncoder encoder;
};
} // namespace ktr
