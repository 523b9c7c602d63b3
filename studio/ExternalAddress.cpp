/*
 * Turns text from the page into an address the desktop may open, then starts an opener program on
 * it. checkExternalAddress reports a refusal as an empty string, and launchExternalAddress answers
 * false to an empty string, so the result of one can go straight into the other. The launcher does
 * not look at the scheme again, so its argument has to come from the check.
 */
#include "studio/ExternalAddress.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace ktr
{
namespace
{
bool isAddressCharacter (char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;

    // The unreserved and reserved characters of an address, and the percent sign of escapes.
    static constexpr const char* allowed = "-._~:/?#[]@!$&'()*+,;=%";
    // strchr also finds the list's terminating zero, so a zero character is ruled out first.
    return c != 0 && std::strchr (allowed, c) != nullptr;
}

/** Non-ASCII bytes become %XX escapes; false when an ASCII byte cannot stand in an address. */
bool encodeAddress (const juce::String& text, juce::String& encoded)
{
    juce::MemoryOutputStream out;

    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        // Where char is signed, a byte such as 0xC3 would be negative and miss the test below.
        const auto byte = static_cast<unsigned char> (*p);

        if (byte >= 0x80)
        {
            // "é" is the bytes C3 A9 in UTF-8 and becomes "%C3%A9".
            out << '%' << juce::String::toHexString (static_cast<int> (byte)).toUpperCase().paddedLeft ('0', 2);
            continue;
        }

        if (! isAddressCharacter (static_cast<char> (byte)))
            return false;

        out << static_cast<char> (byte);
    }

    encoded = out.toString();
    return true;
}
} // namespace

juce::String checkExternalAddress (const juce::String& pageText)
{
    auto text = pageText.trim();

    // Text with a colon is left as it is: "user@host:80" gets no scheme here and is refused at the
    // end.
    if (text.containsChar ('@') && ! text.containsChar (':'))
        text = "mailto:" + text;

    juce::String address;

    if (! encodeAddress (text, address))
        return {};

    if (address.startsWithIgnoreCase ("http://") || address.startsWithIgnoreCase ("https://"))
        return juce::URL (address).getDomain().isNotEmpty() ? address : juce::String();

    // "mailto:" is 7 characters long, so the bare scheme without a recipient is refused.
    if (address.startsWithIgnoreCase ("mailto:") && address.length() > 7)
        return address;

    return {};
}

bool launchExternalAddress (const juce::String& checkedAddress, const char* openerProgram)
{
    if (checkedAddress.isEmpty() || openerProgram == nullptr)
        return false;

    const std::string opener (openerProgram);
    // argv points into these two strings, so they must live until the spawn call returns.
    const std::string argument (checkedAddress.toStdString());
    char* const argv[] = { const_cast<char*> (opener.c_str()), const_cast<char*> (argument.c_str()), nullptr };

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);

    pid_t child = 0;
    // The result is an error number, 0 on success; errno is not the place to look.
    const auto failed = posix_spawnp (&child, opener.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy (&attributes);

    if (failed != 0)
        return false;

    // An exited child stays a zombie until it is waited for. The thread is detached so the caller
    // need not wait for the opener, and takes the process id by value because it outlives this
    // call.
    std::thread ([child]
    {
        int status = 0;
        while (waitpid (child, &status, 0) < 0 && errno == EINTR) {}
    }).detach();

    return true;
}
} // namespace ktr
