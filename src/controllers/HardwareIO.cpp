#include "controllers/HardwareIO.h"

#include "MessageIds.h"
#include "audio/AudioStream.h"
#include "core/MessageBus.h"
#include "core/StatusBar.h"
#include "deck/DeckManager.h"

int32_t CHardwareIO::DoHIDCommand(uint8_t, const uint8_t*, int32_t, bool) {
    // The HID interfaces join with the controllers' I/O; until then no interface is connected.
    return -1;
}

CTurntableDecoder* CHardwareIO::GetInputEngine(int32_t side) const {
    if (!gDeckManager || side < 0 || side > 1) return nullptr;
    return gDeckManager->GetDecoder(mReverseInputs.load() ? 1 - side : side);
}

void CHardwareIO::RequestRevert(const char* text) {
    {
        std::lock_guard<std::mutex> guard(mTextMutex);
        mRevertText.clear();
        // The texts are the program's own, plain ASCII.
        for (const char* c = text; c && *c; ++c) mRevertText.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
    }
    mRevertRequested.store(true);
}

void CHardwareIO::ServiceRevertRequest() {
    if (!mRevertRequested.load()) return;
    gStreamErrorCallback.store(nullptr);
    CloseAudioStream();
    std::u16string text;
    {
        std::lock_guard<std::mutex> guard(mTextMutex);
        text.swap(mRevertText);
    }
    mRevertRequested.store(false);
    if (!text.empty() && gStatusBarManager) PostStatusText(text.c_str(), false, 3000.0f, 0.0f);
    PostBusMessage(kDisconnectedMode, 1, 0);
}
