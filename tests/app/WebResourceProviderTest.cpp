/*
 * Sends request paths through a web resource provider and checks which body and MIME type come
 * back, or that the path is not found. The fixture builds a fresh page bundle under the temporary
 * folder before each test and deletes it afterwards; its request helper makes a new provider per
 * call and counts how often the injection callback runs. A table holds the path rules, and the
 * tests after it cover changes on disk, text encoding, binary data and a web root that does not
 * exist. The last two tests check the text of the page shown when the interface is missing.
 */
#include "app/web/MissingInterfacePage.h"
#include "app/web/WebResourceProvider.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace
{
// The table and indexWithInjection below spell this text out again in their expected bodies, so a
// change here has to be made there too.
const juce::String injection = "<script>INJECTED</script>";

/** A web root laid out as a page bundle, with a file beside it that no request may reach. */
struct WebRootFixture : public ::testing::Test
{
    // The random part of the name keeps test runs at the same time apart. root and exeFolder are
    // built from this member, so it has to stay declared before them.
    juce::File sandbox = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("ktr-webroot-" + juce::Uuid().toString());
    juce::File root = sandbox.getChildFile ("web");
    juce::File exeFolder = sandbox.getChildFile ("bin");
    // Adds up over every request of one test. GoogleTest builds a new fixture object for each
    // test, so it starts at 0 each time.
    int injectionsBuilt = 0;

    void SetUp() override
    {
        exeFolder.createDirectory();
        write ("index.html", "<!doctype html><html><head><title>i</title></head><body>index</body></html>");
        write ("app.js", "console.log('app');");
        write ("logo.PNG", "PNGDATA");
        write ("data.xyz", "raw");
        write ("noext", "no extension");
        write ("caps.html", "<HTML><HEAD><TITLE>c</TITLE></HEAD></HTML>");
        write ("nohead.html", "<p>no head here</p>");
        write ("twoheads.htm", "<head>one</head><head>two</head>");
        write ("docs/readme.txt", "docs");
        write ("assets.v2/style.css", "body{}");
        // Lies beside the web root, so "/../secret.txt" names a file that really exists. A
        // not-found answer then shows that the path was refused, not just that there was no file.
        sandbox.getChildFile ("secret.txt").replaceWithText ("secret");
    }

    void TearDown() override { sandbox.deleteRecursively(); }

    // Makes missing parent folders first, so "docs/readme.txt" needs no set-up of its own, and the
    // first call also makes the web root. The text is stored as UTF-8 without a byte order mark
    // and with plain "\n" line ends, so bodies can be compared exactly.
    void write (const juce::String& relative, const juce::String& text)
    {
        auto file = root.getChildFile (relative);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text, false, false, "\n");
    }

    // The provider lives only for this call, which also keeps the callback's captured this valid.
    // What carries over from one request to the next is the files on disk and injectionsBuilt.
    std::optional<ktr::WebResource> request (const juce::String& path, const juce::String& webRoot)
    {
        const ktr::WebResourceProvider provider (webRoot, exeFolder, [this]
        {
            ++injectionsBuilt;
            return injection;
        });
        return provider (path);
    }

    std::optional<ktr::WebResource> request (const juce::String& path) { return request (path, root.getFullPathName()); }
};

// The size is passed along because the data block is raw bytes and need not end in a zero.
juce::String textOf (const ktr::WebResource& resource)
{
    return juce::String::fromUTF8 (static_cast<const char*> (resource.data.getData()), (int) resource.data.getSize());
}

/** A case's label for the test name: letters, digits and "./-" as they are, anything else as
    "_" and its hex code, so names stay stable and plain. */
using ktr::test::caseLabel;

// When expectedBody is nullptr the test returns before it reads expectedMime, so that field may be
// nullptr as well.
struct ServedCase
{
    const char* path;
    const char* expectedBody;  ///< nullptr: not found
    const char* expectedMime;
};

// GoogleTest finds this overload through the namespace of ServedCase, so it has to stay beside the
// struct. Without it a failing case would be printed as the raw bytes of three pointers.
void PrintTo (const ServedCase& c, std::ostream* os) { *os << caseLabel (c.path); }

constexpr const char* html = "text/html; charset=utf-8";
// The index.html from SetUp with the script placed between the head tag and the title. An edit to
// that page has to be repeated here.
constexpr const char* indexWithInjection = "<!doctype html><html><head><script>INJECTED</script><title>i</title></head><body>index</body></html>";

class ServedPaths : public WebRootFixture, public ::testing::WithParamInterface<ServedCase> {};

