// Every node takes any block length from 1 to 8192 frames without reading or writing past a buffer
// (the sanitizers watch), and a node that splits long blocks gives the audio of the pieces given
// one by one.
#include "AudioTestSupport.h"
#include "MessageIds.h"
#include "audio/DecoderInput.h"
#include "audio/DuckingFader.h"
#include "audio/EQComponent.h"
#include "audio/Fader.h"
#include "audio/FilterComponent.h"
#include "audio/Input.h"
#include "audio/Limiter.h"
#include "audio/Mixer.h"
#include "audio/SamplePlayerDecoderInput.h"
#include "audio/Send.h"
#include "audio/SignalChain.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "deck/TurntableDecoder.h"
#include "../support/DeckTestSupport.h"
#include "effects/SineTables.h"

#include <gtest/gtest.h>

using namespace audiotest;

namespace {

// Every length up to 64 takes in odd blocks and both sides of the 32-frame step used below; then
// come the neighbours of each edge. Edge 512 gives 511, 512 and 513, while 8192 gives only 8191
// and 8192.
std::vector<int32_t> BlockLengths() {
    std::vector<int32_t> lengths;
    for (int32_t n = 1; n <= 64; ++n) lengths.push_back(n);
    for (int32_t edge : {512, 1024, 1536, 2048, 3072, 4096, 6144, 8192})
        for (int32_t n : {edge - 1, edge, edge + 1})
            if (n <= 8192) lengths.push_back(n);
    lengths.push_back(5000);
    return lengths;
}

// One channel strip as the graph builds it: deck input, trim, EQ, filter, cue send, upfader and
// crossfader side, then a limiter; the cue send feeds a second chain.
struct Strip {
    Strip() {
        RebuildEffectSineTables(44100);
        trim = new CFader(0);
        trim->mLaw = CFader::kSquare;
        trim->SetInputScale(2.0);
        eq = new CEQComponent();
        eq->BindBands(kDeckEQLo, kDeckEQMid, kDeckEQHi, 0);
        filter = new CFilterComponent();
        filter->BindDeck(0);
        upfader = new CFader(0);
        upfader->mLaw = CFader::kPower;
        crossfaderSide = new CFader(0);
        chain.mSource = input = new CDecoderInput(0);
        // The cue send stands before the upfader, so the two faders behind it do not change what
        // the cue chain gets. It is a member of the strip, while its neighbours come from new.
        for (CAudioProcessingComponent* node : std::initializer_list<CAudioProcessingComponent*>{
                 trim, eq, filter, &cueSend, upfader, crossfaderSide, new CLimiter()})
            chain.mNodes.PushBack(node);
        cue.mSource = &cueSend;
    }
    // Members are destroyed in reverse order, so cue goes first, and by then it no longer points
    // at the send.
    ~Strip() {
        cue.mSource = nullptr;
    }
    // The EQ and filter get their values through the hub, which needs the bindings made in the
    // constructor; the two faders are set directly.
    void MoveKnobs() {
        SendUserIOFloatMessage(kDeckEQLo, 0, 0.2f, kDefaultDecks);
        SendUserIOFloatMessage(kDeckEQHi, 0, 0.9f, kDefaultDecks);
        SendUserIOFloatMessage(kDeckFilter, 0, 0.3f, kDefaultDecks);
        upfader->SetGain(0.7);
        crossfaderSide->SetGain(0.5);
    }

    CSend cueSend;  // outlives both chains
    CSignalChain chain;
    CSignalChain cue;
    CDecoderInput* input;
    CFader* trim;
    CEQComponent* eq;
    CFilterComponent* filter;
    CFader* upfader;
    CFader* crossfaderSide;
};

class BlockLengthTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        mDecoder.mPlaying = true;
        mDecks.mDecoders[0] = &mDecoder;
        gDeckManager = &mDecks;
        mSlotDecoder.mPlaying = true;
        mManager.mSlots[0].decoder = &mSlotDecoder;
        mManager.mLimiterOn = 1;
        gSamplePlayerManager = &mManager;
    }
    void TearDown() override {
        gDeckManager = nullptr;
        gSamplePlayerManager = nullptr;
        HubTest::TearDown();
    }

    ScopedTempFolder mFolder;  // no "eq.txt" here
    // Declared ahead of both decks because they are built from it. At 10000 frames it outlasts the
    // 6000 asked for in the chain test, so silence there cannot come from the clip running out.
    Block mClip = Noise(10000, 7);
    CTurntableDecoder mDecoder;
    decktest::MemoryDeck mDeck{mDecoder, mClip, 44100.0};
    CDeckManager mDecks;
    CTurntableDecoder mSlotDecoder;
    decktest::MemoryDeck mSlotDeck{mSlotDecoder, mClip, 44100.0};
    CSamplePlayerManager mManager;
};

}  // namespace

