#include "app/CloudTransfer.h"
#include "app/FsCommands.h"

#include "tests/app/FsTestSupport.h"
#include "tests/app/TransferServer.h"
#include "tests/support/JucePrinters.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace
{
using ktr::test::TransferServer;
using Params = juce::Array<juce::var>;

// ---------------------------------------------------------------------------------------------
// Which addresses may be reached (no connection is made here)

struct AddressCase
{
    const char* address;
    bool allowed;
};

class TransferAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P (TransferAddress, HttpsAnywhereHttpOnlyToThisMachine)
{
    EXPECT_EQ (ktr::isAllowedTransferAddress (GetParam().address), GetParam().allowed) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P (Table, TransferAddress, ::testing::Values (
    AddressCase { "https://www.googleapis.com/upload/drive/v3/files?uploadType=media", true },
    AddressCase { "HTTPS://storage.example/a#frag", true },
    AddressCase { "http://127.0.0.1:8080/a", true },
    AddressCase { "http://127.9.8.7/", true },
    AddressCase { "http://localhost/a?x=1", true },
    AddressCase { "HTTP://LocalHost:9", true },
    AddressCase { "http://[::1]:9/x", true },
    AddressCase { "http://user:secret@127.0.0.1/", true },
    AddressCase { "http://example.com/", false },
    AddressCase { "http://10.0.0.1/", false },
    AddressCase { "http://0.0.0.0:80/", false },
    AddressCase { "http://127.0.0.256/", false },
    AddressCase { "http://127.0.0.1.example.com/", false },
    AddressCase { "http://localhost.example.com/", false },
    AddressCase { "http://127.0.0.1@example.com/", false },
    AddressCase { "http://localhost:80@10.0.0.1/", false },
    AddressCase { "http://example.com#@127.0.0.1/", false },
    AddressCase { "http://example.com?@127.0.0.1/", false },
    AddressCase { "http://127.0.0.1\\@example.com/", false },
    AddressCase { "http://[::1].example.com/", false },
    AddressCase { "https://", false },
    AddressCase { "https:///path", false },
    AddressCase { "file:///etc/passwd", false },
    AddressCase { "FILE:///home/x/take.wav", false },
    AddressCase { "ftp://127.0.0.1/x", false },
    AddressCase { "gopher://127.0.0.1/", false },
    AddressCase { "dict://127.0.0.1:11211/", false },
    AddressCase { "scp://127.0.0.1/x", false },
    AddressCase { "127.0.0.1:8080/x", false },
    AddressCase { "http:/127.0.0.1/x", false },
    AddressCase { "", false },
    AddressCase { "https://example.com/\r\nX-Evil: 1", false },
    AddressCase { "https://example.com/\x7f", false }));

// ---------------------------------------------------------------------------------------------
// Transfers against the local server

class Transfers : public ktr::test::FsScratch
{
protected:
    void SetUp() override
    {
        FsScratch::SetUp();
        server = std::make_unique<TransferServer> (root);
        ASSERT_TRUE (server->isRunning()) << "node did not start the test server";
    }

    void TearDown() override
    {
        server.reset();
        FsScratch::TearDown();
    }

    void serve (const juce::MemoryBlock& body)
    {
        ASSERT_TRUE (server->bodyFile.replaceWithData (body.getData(), body.getSize()));
    }

    juce::File cache() const { return home.getChildFile (".config/Kestrune/cache"); }

    /** An existing local file that a failed download must leave alone. */
    juce::File oldDownload (const juce::MemoryBlock& contents)
    {
        auto file = cache().getChildFile ("take.bin");
        EXPECT_TRUE (putData (file, contents.getData(), contents.getSize()));
        return file;
    }

    std::unique_ptr<TransferServer> server;
};

TEST_F (Transfers, DownloadStoresTheBodyInAFolderItCreates)
{
    const auto body = allByteValues (1200); // 300 KB, several reads
    serve (body);

    for (const auto* path : { "/body", "/chunked", "/redirect" })
    {
        auto target = cache().getChildFile (juce::String ("new/folder") + path + ".bin");
        EXPECT_EQ (json (call ("ktr_fs_download", { server->address (path), "file://" + target.getFullPathName(), "t0k" })),
                   "{\"ok\": true}") << path;
        EXPECT_EQ (bytesOf (target), body) << path;
        EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0) << path;
    }

    const auto first = server->requests().getFirst();
    EXPECT_EQ (first["method"].toString(), "GET");
    EXPECT_EQ (TransferServer::header (first, "Authorization").first, "Bearer t0k");
}

TEST_F (Transfers, DownloadReplacesAnExistingFile)
{
    const auto body = allByteValues (3);
    serve (body);
    const auto target = oldDownload (allByteValues (7));

    EXPECT_EQ (json (call ("ktr_fs_download", { server->address ("/body"), target.getFullPathName(), "t" })), "{\"ok\": true}");
    EXPECT_EQ (bytesOf (target), body);
}

struct FailedDownloadCase
{
    const char* label;
    const char* address; ///< "@" stands for the server's 127.0.0.1:port, "#" for a refused port
    const char* token;
    const char* error;   ///< the start of the expected message
    bool reachesServer;
};

class FailedDownload : public Transfers, public ::testing::WithParamInterface<FailedDownloadCase> {};

TEST_P (FailedDownload, LeavesTheOldFileByteForByte)
{
    const auto& c = GetParam();
    serve (allByteValues (4000)); // 1 MB, so that a cut body is cut mid-way
    const auto old = allByteValues (2);
    const auto target = oldDownload (old);

    auto address = juce::String (c.address)
                       .replace ("@", "127.0.0.1:" + server->address ("").fromLastOccurrenceOf (":", false, false))
                       .replace ("#", "127.0.0.1:" + juce::String (TransferServer::refusedPort()))
                       .replace ("%OLD%", target.getFullPathName());

    const auto result = call ("ktr_fs_download", { address, target.getFullPathName(), juce::String::fromUTF8 (c.token) });

    EXPECT_FALSE (static_cast<bool> (result["ok"]));
    EXPECT_TRUE (result["error"].toString().startsWith (juce::String::fromUTF8 (c.error))) << result["error"].toString();
    EXPECT_EQ (bytesOf (target), old);
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (server->requests().size(), c.reachesServer ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P (Table, FailedDownload, ::testing::Values (
    FailedDownloadCase { "unauthorised", "http://@/status/401", "expired", "Erro HTTP 401 da API do Google Drive (Download)", true },
    FailedDownloadCase { "not_found", "http://@/status/404", "t", "Erro HTTP 404", true },
    FailedDownloadCase { "server_error", "http://@/status/500", "t", "Erro HTTP 500", true },
    FailedDownloadCase { "body_cut_mid_way", "http://@/cut", "t", "Download incompleto", true },
    FailedDownloadCase { "chunked_body_cut_mid_way", "http://@/cut-chunked", "t", "Download incompleto", true },
    FailedDownloadCase { "connection_refused", "http://#/body", "t", "Falha de conexão com a API do Google Drive (Download)", false },
    FailedDownloadCase { "file_address", "file://%OLD%", "t", "Endereço recusado", false },
    FailedDownloadCase { "ftp_address", "ftp://@/body", "t", "Endereço recusado", false },
    FailedDownloadCase { "http_beyond_this_machine", "http://0.0.0.0:1/body", "t", "Endereço recusado", false },
    FailedDownloadCase { "line_feed_in_token", "http://@/body", "t\nX-Injected: 1", "Token ou método inválido", false },
    FailedDownloadCase { "carriage_return_in_token", "http://@/body", "t\rX", "Token ou método inválido", false }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST_F (Transfers, ADownloadOntoAFullDiskKeepsTheOldFile)
{
    serve (allByteValues (4000));
    const auto old = allByteValues (2);
    const auto target = oldDownload (old);

    ktr::test::FileSizeLimit limit (64 * 1024);
    const auto result = call ("ktr_fs_download", { server->address ("/body"), target.getFullPathName(), "t" });
    EXPECT_FALSE (static_cast<bool> (result["ok"]));
    EXPECT_EQ (result["error"].toString(), juce::String::fromUTF8 ("Falha ao gravar o arquivo de áudio no disco local."));
    EXPECT_EQ (bytesOf (target), old);
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (Transfers, UploadOfAMissingFileSendsNothing)
{
    const auto result = call ("ktr_fs_upload", { server->address ("/upload"), root.getChildFile ("none.bin").getFullPathName(), "t", "PUT" });
    EXPECT_EQ (result.getDynamicObject()->getProperties().getName (0).toString(), "ok");
    EXPECT_FALSE (static_cast<bool> (result["ok"]));
    EXPECT_EQ (result["error"].toString(), juce::String::fromUTF8 ("Arquivo de origem não existe."));
    EXPECT_EQ (server->requests().size(), 0);
}

TEST_F (Transfers, UploadSendsTheTwoHeadersTheMethodAndTheBodyByteForByte)
{
    auto source = root.getChildFile ("My Take.bin");
    const auto body = allByteValues (40);
    ASSERT_TRUE (putData (source, body.getData(), body.getSize()));

    struct Case { const char* method; const char* sent; };
    for (const auto& c : { Case { "PATCH", "PATCH" }, Case { "PUT", "PUT" }, Case { "", "POST" } })
    {
        EXPECT_EQ (json (call ("ktr_fs_upload", { server->address ("/upload?uploadType=media&name=a%20b"),
                                                  "file://" + source.getFullPathName().replace (" ", "%20"), "tok-123", c.method })),
                   "{\"ok\": true}") << c.method;

        const auto request = server->requests().getLast();
        EXPECT_EQ (request["method"].toString(), c.sent);
        EXPECT_EQ (request["url"].toString(), "/upload?uploadType=media&name=a%20b");
        EXPECT_EQ (request["body"].toString(), juce::Base64::toBase64 (body.getData(), body.getSize()));

        const auto [authorization, authorizationAt] = TransferServer::header (request, "Authorization");
        const auto [type, typeAt] = TransferServer::header (request, "Content-Type");
        EXPECT_EQ (authorization, "Bearer tok-123");
        EXPECT_EQ (type, "application/octet-stream");
        EXPECT_GE (authorizationAt, 0);
        EXPECT_EQ (typeAt, authorizationAt + 1);
    }
}

struct FailedUploadCase
{
    const char* label;
    const char* address; ///< "@" the server, "#" a refused port
    const char* token;
    const char* method;
    const char* error;   ///< the start of the expected message
    bool reachesServer;
};

class FailedUpload : public Transfers, public ::testing::WithParamInterface<FailedUploadCase> {};

TEST_P (FailedUpload, AnswersOkFalseWithTheReason)
{
    const auto& c = GetParam();
    auto source = root.getChildFile ("take.bin");
    ASSERT_TRUE (put (source, "the take"));

    const auto address = juce::String (c.address)
                             .replace ("@", "127.0.0.1:" + server->address ("").fromLastOccurrenceOf (":", false, false))
                             .replace ("#", "127.0.0.1:" + juce::String (TransferServer::refusedPort()))
                             .replace ("%OUT%", root.getChildFile ("out.bin").getFullPathName());

    const auto result = call ("ktr_fs_upload", { address, source.getFullPathName(), juce::String::fromUTF8 (c.token), c.method });

    EXPECT_FALSE (static_cast<bool> (result["ok"]));
    EXPECT_TRUE (result["error"].toString().startsWith (juce::String::fromUTF8 (c.error))) << result["error"].toString();
    EXPECT_EQ (server->requests().size(), c.reachesServer ? 1 : 0);
    EXPECT_FALSE (root.getChildFile ("out.bin").exists());
}

INSTANTIATE_TEST_SUITE_P (Table, FailedUpload, ::testing::Values (
    FailedUploadCase { "expired_token", "http://@/upload/status/401", "old", "PATCH", "Erro HTTP 401 da API do Google Drive (Upload)", true },
    FailedUploadCase { "forbidden", "http://@/upload/status/403", "t", "POST", "Erro HTTP 403", true },
    FailedUploadCase { "server_error", "http://@/upload/status/500", "t", "PUT", "Erro HTTP 500", true },
    FailedUploadCase { "connection_refused", "http://#/upload", "t", "PUT", "Falha de conexão com a API do Google Drive (Upload)", false },
    FailedUploadCase { "file_address", "file://%OUT%", "t", "PUT", "Endereço recusado", false },
    FailedUploadCase { "ftp_address", "ftp://@/upload", "t", "PUT", "Endereço recusado", false },
    FailedUploadCase { "line_feed_in_token", "http://@/upload", "t\r\nX-Injected: 1", "PUT", "Token ou método inválido", false },
    FailedUploadCase { "line_feed_in_method", "http://@/upload", "t", "PUT\r\nX-Injected: 1", "Token ou método inválido", false },
    FailedUploadCase { "blank_in_method", "http://@/upload", "t", "PUT /other", "Token ou método inválido", false }),
    [] (const auto& info) { return std::string (info.param.label); });

/** Collects everything written to the JUCE logger and to the standard error stream meanwhile. */
class CapturedLogs final : public juce::Logger
{
public:
    CapturedLogs()
    {
        juce::Logger::setCurrentLogger (this);
        std::fflush (stderr);
        savedError = dup (STDERR_FILENO);
        const int fd = open (file.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2 (fd, STDERR_FILENO);
        close (fd);
    }

    ~CapturedLogs() override { stop(); }

    juce::String stop()
    {
        if (savedError >= 0)
        {
            std::fflush (stderr);
            dup2 (savedError, STDERR_FILENO);
            close (savedError);
            savedError = -1;
            juce::Logger::setCurrentLogger (nullptr);
        }

        return lines + file.getFile().loadFileAsString();
    }

private:
    void logMessage (const juce::String& message) override { lines << message << "\n"; }

    juce::TemporaryFile file;
    juce::String lines;
    int savedError = -1;
};

TEST_F (Transfers, TheTokenIsInNoLog)
{
    const juce::String token ("ya29.SECRET-token-value");
    auto source = root.getChildFile ("take.bin");
    ASSERT_TRUE (put (source, "the take"));
    serve (allByteValues());

    CapturedLogs logs;
    juce::Logger::writeToLog ("capture works");
    call ("ktr_fs_upload", { server->address ("/upload"), source.getFullPathName(), token, "PUT" });
    call ("ktr_fs_upload", { server->address ("/upload/status/401"), source.getFullPathName(), token, "PUT" });
    call ("ktr_fs_download", { server->address ("/body"), cache().getChildFile ("a.bin").getFullPathName(), token });
    call ("ktr_fs_download", { server->address ("/cut"), cache().getChildFile ("b.bin").getFullPathName(), token });
    call ("ktr_fs_download", { "http://127.0.0.1:" + juce::String (TransferServer::refusedPort()),
                               cache().getChildFile ("c.bin").getFullPathName(), token + "\n" });
    const auto captured = logs.stop();

    EXPECT_TRUE (captured.contains ("capture works"));
    EXPECT_FALSE (captured.contains ("SECRET")) << captured;
    EXPECT_EQ (TransferServer::header (server->requests().getFirst(), "Authorization").first, "Bearer " + token);
}
} // namespace
