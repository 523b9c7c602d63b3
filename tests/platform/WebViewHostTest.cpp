// The WebKitGTK web view for real, on the virtual display the suite runs on: pages served by a
// test resource provider call native functions through the injected runtime and report what
// they received through the native function "report".

#include "platform/WebViewHost.h"

#include "tests/support/JucePrinters.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include <csignal>

namespace
{
// The limit for one wait, not a fixed delay: waits end as soon as their condition holds.
constexpr int pageTimeoutMs = 20000;

/** The page side of the tests: call() makes a native call and resolves with its answer;
    report() hands a value to the test; every answer's id lands in window.answerIds. */
const char* const pageHelpers = R"js(
const backend = window.__JUCE__.backend;
const pending = new Map();
let nextId = 1;
window.answerIds = [];
backend.addEventListener('__juce__complete', (m) => {
  if (typeof m.promiseId === 'number') window.answerIds.push(m.promiseId);
  const resolve = pending.get(m.promiseId);
  if (resolve) { pending.delete(m.promiseId); resolve(m.result); }
});
function call(name, ...params) {
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    backend.emitEvent('__juce__invoke', { name, params, resultId: id });
  });
}
function report(value) {
  backend.emitEvent('__juce__invoke', { name: 'report', params: [value], resultId: 'report' });
}
)js";

// The page declares no charset, so "ção" reads correctly only through the Content-Type header. The
// helpers and the test's script share one script element, so a test can't declare backend, pending
// or nextId again.
juce::String pageWith (const juce::String& script)
{
    return juce::String::fromUTF8 ("<!doctype html><html><head></head><body>ção<script>")
         + juce::String (pageHelpers) + script + "</script></body></html>";
}

/** Collects the log lines written while it is installed. */
struct LogCapture : public juce::Logger
{
    // The destructor installs no logger rather than the previous one, so captures must not be
    // nested.
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    bool contains (const juce::String& text) const
    {
        for (const auto& line : lines)
            if (line.contains (text))
                return true;
        return false;
    }
    juce::StringArray lines;
};

// Each test gets a new fixture with empty lists. A test stores a page with load(), the provider
// serves it, and the page answers through "report" or leaves a call open through "hold"; the test
// waits on those lists while messages are pumped.
struct WebViewFixture : public ::testing::Test
{
    // The name is drawn on the first call and kept, so a second view in the same test and the
    // final clean-up use the same folder. It is static because the clean-up has no fixture.
    static juce::File dataFolder()
    {
        // One per test process: processes running side by side never share a web view's storage.
        static const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("ktr-webview-" + juce::Uuid().toString());
        return folder;
    }

    std::map<juce::String, juce::String> pages; ///< path -> page text
    // Paths as the view asked for them, query included, in order; requests that found no page are
    // listed too.
    juce::StringArray requests;
    juce::Array<juce::var> reports;
    // Unanswered "hold" calls in order of arrival; tests call them by index, whenever they like.
    std::vector<ktr::WebViewHost::Completion> held;

    juce::Component window;
    std::unique_ptr<ktr::WebViewHost> host;

    void SetUp() override
    {
        makeHost();
        // A fatal failure here skips the test body, but TearDown still runs, with host null.
        ASSERT_NE (host, nullptr) << "no web view on this display";
        window.setBounds (0, 0, 480, 320);
        window.addToDesktop (0);
        window.setVisible (true);
    }

    // Separate from SetUp so that a test can destroy the view and put a second one in the same
    // window. Host stays null if no view could be made.
    void makeHost()
    {
        host = ktr::createWebViewHost ({ dataFolder() });

        if (host == nullptr)
            return;

        host->setResourceProvider ([this] (const juce::String& path) -> std::optional<ktr::WebViewHost::Resource>
        {
            requests.add (path);
            // The lookup ignores the query, so "/data.json?v=2" finds the page stored as
            // "/data.json".
            auto file = path.upToFirstOccurrenceOf ("?", false, false);

            if (file == "/")
                file = "/index.html";

            const auto found = pages.find (file);

            if (found == pages.end())
                return std::nullopt;

            ktr::WebViewHost::Resource resource;
            resource.data.append (found->second.toRawUTF8(), found->second.getNumBytesAsUTF8());
            resource.mimeType = file.endsWith (".json") ? "application/json; charset=utf-8" : "text/html; charset=utf-8";
            return resource;
        });

        // The page's report() sends the text 'report' as its result id, and the helpers collect
        // only numeric ids, so these answers never show up in window.answerIds.
        host->registerNativeFunction ("report", [this] (const juce::Array<juce::var>& args, auto done)
        {
            reports.add (args.isEmpty() ? juce::var() : args.getReference (0));
            done (true);
        });

        host->registerNativeFunction ("hold", [this] (const juce::Array<juce::var>&, auto done)
        {
            held.push_back (std::move (done));
        });

        window.addAndMakeVisible (*host);
        host->setBounds (0, 0, 480, 320);
    }