TEST_F(BlockLengthTest, EveryNodeTakesEveryLength) {
    Strip strip;
    strip.MoveKnobs();
    CMixer master(2);
    master.mInputs[0] = &strip.cueSend;  // a send: the mixer leaves it alone
    CSend masterTap;
    masterTap.mAutomaticClearing = true;
    master.mInputs[1] = &masterTap;
    CDuckingFader ducking;
    ducking.mTarget = 0.1;
    ducking.mFallingStep = -0.001;
    CInput device;
    // One stereo frame, though Process is called with up to 32: the deck input keeps what it
    // renders and gives it out later.
    Block unused(2);

    for (int32_t n : BlockLengths()) {
        Block block = Noise(n, static_cast<uint32_t>(n));
        Block cueBlock(2 * static_cast<size_t>(n));
        Block deviceLeft(static_cast<size_t>(n), 0.25f);
        Block deviceRight(static_cast<size_t>(n), -0.25f);
        device.mLeft = deviceLeft.data();
        device.mRight = deviceRight.data();
        // Realtime aborts on an allocation, so the buffers are made before it. The order inside
        // matters: the deck input renders in steps of up to 32 frames (33 go as 32 and 1) before
        // the chain pulls from it, and the chain fills the cue send before the cue chain reads it.
        Realtime([&] {
            for (int32_t done = 0; done < n; done += 32) strip.input->Process(unused.data(), std::min(32, n - done));
            for (int32_t done = 0; done < n; done += 32) gSamplePlayerInput.Process(unused.data(), std::min(32, n - done));
            gSamplePlayerInput.Run(unused.data(), n);
            strip.chain.Process(block.data(), n);
            strip.cue.Process(cueBlock.data(), n);
            masterTap.Process(block.data(), n);
            master.Process(block.data(), n);
            ducking.Process(block.data(), n);
            device.Process(block.data(), n);
            masterTap.Run(block.data(), n);
            strip.input->Run(block.data(), n);
        });
        // Finite output is the only value checked here; the next test compares the audio itself.
        for (float v : block) ASSERT_TRUE(std::isfinite(v)) << n;
    }
    // masterTap is declared after the mixer and so is destroyed before it; clearing the inputs
    // leaves the mixer no pointer to a dead send.
    master.mInputs[0] = master.mInputs[1] = nullptr;
}

TEST_F(BlockLengthTest, LongBlocksGiveTheAudioOfTheirPieces) {
    // The pieces each node takes a long block in.
    struct Case {
        const char* name;
        int32_t frames;
        std::vector<int32_t> pieces;
    };
    const Case cases[] = {
        {"EQ", 5000, {1536, 1536, 1536, 392}},
        {"filter", 3000, {1024, 1024, 952}},
        {"mixer", 9000, {4096, 4096, 808}},
    };
    for (const Case& c : cases) {
        // Keeps the bindings and values of the previous row's nodes out of this one.
        DestroyUserIOHub();
        auto make = [&](std::unique_ptr<CAudioProcessingComponent>& node) {
            if (std::string(c.name) == "EQ") {
                auto* eq = new CEQComponent();
                eq->BindBands(kDeckEQLo, kDeckEQMid, kDeckEQHi, 0);
                node.reset(eq);
            } else if (std::string(c.name) == "filter") {
                auto* filter = new CFilterComponent();
                filter->BindDeck(0);
                node.reset(filter);
            } else {
                auto* mixer = new CMixer(3);
                for (int i = 0; i < 3; ++i) {
                    auto* chain = new CSignalChain();
                    chain->mNodes.PushBack(new CFader(-1));
                    mixer->mInputs[i] = chain;
                }
                node.reset(mixer);
            }
        };
        std::unique_ptr<CAudioProcessingComponent> whole, pieces;
        make(whole);
        make(pieces);
        // Sent once both nodes are bound, so they get the same values before either has processed
        // a frame.
        SendUserIOFloatMessage(kDeckEQLo, 0, 0.0f, kDefaultDecks);
        SendUserIOFloatMessage(kDeckEQHi, 0, 1.0f, kDefaultDecks);
        SendUserIOFloatMessage(kDeckFilter, 0, 0.8f, kDefaultDecks);

        const Block signal = Noise(c.frames, 99);
        Block a = signal;
        Realtime([&] { whole->Process(a.data(), c.frames); });
        Block b = signal;
        int32_t at = 0;
        for (int32_t piece : c.pieces) {
            // Samples are interleaved, so the offset doubles: the second EQ piece starts at frame
            // 1536, which is float 3072.
            Realtime([&] { pieces->Process(b.data() + 2 * at, piece); });
            at += piece;
        }
        // If a row's pieces fell short of its frames, the tail of b would still be raw input and
        // the comparison would mislead.
        ASSERT_EQ(at, c.frames);
        // The floats must match exactly, with no tolerance, so state carried from piece to piece
        // has to be the same as inside one long call.
        EXPECT_EQ(a, b) << c.name;
    }
}

TEST_F(BlockLengthTest, ALongChainBlockRunsItsSourceOncePerPiece) {
    CSignalChain chain;
    auto* input = new CDecoderInput(0);
    chain.mSource = input;
    Block unused(2);
    const int32_t n = 6000;
    Block block(2 * n);
    Realtime([&] {
        // Asks for 6000 frames as 187 steps of 32 and one of 16, more than the input can hold,
        // before the chain takes any.
        for (int32_t done = 0; done < n; done += 32) input->Process(unused.data(), std::min(32, n - done));
        chain.Process(block.data(), n);
    });
    // The deck input holds 4096 frames: the second piece finds nothing rendered and is silent.
    EXPECT_DOUBLE_EQ(std::round(mDecoder.mPlayPosition * 44100.0), 4096.0);
    // Frame 4095 ends the first piece and frame 4096 starts the second; the last index, 11999, is
    // the right sample of the final frame.
    EXPECT_NE(block[2 * 4095], 0.0f);
    EXPECT_EQ(block[2 * 4096], 0.0f);
    EXPECT_EQ(block[2 * 5999 + 1], 0.0f);
}
