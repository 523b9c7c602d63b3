#include "app/CloudTransfer.h"

#include "app/FsOperations.h"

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

juce::String statusMessage (int status, const char* direction)
{
    return "Erro HTTP " + juce::String (status) + " da API do Google Drive (" + direction + ")";
}

juce::String bearerHeader (const juce::String& token)
{
    return "Authorization: Bearer " + token + "\r\n";
}

void applyOptions (juce::WebInputStream& stream, const juce::String& headers)
{
    stream.withExtraHeaders (headers)
          .withConnectionTimeout (connectionTimeoutMs)
          .withNumRedirectsToFollow (maxRedirects);
}

bool isSuccess (int status) { return status >= 200 && status < 300; }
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

    // The body is held once by the stream's own copy of the address (and once more while it is
    // sent); the file's bytes are dropped as soon as the address holds them.
    auto url = std::make_unique<juce::URL>();

    {
        juce::MemoryBlock body;

        if (! source.loadFileAsData (body))
            return failure ("Falha ao ler o arquivo de origem.");

        *url = juce::URL (address).withPOSTData (body);
    }

    juce::WebInputStream stream (*url, false);
    url.reset();
    applyOptions (stream, bearerHeader (token) + "Content-Type: application/octet-stream\r\n");

    if (method.isNotEmpty())
        stream.withCustomRequestCommand (method);

    const auto connected = stream.connect (nullptr);
    const auto status = stream.getStatusCode();

    if (! connected || status <= 0)
        return failure (uploadConnectionFailed);

    if (! isSuccess (status))
        return failure (statusMessage (status, "Upload"));

    return { true, {} };
}

TransferOutcome downloadFile (const juce::String& address, const juce::File& target, const juce::String& token)
{
    if (const auto refusal = refusalFor (address, token, {}); refusal.isNotEmpty())
        return failure (refusal);

    juce::WebInputStream stream { juce::URL (address), false };
    applyOptions (stream, bearerHeader (token));

    const auto connected = stream.connect (nullptr);
    const auto status = stream.getStatusCode();

    if (! connected || status <= 0)
        return failure (downloadConnectionFailed);

    if (! isSuccess (status))
        return failure (statusMessage (status, "Download"));

    if (! fsops::createParentFolder (target))
        return failure (writeFailed);

    const auto announced = stream.getTotalLength();
    bool bodyWhole = false, diskFailed = false;

    const auto stored = fsops::writeBeside (target, [&stream, &bodyWhole, &diskFailed, announced] (juce::OutputStream& out)
    {
        constexpr int chunkBytes = 1 << 18;
        juce::HeapBlock<char> chunk (chunkBytes);
        juce::int64 received = 0;

        while (! stream.isExhausted())
        {
            const auto got = stream.read (chunk.get(), chunkBytes);

            if (got <= 0)
                break;

            if (! out.write (chunk.get(), (size_t) got))
            {
                diskFailed = true;
                return false;
            }

            received += got;
        }

        bodyWhole = ! stream.isError() && (announced < 0 || received == announced);
        return bodyWhole;
    });

    if (stored)
        return { true, {} };

    if (diskFailed || bodyWhole) // the body was good: the disk failed it, in a write or the flush
        return failure (writeFailed);

    return failure ("Download incompleto: a conexão terminou antes do fim do arquivo.");
}
} // namespace ktr
