#include "app/CloudTransfer.h"

#include "app/FsOperations.h"

#include <curl/curl.h>

namespace ktr
{
namespace
{
constexpr int connectionTimeoutMs = 30000;
constexpr int maxRedirects = 5;

const char* const uploadConnectionFailed = "Falha de conexão com a API do Google Drive (Upload)";
const char* const downloadConnectionFailed = "Falha de conexão com a API do Google Drive (Download)";
const char* const writeFailed = "Falha ao gravar o arquivo de áudio no disco local.";

// Every message text in this file is UTF-8.
TransferOutcome failure (const char* message) { return { false, juce::String::fromUTF8 (message) }; }
TransferOutcome failure (const juce::String& message) { return { false, message }; }

bool hasControlCharacter (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return true;

    return false;
}

/** An HTTP method is a token: a blank or separator in it would rewrite the request line. */
bool isMethodToken (const juce::String& method)
{
    return method.isEmpty()
        || method.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&'*+-.^_`|~");
}

bool isLoopbackHost (const juce::String& host)
{
    if (host == "localhost" || host == "[::1]")
        return true;

    juce::StringArray parts;
    parts.addTokens (host, ".", {});

    if (parts.size() != 4 || parts[0] != "127")
        return false;

    for (const auto& part : parts)
        if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789") || part.getIntValue() > 255)
            return false;

    return true;
}

/** The refusal message for a request that must not be sent, or the empty text. */
juce::String refusalFor (const juce::String& address, const juce::String& token, const juce::String& method)
{
    if (! isAllowedTransferAddress (address))
        return juce::String::fromUTF8 ("Endereço recusado: apenas https, ou http para este computador.");

    if (hasControlCharacter (token) || hasControlCharacter (method) || ! isMethodToken (method))
        return juce::String::fromUTF8 ("Token ou método inválido: caracteres de controle não são aceitos.");

    return {};
}

juce::String statusMessage (long status, const char* direction)
{
    return "Erro HTTP " + juce::String ((int) status) + " da API do Google Drive (" + direction + ")";
}

bool isSuccess (long status) { return status >= 200 && status < 300; }

/** One request on libcurl's easy interface with the options both transfers share: the address as
    given, at most 5 redirects (to http and https only), the 30000 ms connection time-out, a stall
    limit (under 100 bytes/s for 30 s), no signals, and the extra header lines. The token lives
    only in the header list, which is freed with the request; libcurl's verbose output stays off.
    (JUCE's URL streams run on the same libcurl, but can only send a body they copy into memory
    several times over, and cannot stream one from a file.) */
class CurlRequest
{
public:
    CurlRequest (const juce::String& address, const juce::StringArray& headerLines)
    {
        static const bool initialised = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;

        if (! initialised || (easy = curl_easy_init()) == nullptr)
            return;

        for (const auto& line : headerLines)
            headers = curl_slist_append (headers, line.toRawUTF8());

        const auto userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;
        const auto timeoutSeconds = (long) (connectionTimeoutMs / 1000);

        ready = curl_easy_setopt (easy, CURLOPT_URL, address.toRawUTF8()) == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_MAXREDIRS, (long) maxRedirects) == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) connectionTimeoutMs) == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 100L) == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, timeoutSeconds) == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
             && headers != nullptr
             && curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
    }

    ~CurlRequest()
    {
        if (easy != nullptr)
            curl_easy_cleanup (easy);

        curl_slist_free_all (headers);
    }

    template <typename Value>
    void set (CURLoption option, Value value)
    {
        ready = ready && curl_easy_setopt (easy, option, value) == CURLE_OK;
    }

    /** Runs the request; false when it could not be set up. */
    bool perform()
    {
        if (! ready)
            return false;

        result = curl_easy_perform (easy);
        curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);
        return true;
    }

    long responseStatus() const
    {
        long code = 0;
        curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    curl_off_t announcedLength() const
    {
        curl_off_t length = -1;
        curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        return length;
    }

    CURLcode result = CURLE_FAILED_INIT;
    long status = 0;

private:
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    bool ready = false;

    JUCE_DECLARE_NON_COPYABLE (CurlRequest)
};

juce::String bearerHeader (const juce::String& token)
{
    return "Authorization: Bearer " + token;
}

size_t discardBody (char*, size_t size, size_t count, void*) { return size * count; }

struct UploadBody
{
    juce::FileInputStream& in;
    bool readFailed = false;

    static size_t read (char* buffer, size_t size, size_t count, void* user)
    {
        auto& body = *static_cast<UploadBody*> (user);
        const auto got = body.in.read (buffer, (int) juce::jmin (size * count, (size_t) 1 << 30));

        if (got < 0 || (got == 0 && ! body.in.isExhausted()))
        {
            body.readFailed = true;
            return CURL_READFUNC_ABORT;
        }

        return (size_t) got;
    }
};