    void TearDown() override
    {
        // The view goes first, as its callbacks point into this fixture and it is a child of the
        // window. The short pump lets messages still queued run before the next test.
        host = nullptr;
        window.removeFromDesktop();
        ktr::test::pumpFor (20);
    }

    void load (const juce::String& script)
    {
        // The text has to be stored before navigating, since the provider looks it up when the
        // request comes.
        pages["/index.html"] = pageWith (script);
        host->goToResourceRoot();
    }

    // Counts from the start of the test, not from the last wait, so a test waiting for one more
    // report must raise the number.
    bool waitForReports (int count)
    {
        return ktr::test::pumpUntil ([&] { return reports.size() >= count; }, pageTimeoutMs);
    }

    juce::String reportJson (int index) const
    {
        return juce::JSON::toString (reports[index], true);
    }
};

/** Removes the web views' storage when the tests are done. */
struct RemoveDataFolder : public ::testing::Environment
{
    void TearDown() override { WebViewFixture::dataFolder().deleteRecursively(); }
};

// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it, so nothing here does.
[[maybe_unused]] const auto* const removeDataFolder = ::testing::AddGlobalTestEnvironment (new RemoveDataFolder);

TEST_F (WebViewFixture, ThePageListsTheNativeFunctionsAndReadsItsUtf8Text)
{
    load ("report({ functions: window.__JUCE__.initialisationData.__juce__functions,"
          "         charset: document.characterSet, text: document.body.firstChild.textContent });");

    ASSERT_TRUE (waitForReports (1));
    // The list follows the order of registration in makeHost; another function registered there
    // changes this value.
    EXPECT_EQ (reports[0]["functions"], juce::var (juce::Array<juce::var> { "report", "hold" }));
    EXPECT_EQ (reports[0]["charset"], juce::var ("UTF-8"));
    EXPECT_EQ (reports[0]["text"].toString(), juce::String::fromUTF8 ("ção"));
}

TEST_F (WebViewFixture, EveryKindOfAnswerReachesThePageAsItsJsonValue)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("b", 1);
    object->setProperty ("a", juce::Array<juce::var> { true, "x" });

    struct Answer { juce::var value; const char* seenByThePage; };
    const Answer answers[] = {
        { juce::var(), "null" },
        { juce::var::undefined(), "null" }, // never undefined
        { 42, "42" },
        { juce::int64 (1) << 40, "1099511627776" },
        { 0.25, "0.25" },
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { false, "false" },
        { juce::String::fromUTF8 ("ção 🎹 \"q\" \\ \x07 \n"), "\"ção 🎹 \\\"q\\\" \\\\ \\u0007 \\n\"" },
        { juce::Array<juce::var> { 1, juce::var(), "two" }, "[1,null,\"two\"]" },
        { juce::var (object), "{\"b\":1,\"a\":[true,\"x\"]}" },
    };

    // Registered before load(), because a call to a name not yet registered would be answered with
    // null.
    host->registerNativeFunction ("answer", [&answers] (const juce::Array<juce::var>& args, auto done)
    {
        done (answers[(int) args.getReference (0)].value);
    });

    // Each call is awaited before the next, so seen[i] belongs to answers[i]. JSON.stringify turns
    // null into the text "null" but leaves undefined as it is, so an undefined answer would fail
    // the comparison.
    load ("(async () => {"
          "  const seen = [];"
          "  for (let i = 0; i < " + juce::String ((int) std::size (answers)) + "; ++i)"
          "    seen.push(JSON.stringify(await call('answer', i)));"
          "  report(seen);"
          "})();");

    ASSERT_TRUE (waitForReports (1));
    ASSERT_EQ (reports[0].size(), (int) std::size (answers));

    for (int i = 0; i < (int) std::size (answers); ++i)
        EXPECT_EQ (reports[0][i].toString(), juce::String::fromUTF8 (answers[i].seenByThePage)) << "answer " << i;
}

