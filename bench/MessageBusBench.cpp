// The message bus's hot paths: a broadcast to a handful of receivers, and posting plus delivery.
#include "core/MessageBus.h"

#include <benchmark/benchmark.h>

namespace {

// Returns false for each delivery and only sums the first parameter, so the receiver's own work
// stays tiny beside the bus's. Both benchmarks send 1, so `seen` counts deliveries.
struct Sink : CMessageReceiver {
    int64_t seen = 0;
    bool OnMessage(int32_t, intptr_t p, intptr_t) override {
        seen += p;
        return false;
    }
};

void BM_Broadcast(benchmark::State& state) {
    constexpr int32_t kId = 700;
    std::vector<Sink> sinks(static_cast<size_t>(state.range(0)));
    // The bus is given raw pointers into the vector, so it must not grow until all are
    // unsubscribed.
    for (auto& s : sinks) SubscribeInternalMessage(kId, &s);
    for (auto _ : state) benchmark::DoNotOptimize(BroadcastMessage(kId, 1, 0));
    for (auto& s : sinks) UnsubscribeInternalMessage(kId, &s);
}
BENCHMARK(BM_Broadcast)->Arg(1)->Arg(8)->Arg(32);

void BM_PostAndDispatch(benchmark::State& state) {
    constexpr int32_t kId = 701;
    Sink sink;
    SubscribeInternalMessage(kId, &sink);
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) PostBusMessage(kId, 1, 0);
        DispatchPostedMessages();
    }
    // Counts messages, not iterations: each posts 100, then dispatches once.
    state.SetItemsProcessed(state.iterations() * 100);
    UnsubscribeInternalMessage(kId, &sink);
}
BENCHMARK(BM_PostAndDispatch);

}  // namespace