/** The download's body goes into a new file beside the target, opened at the first byte of a
    2xx answer; any other answer's body is dropped without touching the disk. */
struct DownloadBody
{
    CurlRequest* request;
    juce::File target;
    std::unique_ptr<fsops::ReplacementFile> file;
    curl_off_t received = 0;
    bool diskFailed = false;

    bool open()
    {
        if (file == nullptr)
        {
            if (! fsops::createParentFolder (target))
                return false;

            file = std::make_unique<fsops::ReplacementFile> (target);
        }

        return file->openedOk();
    }

    static size_t write (char* data, size_t size, size_t count, void* user)
    {
        auto& body = *static_cast<DownloadBody*> (user);
        const auto numBytes = size * count;

        if (! isSuccess (body.request->responseStatus()))
            return numBytes;

        if (! body.open() || ! body.file->write (data, numBytes))
        {
            body.diskFailed = true;
            return 0; // stops the transfer
        }

        body.received += (curl_off_t) numBytes;
        return numBytes;
    }
};
} // namespace

bool isAllowedTransferAddress (const juce::String& address)
{
    if (hasControlCharacter (address))
        return false;

    const auto scheme = address.upToFirstOccurrenceOf ("://", false, false).toLowerCase();

    if (scheme.length() == address.length())
        return false;

    auto authority = address.fromFirstOccurrenceOf ("://", false, false);
    authority = authority.substring (0, authority.indexOfAnyOf ("/?#") >= 0 ? authority.indexOfAnyOf ("/?#")
                                                                            : authority.length());

    // A backslash in the authority is read differently by different URL parsers.
    if (authority.containsChar ('\\'))
        return false;

    const auto hostAndPort = authority.fromLastOccurrenceOf ("@", false, false).toLowerCase();
    const auto host = hostAndPort.startsWithChar ('[') ? hostAndPort.upToFirstOccurrenceOf ("]", true, false)
                                                       : hostAndPort.upToFirstOccurrenceOf (":", false, false);
    const auto afterHost = hostAndPort.substring (host.length());

    if (afterHost.isNotEmpty() && ! afterHost.startsWithChar (':'))
        return false;

    if (scheme == "https")
        return host.isNotEmpty();

    return scheme == "http" && isLoopbackHost (host);
}

TransferOutcome uploadFile (const juce::String& address, const juce::File& source,
                            const juce::String& token, const juce::String& method)
{
    if (! source.existsAsFile())
        return failure ("Arquivo de origem não existe.");

    if (const auto refusal = refusalFor (address, token, method); refusal.isNotEmpty())
        return failure (refusal);

    juce::FileInputStream in (source);

    if (in.failedToOpen())
        return failure ("Falha ao ler o arquivo de origem.");

    // The body is streamed from the file as it is sent: memory stays flat for any file size.
    UploadBody body { in };
    CurlRequest request (address, { bearerHeader (token), "Content-Type: application/octet-stream" });
    request.set (CURLOPT_POST, 1L);
    request.set (CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) in.getTotalLength());
    request.set (CURLOPT_READFUNCTION, &UploadBody::read);
    request.set (CURLOPT_READDATA, &body);
    request.set (CURLOPT_WRITEFUNCTION, &discardBody);

    if (method.isNotEmpty() && method != "POST")
        request.set (CURLOPT_CUSTOMREQUEST, method.toRawUTF8());

    if (! request.perform())
        return failure (uploadConnectionFailed);

    if (body.readFailed)
        return failure ("Falha ao ler o arquivo de origem.");

    if (request.status > 0 && ! isSuccess (request.status))
        return failure (statusMessage (request.status, "Upload"));

    if (request.status <= 0 || request.result != CURLE_OK)
        return failure (uploadConnectionFailed);

    return { true, {} };
}

TransferOutcome downloadFile (const juce::String& address, const juce::File& target, const juce::String& token)
{
    if (const auto refusal = refusalFor (address, token, {}); refusal.isNotEmpty())
        return failure (refusal);

    CurlRequest request (address, { bearerHeader (token) });
    DownloadBody body { &request, target, {} };
    request.set (CURLOPT_WRITEFUNCTION, &DownloadBody::write);
    request.set (CURLOPT_WRITEDATA, &body);

    if (! request.perform())
        return failure (downloadConnectionFailed);

    if (body.diskFailed)
        return failure (writeFailed);

    if (request.status <= 0)
        return failure (downloadConnectionFailed);

    if (! isSuccess (request.status))
        return failure (statusMessage (request.status, "Download"));

    const auto announced = request.announcedLength();

    if (request.result != CURLE_OK || (announced >= 0 && body.received != announced))
        return failure ("Download incompleto: a conexão terminou antes do fim do arquivo.");

    // An empty body never reached the write callback: the empty file is made here.
    if (! body.open() || ! body.file->commit())
        return failure (writeFailed);

    return { true, {} };
}
} // namespace ktr