TEST_F (WebViewFixture, ArgumentsArriveAsTheValuesThePageSent)
{
    juce::Array<juce::var> received;
    host->registerNativeFunction ("take", [&received] (const juce::Array<juce::var>& args, auto done)
    {
        received = args;
        done (juce::var());
    });

    // The page reports only after its call was answered, so received is filled by the time the
    // wait ends.
    load (juce::String::fromUTF8 ("call('take', 60, 0.5, 'ção', [1, 2], { k: null }).then(() => report('done'));"));

    ASSERT_TRUE (waitForReports (1));
    ASSERT_EQ (received.size(), 5);
    EXPECT_EQ ((int) received[0], 60);
    EXPECT_EQ ((double) received[1], 0.5);
    EXPECT_EQ (received[2].toString(), juce::String::fromUTF8 ("ção"));
    EXPECT_EQ (received[3], juce::var (juce::Array<juce::var> { 1, 2 }));
    EXPECT_TRUE (received[4]["k"].isVoid());
}

TEST_F (WebViewFixture, AnUnknownNativeFunctionIsAnsweredWithNullInsteadOfHanging)
{
    // An unanswered call would leave the promise pending and the test would run into its timeout.
    // The strict comparison also rules out undefined.
    load ("call('noSuchFunction', 1).then((r) => report({ isNull: r === null }));");

    ASSERT_TRUE (waitForReports (1));
    EXPECT_EQ (reportJson (0), "{\"isNull\": true}");
}

TEST_F (WebViewFixture, CompletionsAnswerOnceInTheOrderTheyAreCalled)
{
    load ("const order = [];"
          "for (let i = 0; i < 3; ++i) call('hold').then((r) => order.push(r));"
          "backend.addEventListener('probe', () => report({ order, ids: window.answerIds }));");

    ASSERT_TRUE (ktr::test::pumpUntil ([&] { return held.size() == 3; }, pageTimeoutMs));

    // The page numbers its calls from 1, so held[2] answers id 3, held[0] id 1 and held[1] id 2,
    // giving the ids 3, 1, 2. The helpers forget a promise once it is resolved, so a repeated
    // answer would show only in ids, not in order.
    held[2] ("c");
    held[0] ("a");
    held[0] ("a again");
    held[2] ("c again");
    held[1] ("b");
    // Sent after the last answer, so ids is read when the repeated ones would have arrived too.
    host->emitEventIfBrowserIsVisible ("probe", {});

    ASSERT_TRUE (waitForReports (1));
    EXPECT_EQ (reports[0]["order"], juce::var (juce::Array<juce::var> { "c", "a", "b" }));
    EXPECT_EQ (reports[0]["ids"], juce::var (juce::Array<juce::var> { 3, 1, 2 }));
}

TEST_F (WebViewFixture, ACompletionCalledOnAnotherThreadIsDeliveredOnTheMessageThread)
{
    std::thread worker;
    host->registerNativeFunction ("slow", [&worker] (const juce::Array<juce::var>&, auto done)
    {
        worker = std::thread ([done = std::move (done)] { done ("from worker"); });
    });

    load ("call('slow').then((r) => report(r));");

    ASSERT_TRUE (waitForReports (1));
    // The report can't come before the worker called done, so this wait is short. A std::thread
    // that is still joinable when destroyed ends the process.
    worker.join();
    EXPECT_EQ (reports[0], juce::var ("from worker"));
}

TEST_F (WebViewFixture, ACompletionOfAPageThatWasReplacedIsDropped)
{
    load ("call('hold');"
          "report('loaded');"
          "backend.addEventListener('probe', () => report({ ids: window.answerIds }));");

    ASSERT_TRUE (waitForReports (1));
    ASSERT_TRUE (ktr::test::pumpUntil ([&] { return held.size() == 1; }, pageTimeoutMs));

    host->goToResourceRoot(); // the page loads anew; its ids start again at 1
    ASSERT_TRUE (waitForReports (2));
    ASSERT_TRUE (ktr::test::pumpUntil ([&] { return held.size() == 2; }, pageTimeoutMs));

    // The second page's open call also has id 1, so an answer matched by id alone would resolve
    // the wrong promise. The empty list shows that nothing arrived.
    held[0] ("stale answer for the first page's call 1");
    host->emitEventIfBrowserIsVisible ("probe", {});
    ASSERT_TRUE (waitForReports (3));
    EXPECT_EQ (reportJson (2), "{\"ids\": []}");

    // The same id from the current page does get through, so the empty list before was not a view
    // that had stopped answering.
    held[1] ("answer for the second page");
    host->emitEventIfBrowserIsVisible ("probe", {});
    ASSERT_TRUE (waitForReports (4));
    EXPECT_EQ (reportJson (3), "{\"ids\": [1]}");
}

