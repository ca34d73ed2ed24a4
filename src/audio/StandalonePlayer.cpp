#include "audio/StandalonePlayer.h"

#include "MessageIds.h"
#include "audio/AudioStream.h"
#include "audio/DecoderInput.h"
#include "audio/Fader.h"
#include "audio/LevelMeterBinder.h"
#include "audio/SignalChain.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/SyncManager.h"
#include "deck/VelocityManager.h"
#include "platform/RealtimeGuard.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

CStandalonePlayer* gStandalonePlayer = nullptr;

namespace {

// The stand-alone chain, shared by whichever driver renders: deck A's input as the source and the
// gain fader as its only node. Made by the player's constructor, deleted by its destructor.
CSignalChain* sChain = nullptr;
// Set from the program's start until its first frame is shown (GUI thread).
bool sOutputHeld = false;
CDecoderInput* sDeckInput = nullptr;
std::atomic<CFader*> sGainFader{nullptr};
// One render step of interleaved frames; only the driver that runs uses it.
float sStepBuffer[2 * CDecoderInput::kRenderStepFrames];

// The messages the player listens to: the disconnect and the eight controller modes.
constexpr int32_t kControllerModes[] = {kVCI300Mode, kNumarkNS7Mode, kDenonHCXMode, kNumarkNK14Mode,
                                        kAHDXMode,   kDDJS1Mode,      kNS6Mode,       kNovationTwitchMode};

}  // namespace

// ---------------------------------------------------------------------------------------------
// CFakeAudioDevice

CFakeAudioDevice::CFakeAudioDevice(AudioRenderRoutine render)
    : CThreadedTask(&CFakeAudioDevice::FakeAudioDeviceThread), mRender(render) {
    mOutput.channelCount = 2;
    mOutput.bytesPerChannel = kChannelFloats;
    mOutput.one = 1;
    mOutput.channels[0] = new float[kChannelFloats]();
    mOutput.channels[1] = new float[kChannelFloats]();
}

CFakeAudioDevice::~CFakeAudioDevice() {
    StopThread();
    delete[] mOutput.channels[0];
    delete[] mOutput.channels[1];
}

int64_t CFakeAudioDevice::RenderElapsed(uint64_t elapsedMs) {
    const uint64_t period = GetPeriodMs();
    // A late wake renders one period, never a catch-up burst; a short one renders what passed.
    if (2 * elapsedMs > period) elapsedMs = period;
    int64_t frames = static_cast<int64_t>(static_cast<double>(mSampleRate) * static_cast<double>(elapsedMs) / 1000.0);
    if (!mRender) return 0;
    platform::RealtimeThreadScope realtime;
    int64_t rendered = 0;
    while (frames > 0) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(frames, kStepFrames));
        mRender(n, &mInput, &mOutput);
        rendered += n;
        frames -= kStepFrames;
    }
    return rendered;
}

