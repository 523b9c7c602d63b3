#pragma once

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ktr::test
{
/** The local HTTP server of tests/app/transfer_server.js, run with Node on 127.0.0.1 on a free
    port for one test. It serves bodyFile and records every request it gets. */
class TransferServer
{
public:
    explicit TransferServer (const juce::File& folder)
        : recordFile (folder.getChildFile ("requests.jsonl")), bodyFile (folder.getChildFile ("served.bin"))
    {
        const auto script = juce::File (KTR_SOURCE_DIR).getChildFile ("tests/app/transfer_server.js");

        if (! process.start (juce::StringArray { "node", script.getFullPathName(), recordFile.getFullPathName(),
                                                 bodyFile.getFullPathName() },
                             juce::ChildProcess::wantStdOut))
            return;

        juce::String line;
        char c = 0;

        while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
            line += c;

        port = line.fromFirstOccurrenceOf ("PORT ", false, false).getIntValue();
    }

    ~TransferServer() { process.kill(); }

    bool isRunning() const { return port > 0; }

    juce::String address (const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String (port) + path;
    }

    /** Every request recorded so far, oldest first. */
    juce::Array<juce::var> requests() const
    {
        juce::Array<juce::var> all;
        juce::StringArray lines;
        lines.addLines (recordFile.loadFileAsString());

        for (const auto& line : lines)
            if (line.isNotEmpty())
                all.add (juce::JSON::parse (line));

        return all;
    }

    /** The value of a header as received, and its place among the headers (-1 when absent). */
    static std::pair<juce::String, int> header (const juce::var& request, const juce::String& name)
    {
        const auto* raw = request["rawHeaders"].getArray();

        for (int i = 0; raw != nullptr && i + 1 < raw->size(); i += 2)
            if (raw->getReference (i).toString().equalsIgnoreCase (name))
                return { raw->getReference (i + 1).toString(), i / 2 };

        return { {}, -1 };
    }

    /** A port on 127.0.0.1 that nothing listens on (bound, then closed). */
    static int refusedPort()
    {
        const int fd = socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        int found = 0;

        if (bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
            && getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            found = ntohs (address.sin_port);

        close (fd);
        return found;
    }

    const juce::File recordFile;
    const juce::File bodyFile;

private:
    juce::ChildProcess process;
    int port = 0;
};
} // namespace ktr::test
