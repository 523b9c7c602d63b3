/*
 * Turns a command name and its positional parameters into one file-system action and a var answer.
 * handleFsCommand looks the name up in a constant table and calls the handler found there, which
 * reads its parameters by position, leaves the disk or network work to fsops, the base64 helpers
 * or the transfer functions, and packs the outcome. Commands that change or transfer something
 * answer with the ok/error object of makeFsResult; queries answer with their own data. The table
 * is the only state the calls share, and it is not changed once built.
 */
#include "app/FsCommands.h"

#include "app/Base64Text.h"
#include "app/CloudTransfer.h"
#include "app/FsOperations.h"
#include "app/PagePaths.h"
#include "app/web/UserFolders.h"

#include <unordered_map>

namespace ktr
{
namespace
{
using FsHandler = juce::var (*) (const CommandParams& params, const juce::File& bundleRoot);

juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // DynamicObject is reference-counted: the var built from this raw pointer owns it, so it must
    // not be deleted by hand. Properties keep the order of the list.
    auto* object = new juce::DynamicObject();

    for (const auto& [key, value] : properties)
        object->setProperty (key, value);

    return juce::var (object);
}

juce::File pathParam (const CommandParams& params, int index)
{
    return fileFromPathOrUrl (stringParam (params, index));
}

bool isBase64 (const CommandParams& params, int index)
{
    return stringParam (params, index).equalsIgnoreCase ("base64");
}

juce::var folderLocations (const CommandParams&, const juce::File& bundleRoot)
{
    const auto data = getUserDataDirectory();

    // Each address ends in a slash, so a file name can be appended directly. The cache folder is
    // only named here, not created.
    return makeObject ({ { "documentDirectory", fileToUri (data) + "/" },
                         { "cacheDirectory", fileToUri (data.getChildFile ("cache")) + "/" },
                         { "bundleDirectory", fileToUri (bundleRoot) + "/" } });
}

juce::var info (const CommandParams& params, const juce::File&)
{
    const auto file = pathParam (params, 0);
    // The text is tested as well as the file, so an empty path counts as absent whatever File
    // pathParam makes of it.
    const bool exists = stringParam (params, 0).isNotEmpty() && file.exists();
    const bool isFolder = exists && file.isDirectory();

    auto result = makeObject ({ { "exists", exists }, { "uri", fileToUri (file) }, { "isDirectory", isFolder } });

    if (exists)
    {
        // The pointer leads to the object that result already holds, so both properties land in
        // the answer; an absent item goes without them. A folder reports size 0 rather than a
        // computed total. Milliseconds become fractional seconds: 1500 is answered as 1.5.
        auto* object = result.getDynamicObject();
        object->setProperty ("size", isFolder ? (juce::int64) 0 : file.getSize());
        object->setProperty ("modificationTime", (double) fsops::modificationTimeMs (file) / 1000.0);
    }

    return result;
}

juce::var readFolder (const CommandParams& params, const juce::File&)
{
    juce::Array<juce::var> names;
    const auto folder = pathParam (params, 0);

    // A path that is not a folder leaves the array empty, the same answer an empty folder gives.
    if (folder.isDirectory())
        for (const auto& name : fsops::entryNames (folder))
            names.add (name);

    return names;
}

juce::var readFile (const CommandParams& params, const juce::File&)
{
    const auto file = pathParam (params, 0);

    // Success answers a plain text and failure an object, so a caller tells them apart by the type
    // of the answer.
    if (stringParam (params, 0).isEmpty() || ! file.existsAsFile())
        return makeFsResult (false, "ficheiro nao encontrado: " + file.getFullPathName());

    if (! isBase64 (params, 1))
        return file.loadFileAsString();

    // complete separates a full encoding from one that broke off; a partial text is dropped in
    // favour of the error object.
    bool complete = false;
    auto text = encodeFileAsBase64 (file, complete);
    return complete ? juce::var (std::move (text)) : makeFsResult (false, "falha ao ler");
}

juce::var writeFile (const CommandParams& params, const juce::File&)
{
    const auto file = pathParam (params, 0);
    const auto data = stringParam (params, 1);
    const auto written = [] (bool ok) { return makeFsResult (ok, ok ? juce::String() : "falha ao escrever"); };

    if (! isBase64 (params, 2))
    {
        // The result is not checked: without the folder the temporary file cannot be opened, and
        // writeBeside reports the failure.
        fsops::createParentFolder (file);
        // Line ends are first reduced to "\n" and then widened, so an existing "\r\n" is not
        // doubled: "a\r\nb\n" is stored as "a\r\nb\r\n".
        const auto text = data.replace ("\r\n", "\n").replace ("\n", "\r\n");

        return written (fsops::writeBeside (file, [&text] (juce::OutputStream& out)
        {
            return out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }));
    }

    // Checked before anything touches the disk, so a malformed text neither creates a folder nor
    // disturbs the target.
    if (! isStrictBase64 (data))
        return makeFsResult (false, "base64 invalido");

    fsops::createParentFolder (file);

    // Empty data removes the target instead of storing a file of zero bytes, and succeeds when
    // nothing was there. The folder test comes first because removeEntry would also take away an
    // empty folder.
    if (data.isEmpty())
        return written (! file.isDirectory() && (! fsops::entryExists (file) || fsops::removeEntry (file)));

    return written (fsops::writeBeside (file, [&data] (juce::OutputStream& out) { return decodeBase64Into (data, out); }));
}

juce::var makeFolder (const CommandParams& params, const juce::File&)
{
    const auto folder = pathParam (params, 0);

    if (folder.isDirectory())
        return makeFsResult (true);

    const auto result = folder.createDirectory();
    return makeFsResult (result.wasOk(), result.getErrorMessage());
}

juce::var deleteEntry (const CommandParams& params, const juce::File&)
{
    const auto item = pathParam (params, 0);
    // Leaving the second parameter out means idempotent: deleting something absent is then a
    // success.
    const bool idempotent = params.size() < 2 || boolParam (params, 1, true);

    if (! fsops::entryExists (item))
        return idempotent ? makeFsResult (true) : makeFsResult (false, "nao existe: " + item.getFullPathName());

    return fsops::deleteItem (item) ? makeFsResult (true) : makeFsResult (false, "falha ao apagar");
}

/** Copy and move share their shape: the source must exist; the operation creates the target's
    folder once it has found the request safe. */
template <bool (*operation) (const juce::File&, const juce::File&)>
juce::var transferEntry (const CommandParams& params, const char* failure)
{
    const auto from = pathParam (params, 0);
    const auto to = pathParam (params, 1);

    if (! from.exists())
        return makeFsResult (false, "origem nao existe");

    // The operation is fixed at compile time, one instantiation for copy and one for move; only
    // the failure text travels as an argument.
    return operation (from, to) ? makeFsResult (true) : makeFsResult (false, failure);
}

juce::var copyEntry (const CommandParams& params, const juce::File&)
{
    return transferEntry<fsops::copyItem> (params, "falha ao copiar");
}

juce::var moveEntry (const CommandParams& params, const juce::File&)
{
    return transferEntry<fsops::moveItem> (params, "falha ao mover");
}

juce::var resultOf (const TransferOutcome& outcome)
{
    // Any error text accompanying a success is dropped, so "error" appears only beside a false
    // "ok".
    return makeFsResult (outcome.ok, outcome.ok ? juce::String() : outcome.error);
}

juce::var upload (const CommandParams& params, const juce::File&)
{
    return resultOf (uploadFile (stringParam (params, 0), pathParam (params, 1),
                                 stringParam (params, 2), stringParam (params, 3)));
}

juce::var download (const CommandParams& params, const juce::File&)
{
    return resultOf (downloadFile (stringParam (params, 0), pathParam (params, 1), stringParam (params, 2)));
}

using CommandMap = std::unordered_map<juce::String, FsHandler>;

const CommandMap& commandMap()
{
    // Built on the first call, which C++ makes thread-safe for a local static, and only read
    // afterwards, so worker threads and the message thread can search it together.
    static const CommandMap map {
        { "ktr_fs_dirs", folderLocations },
        { "ktr_fs_info", info },
        { "ktr_fs_readDir", readFolder },
        { "ktr_fs_read", readFile },
        { "ktr_fs_write", writeFile },
        { "ktr_fs_mkdir", makeFolder },
        { "ktr_fs_delete", deleteEntry },
        { "ktr_fs_copy", copyEntry },
        { "ktr_fs_move", moveEntry },
        { "ktr_fs_upload", upload },
        { "ktr_fs_download", download },
    };

    return map;
}
} // namespace

juce::var makeFsResult (bool ok, const juce::String& error)
{
    auto result = makeObject ({ { "ok", ok } });

    if (error.isNotEmpty())
        result.getDynamicObject()->setProperty ("error", error);

    return result;
}

juce::var handleFsCommand (const juce::String& name, const CommandParams& params,
                           const juce::File& bundleRoot, bool& handled)
{
    const auto& map = commandMap();
    const auto found = map.find (name);

    // handled is settled before the iterator is used: for an unknown name found is the end
    // iterator and must not be dereferenced.
    handled = found != map.end();
    return handled ? found->second (params, bundleRoot) : juce::var();
}
} // namespace ktr