uint32_t CFakeAudioDevice::FakeAudioDeviceThread(CThreadedTask* task) {
    auto* device = static_cast<CFakeAudioDevice*>(task);
    uint32_t last = platform::MillisecondClock();
    while (!device->IsStopped()) {
        const uint32_t now = platform::MillisecondClock();
        const uint64_t elapsed = static_cast<uint32_t>(now - last);
        last = now;
        device->RenderElapsed(elapsed);
        device->WaitForWake(device->GetPeriodMs());
    }
    device->ClearWakeFlag();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// CNativeWin

struct CNativeWin::HeaderBlock {
    platform::WaveBuffer headers[kBufferCount];
    alignas(16) uint8_t data[kBufferCount][kBufferBytes];
};

namespace {
// How long the end of the worker waits for the queued buffers to play: far beyond the ~186 ms they
// hold, so only an output that stopped handing buffers back runs into it.
constexpr uint32_t kPlayOutLimitMs = 2000;
}  // namespace

CNativeWin::CNativeWin(AudioRenderRoutine render)
    : CThreadedTask(&CNativeWin::NativeWinThread),
      mRender(render),
      mStaging(new int16_t[kFramesPerBuffer * kChannels]()),
      mWaveOut(platform::CreateWaveOut()) {}

CNativeWin::~CNativeWin() {
    StopThread();
    FreeBuffers();
}

void CNativeWin::Start() {
    AllocateBuffers();
    OpenDevice();
    StartThread();
}

bool CNativeWin::AllocateBuffers() {
    FreeBuffers();
    mHeaders = new (std::nothrow) HeaderBlock();
    if (!mHeaders) return false;
    for (int32_t i = 0; i < kBufferCount; ++i) {
        mHeaders->headers[i].data = mHeaders->data[i];
        mHeaders->headers[i].length = kBufferBytes;
    }
    mFreeBuffers.store(kBufferCount, std::memory_order_release);
    mCurrent = 0;
    mInput = AudioChannelBlock{};
    mOutput.channelCount = kChannels;
    mOutput.bytesPerChannel = kFramesPerBuffer * static_cast<int32_t>(sizeof(float));
    mOutput.one = 1;
    mOutput.channels[0] = new (std::nothrow) float[kFramesPerBuffer]();
    mOutput.channels[1] = new (std::nothrow) float[kFramesPerBuffer]();
    if (!mOutput.channels[0] || !mOutput.channels[1]) {
        FreeBuffers();
        return false;
    }
    return true;
}

void CNativeWin::FreeBuffers() {
    delete mHeaders;
    mHeaders = nullptr;
    delete[] mOutput.channels[0];
    delete[] mOutput.channels[1];
    mInput = AudioChannelBlock{};
    mOutput = AudioChannelBlock{};
}

int32_t CNativeWin::OpenDevice() {
    if (!mHeaders || !mWaveOut) return platform::kWaveError;
    platform::WaveFormat format;
    format.sampleRate = static_cast<uint32_t>(mSampleRate);
    format.channels = static_cast<uint16_t>(mChannels);
    format.bitsPerSample = 16;
    format.framesPerBuffer = static_cast<uint32_t>(mFramesPerBuffer);
    format.queuedBuffers = static_cast<uint32_t>(mBufferCount);
    const int32_t result = mWaveOut->Open(format, &CNativeWin::WaveOutDoneCallback, this);
    if (result == platform::kWaveOk) {
        mUnderrunsSeen = 0;
        mOpen.store(true, std::memory_order_release);
    }
    return result;
}

void CNativeWin::WaveOutDoneCallback(void* instance, platform::WaveBuffer*) {
    static_cast<CNativeWin*>(instance)->mFreeBuffers.fetch_add(1, std::memory_order_acq_rel);
}

void CNativeWin::ConvertToPcm16(const float* left, const float* right, int16_t* out, int32_t frames) {
    auto convert = [](float x) -> int16_t {
        const float v = x * 32768.0f;
        if (v >= 32767.0f) return 32767;
        if (v <= -32768.0f) return -32768;
        if (std::isnan(v)) return 0;
        return static_cast<int16_t>(static_cast<int32_t>(v));  // truncates toward zero
    };
    for (int32_t i = 0; i < frames; ++i) {
        out[2 * i] = convert(left[i]);
        out[2 * i + 1] = convert(right[i]);
    }
}

void CNativeWin::DoWork() {
    if (!IsOpen() || !mHeaders) return;
    // What the output could not play for want of queued audio lights the header's dropout light.
    const uint32_t underruns = mWaveOut->UnderrunCount();
    if (underruns != mUnderrunsSeen) {
        gStreamTiming.deviceDropouts.fetch_add(static_cast<int32_t>(underruns - mUnderrunsSeen), std::memory_order_relaxed);
        mUnderrunsSeen = underruns;
    }
    {
        platform::RealtimeThreadScope realtime;
        if (mRender) mRender(mFramesPerBuffer, &mInput, &mOutput);
        ConvertToPcm16(mOutput.channels[0], mOutput.channels[1], mStaging.get(), mFramesPerBuffer);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(mStaging.get());
    uint32_t remaining = static_cast<uint32_t>(mBufferBytes);
    for (;;) {
        platform::WaveBuffer& header = mHeaders->headers[mCurrent];
        if (header.flags.load(std::memory_order_acquire) & platform::kWaveBufferPrepared) mWaveOut->Unprepare(&header);
        const uint32_t space = static_cast<uint32_t>(kBufferBytes) - header.user;
        if (remaining < space) {
            std::memcpy(header.data + header.user, bytes, remaining);
            header.user += remaining;
            return;
        }
        std::memcpy(header.data + header.user, bytes, space);
        bytes += space;
        remaining -= space;
        header.user = kBufferBytes;
        header.length = kBufferBytes;
        if (mWaveOut->Prepare(&header) != platform::kWaveOk || mWaveOut->Write(&header) != platform::kWaveOk) {
            // The block is dropped; the next one fills this header afresh.
            header.user = 0;
            return;
        }
        mFreeBuffers.fetch_sub(1, std::memory_order_acq_rel);
        while (mFreeBuffers.load(std::memory_order_acquire) == 0 && !IsStopped()) WaitForWake(kPollMs);
        mCurrent = (mCurrent + 1) % kBufferCount;
        mHeaders->headers[mCurrent].user = 0;
    }
}

void CNativeWin::OnThreadEnd() {
    mOpen.store(false, std::memory_order_release);
    if (!mHeaders) {
        FreeBuffers();
        mWaveOut->Close();
        return;
    }
    const uint32_t start = platform::MillisecondClock();
    while (mFreeBuffers.load(std::memory_order_acquire) < kBufferCount &&
           platform::MillisecondClock() - start < kPlayOutLimitMs)
        WaitForWake(kPollMs);
    // An output that kept buffers is closed first, so that nothing plays from the memory freed below.
    if (mFreeBuffers.load(std::memory_order_acquire) < kBufferCount) mWaveOut->Close();
    for (platform::WaveBuffer& header : mHeaders->headers)
        if (header.flags.load(std::memory_order_acquire) & platform::kWaveBufferPrepared) mWaveOut->Unprepare(&header);
    FreeBuffers();
    mWaveOut->Close();
}

uint32_t CNativeWin::NativeWinThread(CThreadedTask* task) {
    auto* output = static_cast<CNativeWin*>(task);
    // Without the permission for real-time scheduling the worker keeps its priority.
    platform::SetCurrentThreadPriority(platform::ThreadPriority::TimeCritical);
    platform::SetCurrentThreadName("velmar-wave-out");
    output->OnThreadStart();
    if (!output->IsStopped()) {
        output->DoWork();
        for (;;) {
            output->ClearWakeFlag();
            output->WaitForWake(output->GetWaitTimeout());
            if (output->IsStopped()) break;
            output->DoWork();
        }
    }
    output->OnThreadEnd();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// CStandalonePlayer

CStandalonePlayer::CStandalonePlayer(CTurntableDecoder* deckA)
    : mDeckA(deckA), mFakeDevice(&CStandalonePlayer::AudioCallback) {
    sChain = new CSignalChain;
    sDeckInput = new CDecoderInput(0);
    auto* gain = new CFader(-1);
    gain->mLaw.store(CFader::kLinear);
    gain->SetName(u"Gain Standalone Player");
    sChain->mSource.store(sDeckInput, std::memory_order_release);
    sChain->mNodes.Lock();
    sChain->mNodes.PushBack(gain);
    sChain->mNodes.Unlock();
    sGainFader.store(gain, std::memory_order_release);

    mNativeWin = new CNativeWin(&CStandalonePlayer::AudioCallback);

    SubscribeInternalMessage(kDisconnectedMode, this);
    for (int32_t id : kControllerModes) SubscribeInternalMessage(id, this);
}

CStandalonePlayer::~CStandalonePlayer() {
    UnsubscribeInternalMessage(kDisconnectedMode, this);
    for (int32_t id : kControllerModes) UnsubscribeInternalMessage(id, this);
    if (IsRunning()) StopStandalonePlayer();
    BindOutputMeter(false);
    sGainFader.store(nullptr, std::memory_order_release);
    delete sChain;  // with its source and fader
    sChain = nullptr;
    sDeckInput = nullptr;
    delete mNativeWin;
    mNativeWin = nullptr;
}

void CStandalonePlayer::BindOutputMeter(bool bind) {
    // What the computer's output plays: the chain after its gain.
    LevelMeterBinding binding;
    binding.name = u"Level Meter SA";
    binding.stereo = bind ? sGainFader.load(std::memory_order_acquire) : nullptr;
    BindLevelMeterSource(binding);
}

void CStandalonePlayer::ReportDeckAFaders() const {
    // Deck A goes to the computer's output through the gain fader alone: the deck is heard while the
    // player runs and the fader is open, as a connected mixer's upfader and crossfader tell it.
    CFader* gain = sGainFader.load(std::memory_order_acquire);
    const bool open = IsRunning() && gain && gain->GetTargetGain() > kOpenFaderGain;
    if (CDeck* deck = gDeckManager ? gDeckManager->GetDeck(0) : nullptr) deck->SetFadersOpen(open);
}

void CStandalonePlayer::Start() {
    BindOutputMeter(true);
    if (!mAnnounced) {
        BroadcastMessage(kStandalonePlayerPlovastrindMode, 1, reinterpret_cast<intptr_t>(this));
        mAnnounced = true;
    }
    if (IsRunning()) return;
    if (sOutputHeld)
        mOutputDue = true;
    else
        OpenOutput();
    mRunning.store(true, std::memory_order_release);
    ReportDeckAFaders();
}

void CStandalonePlayer::OpenOutput() {
    mOutputDue = false;
    mNativeWin->Start();
    if (!mNativeWin->IsOpen()) {
        BroadcastMessage(kShowSoundCardError, 1, reinterpret_cast<intptr_t>(this));
        mFakeDevice.StartThread();
    }
}

void CStandalonePlayer::StopStandalonePlayer() {
    if (!IsRunning()) {
        mRunning.store(false, std::memory_order_release);
        return;
    }
    // A start whose output was never opened has nothing to close.
    mOutputDue = false;
    mNativeWin->StopThread();
    BroadcastMessage(kShowSoundCardError, 0, reinterpret_cast<intptr_t>(this));
    mFakeDevice.StopThread();
    mRunning.store(false, std::memory_order_release);
    ReportDeckAFaders();
}

bool CStandalonePlayer::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (std::find(std::begin(kControllerModes), std::end(kControllerModes), id) != std::end(kControllerModes))
        BroadcastMessage(kStandalonePlayerPlovastrindMode, 1, reinterpret_cast<intptr_t>(this));
    return false;
}

void CStandalonePlayer::AudioCallback(int32_t frames, AudioChannelBlock*, AudioChannelBlock* output) {
    if (!output || output->channelCount < 2 || frames <= 0) return;
    float* left = output->channels[0];
    float* right = output->channels[1];
    CTurntableDecoder* decoder = gDeckManager ? gDeckManager->GetDecoder(0) : nullptr;
    CSignalChain* chain = sChain;
    CDecoderInput* input = sDeckInput;
    if (!decoder || !chain || !input) {
        std::memset(left, 0, sizeof(float) * static_cast<size_t>(frames));
        std::memset(right, 0, sizeof(float) * static_cast<size_t>(frames));
        return;
    }
    // Tempo sync works without a controller too: the velocity passes (speeds, follower links, the
    // master clock) and the sync tick run on this callback's clock, as they do on the controller's
    // stream, so the decks that follow another take its tempo and the master clock takes the
    // master's.
    RunVelocityPassesBeforeRender();
    SyncManagerTick();
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(CDecoderInput::kRenderStepFrames, frames - done);
        const int32_t at = input->mWritePosition;
        input->Process(sStepBuffer, n);
        input->Meter(input->GetRenderBuffer() + 2 * static_cast<ptrdiff_t>(at), input->mWritePosition - at);
        const float* step = chain->RunAndMeter(sStepBuffer, n);
        for (int32_t i = 0; i < n; ++i) {
            left[done + i] = step[2 * i];
            right[done + i] = step[2 * i + 1];
        }
        done += n;
    }
    UpdateVelocityPositionsAfterRender(frames, CNativeWin::kSampleRate);
}

void StartStandalonePlayer() {
    if (gStandalonePlayer) gStandalonePlayer->Start();
}

void StopStandalonePlayer() {
    if (gStandalonePlayer) gStandalonePlayer->StopStandalonePlayer();
}

void HoldStandaloneOutput() { sOutputHeld = true; }

void ReleaseStandaloneOutput() {
    sOutputHeld = false;
    if (gStandalonePlayer && gStandalonePlayer->IsOutputDue()) gStandalonePlayer->OpenOutput();
}

void SetStandalonePlayerGain(float gain) {
    if (CFader* fader = sGainFader.load(std::memory_order_acquire)) fader->SetGain(gain);
    if (gStandalonePlayer && gStandalonePlayer->IsRunning()) gStandalonePlayer->ReportDeckAFaders();
}