TEST_P (ServedPaths, MapToTheRightFileOrToNothing)
{
    const auto& c = GetParam();
    const auto resource = request (c.path);

    if (c.expectedBody == nullptr)
    {
        // The message is built only when the check fails, and in that case resource holds a value,
        // so it can be dereferenced here.
        EXPECT_FALSE (resource.has_value()) << "path " << c.path << " served " << textOf (*resource);
        return;
    }

    // ASSERT rather than EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE (resource.has_value()) << "path " << c.path;
    EXPECT_EQ (textOf (*resource), juce::String::fromUTF8 (c.expectedBody)) << "path " << c.path;
    EXPECT_EQ (resource->mimeType, juce::String (c.expectedMime)) << "path " << c.path;
}

// "/~/secret" and "//etc/passwd" have no dot, so if they counted as plain missing files they would
// get index.html like "/settings". The expected nullptr shows that they are refused for leaving
// the root. "//etc/passwd" loses one slash and is still the absolute path "/etc/passwd".
INSTANTIATE_TEST_SUITE_P (Table, ServedPaths, ::testing::Values (
    // the root and the empty path serve index.html, injected right after its head tag
    ServedCase { "/", indexWithInjection, html },
    ServedCase { "", indexWithInjection, html },
    ServedCase { "/index.html", indexWithInjection, html },
    ServedCase { "/?lang=pt", indexWithInjection, html },
    // a query is dropped, only one leading slash goes
    ServedCase { "/app.js?v=3", "console.log('app');", "text/javascript; charset=utf-8" },
    ServedCase { "app.js", "console.log('app');", "text/javascript; charset=utf-8" },
    ServedCase { "/app.js?x=1?y=2", "console.log('app');", "text/javascript; charset=utf-8" },
    // the MIME type follows the extension in any letter case, unknown ones are octet streams
    ServedCase { "/logo.PNG", "PNGDATA", "image/png" },
    ServedCase { "/data.xyz", "raw", "application/octet-stream" },
    ServedCase { "/noext", "no extension", "application/octet-stream" },
    ServedCase { "/docs/readme.txt", "docs", "text/plain; charset=utf-8" },
    // head tag in capitals, missing, or twice (only the first gets it)
    ServedCase { "/caps.html", "<HTML><HEAD><script>INJECTED</script><TITLE>c</TITLE></HEAD></HTML>", html },
    ServedCase { "/nohead.html", "<script>INJECTED</script><p>no head here</p>", html },
    ServedCase { "/twoheads.htm", "<head><script>INJECTED</script>one</head><head>two</head>", html },
    // single-page fallback: a route without a dot, or a folder without one, gets index.html
    ServedCase { "/settings", indexWithInjection, html },
    ServedCase { "/studio/pads/3", indexWithInjection, html },
    ServedCase { "/docs", indexWithInjection, html },
    ServedCase { "/docs/", indexWithInjection, html },
    // ... but a missing file with a dot, or a folder with a dot, is not found
    ServedCase { "/missing.js", nullptr, nullptr },
    ServedCase { "/assets.v2", nullptr, nullptr },
    ServedCase { "/assets.v2/", nullptr, nullptr },
    ServedCase { "/assets.v2/style.css", "body{}", "text/css; charset=utf-8" },
    // percent escapes are not decoded: this names no file and has no dot, so it is a route
    ServedCase { "/app%2Ejs", indexWithInjection, html },
    ServedCase { "/app%2E.js", nullptr, nullptr },
    // nothing outside the web root, whichever way the path is written
    ServedCase { "/../secret.txt", nullptr, nullptr },
    ServedCase { "/docs/../../secret.txt", nullptr, nullptr },
    ServedCase { "/~/secret", nullptr, nullptr },
    ServedCase { "//etc/passwd", nullptr, nullptr },
    ServedCase { "//etc/hostname", nullptr, nullptr }));

TEST_F (WebRootFixture, AnAbsolutePathToAFileOutsideTheRootIsNotServed)
{
    const auto secret = sandbox.getChildFile ("secret.txt").getFullPathName();
    // The extra slash is the one that gets dropped, so a full absolute path is left. In the next
    // line the path's own first slash goes, which leaves a relative path with a dot that names no
    // file under the root.
    EXPECT_FALSE (request ("/" + secret).has_value());
    EXPECT_FALSE (request (secret).has_value());
}

TEST_F (WebRootFixture, EveryHtmlResponseBuildsTheInjectionAnewAndOtherFilesNone)
{
    // One request for the page itself and one for a route that falls back to it: both answer with
    // HTML, so the count is 2. A script, an image and a path that is not found must leave it
    // there.
    request ("/");
    request ("/settings");
    EXPECT_EQ (injectionsBuilt, 2);

    request ("/app.js");
    request ("/logo.PNG");
    request ("/missing.js");
    EXPECT_EQ (injectionsBuilt, 2);
}

TEST_F (WebRootFixture, AFileChangedOnDiskIsServedInItsNewForm)
{
    // The answer is ignored; the request is made so that a copy kept from it would show up below
    // as the old text.
    request ("/app.js");
    write ("app.js", "changed");
    EXPECT_EQ (textOf (*request ("/app.js")), "changed");
}