TEST_F (WebViewFixture, ACompletionCalledAfterTheViewWasDestroyedDoesNothing)
{
    load ("call('hold'); call('hold');");
    ASSERT_TRUE (ktr::test::pumpUntil ([&] { return held.size() == 2; }, pageTimeoutMs));

    host = nullptr;
    // The old completions move out so that the new page's "hold" starts a fresh list; clear()
    // gives the moved-from vector a known state.
    auto late = std::move (held);
    held.clear();

    // A new view with a page whose first call has the same id as the old page's.
    makeHost();
    load ("call('hold');"
          "backend.addEventListener('probe', () => report({ ids: window.answerIds }));"
          "report('loaded');");
    ASSERT_TRUE (waitForReports (1));

    // One late answer comes from this thread and one from a worker, as the two may take different
    // ways to the page.
    late[0] ("too late");
    std::thread ([done = late[1]] { done ("too late, from a worker"); }).join();
    ktr::test::pumpFor (20); // delivers the worker's posted answer, if it were to go anywhere

    host->emitEventIfBrowserIsVisible ("probe", {});
    ASSERT_TRUE (waitForReports (2));
    EXPECT_EQ (reportJson (1), "{\"ids\": []}");
}

TEST_F (WebViewFixture, EventsReachThePageOnlyWhileTheViewIsShowing)
{
    // The listener is added after the report, yet no tick is missed: JavaScript finishes the
    // running script before it handles an event.
    load ("report('loaded');"
          "backend.addEventListener('tick', (payload) => report(payload));");

    ASSERT_TRUE (waitForReports (1));
    host->emitEventIfBrowserIsVisible ("tick", 1);
    // Waiting here makes sure tick 1 has arrived before the view is hidden, which blanks the page.
    ASSERT_TRUE (waitForReports (2));

    host->setVisible (false); // the page goes blank meanwhile
    host->emitEventIfBrowserIsVisible ("tick", 2);

    host->setVisible (true); // and loads again from the resource root
    ASSERT_TRUE (waitForReports (3));
    host->emitEventIfBrowserIsVisible ("tick", 3);
    ASSERT_TRUE (waitForReports (4));

    // Tick 2 is dropped, not kept for later: after the second "loaded" comes 3. The two requests
    // for "/" are the first load and the one on showing again.
    EXPECT_EQ (juce::var (reports), juce::var (juce::Array<juce::var> { "loaded", 1, "loaded", 3 }));
    EXPECT_EQ (requests.joinIntoString (" "), "/ /");
}

TEST_F (WebViewFixture, AViewNavigatedBeforeItShowsLoadsOnceWhenItShows)
{
    host->setVisible (false);
    load ("report('loaded');");
    // Gives a load that should not happen time to show up in requests; checking at once would
    // prove little.
    ktr::test::pumpFor (100);
    EXPECT_TRUE (requests.isEmpty());

    host->setVisible (true);
    ASSERT_TRUE (waitForReports (1));
    EXPECT_EQ (requests.joinIntoString (" "), "/");
}

/** Kills this process's page processes (WebKit runs each page in a child process). */
int killPageProcesses()
{
    int killed = 0;

    // Linux lists children per thread, under the thread that started them, so every thread of this
    // process is visited.
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        for (const auto& child : juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), " \n", {}))
        {
            const auto pid = child.getIntValue();

            // The kernel cuts process names to 15 characters, so "WebKitWebProcess" reads as
            // "WebKitWebProces". The check for a positive pid matters because kill() with 0 or a
            // negative number signals whole groups of processes.
            if (pid > 0 && juce::File ("/proc/" + child + "/comm").loadFileAsString().startsWith ("WebKitWebProces"))
                killed += ::kill (pid, SIGKILL) == 0 ? 1 : 0;
        }
    }

    return killed;
}

