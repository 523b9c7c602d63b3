/*
 * Checks ktr::mimeTypeForExtension against literal pairs of extension and MIME type. One
 * parameterised test body does the comparison, and three instantiations feed it: the known
 * extensions, the same lookup with other letter case, and inputs that must fall back to
 * application/octet-stream.
 */
#include "app/web/MimeTypes.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace
{
using ktr::test::caseLabel;

struct MimeCase
{
    const char* extension;
    const char* mimeType;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MimeCase; without it a failing parameter is printed as raw bytes.
void PrintTo (const MimeCase& c, std::ostream* os) { *os << caseLabel (c.extension); }

// TEST_P and the instantiations below refer to this fixture by name, so a rename has to reach all
// of them.
class MimeTypeForExtension : public ::testing::TestWithParam<MimeCase> {};

TEST_P (MimeTypeForExtension, FollowsTheTable)
{
    const auto& c = GetParam();
    EXPECT_EQ (ktr::mimeTypeForExtension (c.extension), juce::String (c.mimeType)) << "extension " << c.extension;
}

// The expected values are written out here, so an extension added to the lookup stays untested
// until it gets a row.
INSTANTIATE_TEST_SUITE_P (EveryRow, MimeTypeForExtension, ::testing::Values (
    MimeCase { ".html", "text/html; charset=utf-8" },
    MimeCase { ".htm", "text/html; charset=utf-8" },
    MimeCase { ".js", "text/javascript; charset=utf-8" },
    MimeCase { ".mjs", "text/javascript; charset=utf-8" },
    MimeCase { ".css", "text/css; charset=utf-8" },
    MimeCase { ".json", "application/json; charset=utf-8" },
    MimeCase { ".map", "application/json; charset=utf-8" },
    MimeCase { ".svg", "image/svg+xml" },
    MimeCase { ".png", "image/png" },
    MimeCase { ".jpg", "image/jpeg" },
    MimeCase { ".jpeg", "image/jpeg" },
    MimeCase { ".gif", "image/gif" },
    MimeCase { ".webp", "image/webp" },
    MimeCase { ".ico", "image/x-icon" },
    MimeCase { ".woff", "font/woff" },
    MimeCase { ".woff2", "font/woff2" },
    MimeCase { ".ttf", "font/ttf" },
    MimeCase { ".otf", "font/otf" },
    MimeCase { ".wav", "audio/wav" },
    MimeCase { ".mp3", "audio/mpeg" },
    MimeCase { ".ogg", "audio/ogg" },
    MimeCase { ".txt", "text/plain; charset=utf-8" }));

// Capitals must not matter: ".Mp3" has to give the same audio/mpeg as ".mp3" above.
INSTANTIATE_TEST_SUITE_P (LetterCase, MimeTypeForExtension, ::testing::Values (
    MimeCase { ".PNG", "image/png" },
    MimeCase { ".Html", "text/html; charset=utf-8" },
    MimeCase { ".WOFF2", "font/woff2" },
    MimeCase { ".Mp3", "audio/mpeg" }));

// The whole string has to match an entry: ".png.gz" is not taken for ".png", and ".j" is not
// completed to ".js".
INSTANTIATE_TEST_SUITE_P (OutsideTheTable, MimeTypeForExtension, ::testing::Values (
    MimeCase { "", "application/octet-stream" },
    MimeCase { ".", "application/octet-stream" },
    MimeCase { ".flac", "application/octet-stream" },
    MimeCase { ".wasm", "application/octet-stream" },
    MimeCase { "png", "application/octet-stream" },       // the dot belongs to the extension
    MimeCase { ".png.gz", "application/octet-stream" },
    MimeCase { ".jsx", "application/octet-stream" },      // no prefix matching
    MimeCase { ".j", "application/octet-stream" }));
} // namespace
