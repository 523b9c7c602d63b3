/*
 * Tests the text side of the bridge between native code and a web page: which addresses lie under
 * the resource root, which page messages become calls, and the exact script sent back. No web view
 * is created; each test hands over strings or values and compares the result. An incoming message
 * passes through parsePageEvent and then parseInvocation, and the result id found there goes back
 * in makeCompletionPayload. The address and message tables run one test per row.
 */
#include "platform/PageRuntime.h"

#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace
{
using namespace ktr;

/** A case's label for the test name: letters, digits and "./-" as they are, anything else as
    "_" and its hex code, so names stay stable and plain. */
using ktr::test::caseLabel;

struct AddressCase
{
    const char* address;
    bool underRoot;
    // Empty in the rows outside the root; under the root it holds at least "/".
    const char* requestPath;
};

// Without this, GoogleTest prints the struct's raw bytes, and pointers among them can differ from
// run to run.
void PrintTo (const AddressCase& c, std::ostream* os) { *os << caseLabel (c.address); }

class ResourceRootAddresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P (ResourceRootAddresses, AreTheRootsSchemeAndAuthorityExactly)
{
    const auto& c = GetParam();
    EXPECT_EQ (page::isUnderResourceRoot (c.address), c.underRoot) << c.address;
    EXPECT_EQ (page::requestPathOf (c.address), juce::String (c.requestPath)) << c.address;
}

INSTANTIATE_TEST_SUITE_P (Table, ResourceRootAddresses, ::testing::Values (
    AddressCase { "kestrune://app/", true, "/" },
    AddressCase { "kestrune://app", true, "/" },
    AddressCase { "kestrune://app/index.html", true, "/index.html" },
    AddressCase { "kestrune://app/js/a.js?v=1&w=2", true, "/js/a.js?v=1&w=2" },
    AddressCase { "kestrune://app/settings#tab", true, "/settings" },
    AddressCase { "kestrune://app/?q#f", true, "/?q" },
    // lookalikes and everything else
    AddressCase { "kestrune://app.evil.example/", false, "" },
    AddressCase { "kestrune://apps/", false, "" },
    AddressCase { "kestrune://app@evil/", false, "" },
    AddressCase { "kestrune://other/", false, "" },
    AddressCase { "https://app/", false, "" },
    AddressCase { "https://example.org/kestrune://app/", false, "" },
    AddressCase { "about:blank", false, "" },
    AddressCase { "file:///home/ana/index.html", false, "" },
    AddressCase { "", false, "" }));

struct MessageCase
{
    const char* label;
    const char* text;
    bool isInvocation;
    const char* name;
    int numParams;
};

void PrintTo (const MessageCase& c, std::ostream* os) { *os << caseLabel (c.label); }

class PageMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P (PageMessages, OnlyWellFormedInvocationsBecomeCalls)
{
    const auto& c = GetParam();
    const auto event = page::parsePageEvent (c.text);
    // Either step may refuse the text, and both refusals end as an empty optional, so a row
    // doesn't tell which one it was.
    const auto invocation = event.has_value() ? page::parseInvocation (*event) : std::nullopt;

    ASSERT_EQ (invocation.has_value(), c.isInvocation) << c.text;

    if (invocation.has_value())
    {
        EXPECT_EQ (invocation->name, juce::String (c.name));
        EXPECT_EQ (invocation->params.size(), c.numParams);
    }
}

// Missing params, or params that are not an array, still make a call with no arguments, while a
// name that is not a text makes no call at all.
INSTANTIATE_TEST_SUITE_P (Table, PageMessages, ::testing::Values (
    MessageCase { "invocation", R"({"eventId":"__juce__invoke","payload":{"name":"ktr_ping","params":["x"],"resultId":3}})", true, "ktr_ping", 1 },
    MessageCase { "noParams", R"({"eventId":"__juce__invoke","payload":{"name":"ktr_call","resultId":3}})", true, "ktr_call", 0 },
    MessageCase { "paramsNotAnArray", R"({"eventId":"__juce__invoke","payload":{"name":"ktr_call","params":{"0":1},"resultId":3}})", true, "ktr_call", 0 },
    MessageCase { "nameNotAText", R"({"eventId":"__juce__invoke","payload":{"name":7,"params":[],"resultId":3}})", false, "", 0 },
    MessageCase { "payloadNotAnObject", R"({"eventId":"__juce__invoke","payload":"ktr_ping"})", false, "", 0 },
    MessageCase { "noPayload", R"({"eventId":"__juce__invoke"})", false, "", 0 },
    MessageCase { "otherEvent", R"({"eventId":"something_else","payload":{"name":"ktr_ping","params":[]}})", false, "", 0 },
    MessageCase { "noEventId", R"({"payload":{"name":"ktr_ping"}})", false, "", 0 },
    MessageCase { "notAnObject", R"(["__juce__invoke"])", false, "", 0 },
    MessageCase { "truncated", R"({"eventId":"__juce__invoke","payload":{"name":"x")", false, "", 0 },
    MessageCase { "empty", "", false, "", 0 }));

TEST (PageMessages, TheResultIdComesBackAsThePageSentIt)
{
    const auto invocation = page::parseInvocation (*page::parsePageEvent (
        R"({"eventId":"__juce__invoke","payload":{"name":"a","params":[],"resultId":2147483647}})"));
    ASSERT_TRUE (invocation.has_value());

    // The id arrives as resultId and leaves as promiseId. A void result is written as null, so the
    // key is still there.
    const auto payload = page::makeCompletionPayload (invocation->resultId, juce::var());
    EXPECT_EQ (juce::JSON::toString (payload, true), "{\"promiseId\": 2147483647, \"result\": null}");
}

TEST (EventDelivery, PassesTheEventsJsonAsOneQuotedTextToTheDispatchEntry)
{
    // The payload is a text, so it is encoded twice: once as a JSON string and once as a
    // JavaScript literal. The leading check skips the call on a page without the runtime instead
    // of throwing.
    EXPECT_EQ (page::buildEventDelivery ("ktr_daw_status", "{\"tr\":[]}"),
               "window.__JUCE__&&window.__JUCE__.backend.emitByBackend(\"ktr_daw_status\",\"\\\"{\\\\\\\"tr\\\\\\\":[]}\\\"\");");
    EXPECT_EQ (page::buildEventDelivery ("tick", juce::var()),
               "window.__JUCE__&&window.__JUCE__.backend.emitByBackend(\"tick\",\"null\");");
}

TEST (RuntimeScript, ListsTheFunctionsAndRunsOnlyUnderTheRoot)
{
    // The second name contains a quote, which has to be escaped or it would end the literal in the
    // function list.
    const auto script = page::buildRuntimeScript ({ "ktr_log", "a\"b" });

    EXPECT_TRUE (script.contains ("__juce__functions: [\"ktr_log\",\"a\\\"b\"]")) << script;
    EXPECT_TRUE (script.contains ("indexOf(\"kestrune://app/\") !== 0) return;")) << script;
    EXPECT_TRUE (script.contains ("messageHandlers[\"ktrBackend\"]") || script.contains ("handlers[\"ktrBackend\"]")) << script;
}
} // namespace
