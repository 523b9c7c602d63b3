// Replays a fuzz target's seed corpus as an ordinary test: every regular file under the folders
// (or the files) named on the command line goes once through LLVMFuzzerTestOneInput, in name
// order. Used in builds without libFuzzer, so the suite keeps every seed that once found a fault
// passing under the normal and the sanitizer builds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv) __attribute__ ((weak));
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

int main (int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize (&argc, &argv);

    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;

    for (int i = 1; i < argc; ++i)
    {
        const fs::path given (argv[i]);

        if (fs::is_directory (given))
        {
            for (const auto& entry : fs::recursive_directory_iterator (given))
                if (entry.is_regular_file())
                    inputs.push_back (entry.path());
        }
        else if (fs::is_regular_file (given))
        {
            inputs.push_back (given);
        }
        else
        {
            std::fprintf (stderr, "no such corpus: %s\n", argv[i]);
            return 2;
        }
    }

    std::sort (inputs.begin(), inputs.end());

    for (const auto& path : inputs)
    {
        std::ifstream in (path, std::ios::binary);
        const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput (reinterpret_cast<const std::uint8_t*> (bytes.data()), bytes.size());
    }

    std::printf ("replayed %zu inputs\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
