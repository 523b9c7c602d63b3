/*
 * Maps a file extension to a MIME type by a linear search through a constant table, with a generic
 * binary type as the fallback.
 */
#include "app/web/MimeTypes.h"

namespace ktr
{
namespace
{
// Extensions here must be lower case and include the dot, because only the argument is lower-cased
// before the comparison.
struct MimeRow
{
    const char* extension;
    const char* mimeType;
};

// Looked up in order; the first match wins.
constexpr MimeRow mimeTable[] = {
    { ".html",  "text/html; charset=utf-8" },
    { ".htm",   "text/html; charset=utf-8" },
    { ".js",    "text/javascript; charset=utf-8" },
    { ".mjs",   "text/javascript; charset=utf-8" },
    { ".css",   "text/css; charset=utf-8" },
    { ".json",  "application/json; charset=utf-8" },
    { ".map",   "application/json; charset=utf-8" },
    { ".svg",   "image/svg+xml" },
    { ".png",   "image/png" },
    { ".jpg",   "image/jpeg" },
    { ".jpeg",  "image/jpeg" },
    { ".gif",   "image/gif" },
    { ".webp",  "image/webp" },
    { ".ico",   "image/x-icon" },
    { ".woff",  "font/woff" },
    { ".woff2", "font/woff2" },
    { ".ttf",   "font/ttf" },
    { ".otf",   "font/otf" },
    { ".wav",   "audio/wav" },
    { ".mp3",   "audio/mpeg" },
    { ".ogg",   "audio/ogg" },
    { ".txt",   "text/plain; charset=utf-8" },
};
} // namespace

juce::String mimeTypeForExtension (const juce::String& extension)
{
    const auto lower = extension.toLowerCase();

    // Whole strings are compared, so ".woff2" does not stop at the ".woff" row, and ".PNG" matches
    // ".png" once lowered.
    for (const auto& row : mimeTable)
        if (lower == row.extension)
            return row.mimeType;

    // An empty extension matches no row and ends here too.
    return "application/octet-stream";
}
} // namespace ktr
