// A note from a controller, from the driver's hand-over to the UserIO send: the input handler's
// packet, the input manager's mapping look-up under its try-lock, the message built and sent to the
// hub, whose receiver takes it. Goal: under 5 us (Release).
#include "MessageIds.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"
#include "controllers/HardwareIO.h"
#include "controllers/MIDIInputManager.h"
#include "platform/Midi.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

class CountingReceiver : public CUserIOMessageReceiver {
public:
    bool OnUserIOMessage(int32_t, UserIO_MessageData* message) override {
        sum.fetch_add(message->GetInt(), std::memory_order_relaxed);
        return true;
    }
    std::atomic<int64_t> sum{0};
};

void NoteToUserIOSend(benchmark::State& state) {
    platform::MemoryMidiPorts ports;
    platform::SetMidiPortsForTesting(&ports);
    {
        CHardwareIO hardware(false);
        CMIDIInputManager manager(1, u"Bench Pad");
        auto* message = new UserIO_IntMessageData();
        message->userio_event = kPlay;
        message->deck_id = 0;
        message->deck_set = kDefaultDecks;
        manager.MapPlainEntry(0, kMIDINoteOn, 0x3B, message);
        CountingReceiver receiver;
        SubscribeUserIOInput(kPlay, &receiver, 0, kDefaultDecks);
        uint32_t velocity = 0;
        for (auto _ : state) {
            velocity = (velocity + 1) & 127;
            hardware.HandleShortMessage(manager, 0, 0x90 | (0x3B << 8) | (velocity << 16));
        }
        UnsubscribeUserIOInput(kPlay, &receiver, 0, kDefaultDecks);
        benchmark::DoNotOptimize(receiver.sum.load());
    }
    platform::SetMidiPortsForTesting(nullptr);
}
BENCHMARK(NoteToUserIOSend);

}  // namespace