TEST_F (WebViewFixture, APageWhoseProcessCrashedIsLoadedAgain)
{
    LogCapture log;
    load ("report('loaded');");
    ASSERT_TRUE (waitForReports (1));

    // With nothing killed there would be no reload, and the next wait would only time out.
    ASSERT_GT (killPageProcesses(), 0);

    // The test doesn't navigate again, so the second "loaded" can come only from the view
    // reloading the page itself.
    ASSERT_TRUE (waitForReports (2));
    EXPECT_EQ (reports[1], juce::var ("loaded"));
    EXPECT_TRUE (log.contains ("o processo da pagina terminou"));
}

TEST_F (WebViewFixture, ResourceRequestsCarryTheirQueryAndMissingOnesAreNotFound)
{
    pages["/data.json"] = "{\"ok\": true}";
    // 'missing.js' is relative to the page at the root, so it is requested as "/missing.js"; the
    // provider has no such page and the fetch sees 404.
    load ("(async () => {"
          "  const found = await fetch('/data.json?v=2');"
          "  const missing = await fetch('missing.js');"
          "  report({ status: found.status, type: found.headers.get('Content-Type'), body: await found.json(),"
          "           missing: missing.status });"
          "})();");

    ASSERT_TRUE (waitForReports (1));
    EXPECT_EQ (reportJson (0), "{\"status\": 200, \"type\": \"application/json; charset=utf-8\", "
                               "\"body\": {\"ok\": true}, \"missing\": 404}");
    EXPECT_TRUE (requests.contains ("/data.json?v=2"));
    EXPECT_TRUE (requests.contains ("/missing.js"));
}

TEST_F (WebViewFixture, TheViewNeverLeavesTheResourceRoot)
{
    LogCapture log;
    load ("backend.addEventListener('probe', () => report({ href: location.href, opened: window.open('https://example.invalid/w') === null }));"
          "report('loaded');"
          "location.href = 'https://example.invalid/page?token=secret';");

    ASSERT_TRUE (waitForReports (1));
    // The refused address is logged, which tells the test that the navigation was attempted before
    // it probes the page.
    ASSERT_TRUE (ktr::test::pumpUntil ([&] { return log.contains ("https://example.invalid/page"); }, pageTimeoutMs));

    host->emitEventIfBrowserIsVisible ("probe", {});
    ASSERT_TRUE (waitForReports (2));
    // The first page's listener answers with its own address, so that page was neither replaced
    // nor reloaded. A refused window.open returns null.
    EXPECT_EQ (reports[1]["href"], juce::var ("kestrune://app/"));
    EXPECT_EQ (reports[1]["opened"], juce::var (true));
    EXPECT_FALSE (log.contains ("secret")) << "an address's query may carry a token";
}

TEST_F (WebViewFixture, RuntimeListenersCanBeRemovedByTokenOrByFunction)
{
    // The failing listener is registered before the 'kept' one, so "kept 1" shows that delivery
    // goes on after an exception. One listener is removed by its token, the other by event name
    // and function.
    load ("const seen = [];"
          "const byToken = backend.addEventListener('ping', (p) => seen.push('token ' + p));"
          "const fn = (p) => seen.push('fn ' + p);"
          "backend.addEventListener('ping', fn);"
          "backend.addEventListener('ping', () => { throw new Error('a failing listener stops nobody'); });"
          "backend.addEventListener('ping', (p) => seen.push('kept ' + p));"
          "backend.addEventListener('done', () => report(seen));"
          "backend.addEventListener('remove', () => { backend.removeEventListener(byToken); backend.removeEventListener('ping', fn); });"
          "report('ready');");

    ASSERT_TRUE (waitForReports (1));
    // No waits in between: the events have to reach the page in the order they are sent. Ping 1
    // meets all the listeners; after the removal, ping 2 adds only "kept 2".
    host->emitEventIfBrowserIsVisible ("ping", 1);
    host->emitEventIfBrowserIsVisible ("remove", {});
    host->emitEventIfBrowserIsVisible ("ping", 2);
    host->emitEventIfBrowserIsVisible ("done", {});

    ASSERT_TRUE (waitForReports (2));
    EXPECT_EQ (reports[1], juce::var (juce::Array<juce::var> { "token 1", "fn 1", "kept 1", "kept 2" }));
}
} // namespace