TEST_F (WebRootFixture, AnHtmlPageWithAByteOrderMarkIsServedAsUtf8WithoutIt)
{
    // UTF-16 little endian with its mark: "<head>ç"
    const unsigned char utf16[] = { 0xff, 0xfe, '<', 0, 'h', 0, 'e', 0, 'a', 0, 'd', 0, '>', 0, 0xe7, 0 };
    // Written as raw bytes, since the write helper would store UTF-8. The 16 bytes are the mark
    // (2), six tag characters (12) and "ç" (2); in the UTF-8 answer the mark is gone and "ç" takes
    // two bytes.
    root.getChildFile ("wide.html").replaceWithData (utf16, sizeof (utf16));

    const auto resource = request ("/wide.html");
    ASSERT_TRUE (resource.has_value());
    EXPECT_EQ (textOf (*resource), "<head>" + injection + juce::String::fromUTF8 ("ç"));
}

TEST_F (WebRootFixture, BinaryFilesAreServedByteForByte)
{
    juce::MemoryBlock bytes;

    // Takes the first byte of the int, which on a little-endian machine is its lowest, so the
    // block holds 0 to 255 once each. Zero bytes and sequences that are not valid UTF-8 are among
    // them, so a detour through text would change the data.
    for (int i = 0; i < 256; ++i)
        bytes.append (&i, 1);

    root.getChildFile ("tone.wav").replaceWithData (bytes.getData(), bytes.getSize());
    const auto resource = request ("/tone.wav");

    ASSERT_TRUE (resource.has_value());
    EXPECT_EQ (resource->data, bytes);
    EXPECT_EQ (resource->mimeType, "audio/wav");
}

TEST_F (WebRootFixture, WithoutAnExistingWebRootEveryPathGetsTheMissingInterfacePage)
{
    // Among these are a folder that was never made, a plain file in place of a folder, and a
    // relative path. A root has to be an existing folder to count, so existing on disk is not
    // enough.
    const juce::String roots[] = { {}, sandbox.getChildFile ("gone").getFullPathName(),
                                   sandbox.getChildFile ("secret.txt").getFullPathName(), "relative/web" };
    const char* paths[] = { "/", "/app.js", "/logo.PNG", "/missing.js", "/settings" };

    for (const auto& webRoot : roots)
    {
        for (const auto* path : paths)
        {
            const auto resource = request (path, webRoot);
            ASSERT_TRUE (resource.has_value()) << "root " << webRoot << " path " << path;
            EXPECT_EQ (resource->mimeType, html);
            // The page names the executable's folder and not the web root, so the same text is
            // expected for each root and path, even "/missing.js", which is not found under a real
            // root.
            EXPECT_EQ (textOf (*resource), ktr::buildMissingInterfacePage (exeFolder)) << "root " << webRoot;
        }
    }

    // The replacement page is HTML too, yet it is served without the injected script.
    EXPECT_EQ (injectionsBuilt, 0);
}

TEST (MissingInterfacePage, NamesTheExecutablesFolderAndHowToBuildTheBundle)
{
    // The folder need not exist, because juce::File only holds the path. The checks below compare
    // exact markup, so a change to the page's wording or colours has to be made here as well.
    const auto page = ktr::buildMissingInterfacePage (juce::File ("/opt/kestrune/bin"));

    EXPECT_TRUE (page.startsWith ("<!doctype html>"));
    EXPECT_TRUE (page.contains ("<meta charset=\"utf-8\">"));
    EXPECT_TRUE (page.contains ("<h1>Pasta da UI nao encontrada</h1>"));
    EXPECT_TRUE (page.contains ("<div class=\"card\"><p>Caminho procurado:</p>"));
    EXPECT_TRUE (page.contains ("<code>Falta a pasta 'dist' ao lado do executavel em:\n/opt/kestrune/bin</code>"));
    EXPECT_TRUE (page.contains ("Gere o bundle com <code>npx expo export --platform web</code>\n   e reinicie o aplicativo."));
    EXPECT_TRUE (page.contains ("background:#0d0d14;color:#eaeaf2"));
    EXPECT_TRUE (page.contains ("h1{color:#ff7d7d;font-size:19px}"));
}

TEST (MissingInterfacePage, AFolderNameIsShownAsTextNeverAsMarkup)
{
    // The name holds the five characters that matter in HTML. The ampersand has to be escaped
    // before the others: done last, it would turn "&lt;" into "&amp;lt;" and the first check would
    // fail.
    const auto page = ktr::buildMissingInterfacePage (juce::File ("/home/a<b>&\"c'/bin"));

    EXPECT_TRUE (page.contains ("/home/a&lt;b&gt;&amp;&quot;c&#39;/bin"));
    EXPECT_FALSE (page.contains ("a<b>"));
}
} // namespace
