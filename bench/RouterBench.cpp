// Cost of the router's synchronous chain for a name no dispatcher knows: the floor under every
// page command that runs on the message thread.
#include "app/BackgroundWork.h"
#include "app/CommandRouter.h"

#include <benchmark/benchmark.h>

static void BM_SynchronousChainUnknownName (benchmark::State& state)
{
    ktr::BackgroundWork work;
    ktr::CommandRouter router (work, nullptr, [] { return juce::File(); });
    const ktr::CommandParams params { 1, 2.5, "x" };

    for (auto _ : state)
        benchmark::DoNotOptimize (router.runSynchronousChain ("noSuchCommand", params));
}
BENCHMARK (BM_SynchronousChainUnknownName);

BENCHMARK_MAIN();
