// A real deck manager with a song on deck A: a WAV file made with sox at test time, created as a
// song of the library would be and loaded by CDeckManager::LoadSong, so that the deck's buffer is
// filled by the song's own reader thread. The fixture waits until the head of the song is decoded
// and renders deck A block by block as the audio thread does; a twin deck fed with sox's decoding of
// the same file is the reference for what the deck must play.
#pragma once

#include "../support/DeckTestSupport.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "media/BufferReader.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/RealtimeGuard.h"
#include "userio/UserIO.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace decktest {

class DeckEndToEnd : public ::testing::Test {
protected:
    static constexpr double kRate = 44100.0;

    void SetUp() override {
        char pattern[] = "/tmp/velmar-deck-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        mManager = new CDeckManager(CDeckManager::kMaxDecks);
        gDeckManager = mManager;
    }
    void TearDown() override {
        gDeckManager = nullptr;
        delete mManager;
        for (CSongInfo* song : mSongs) song->Release();
        DiscardPostedMessages();
        DestroyUserIOHub();
        std::filesystem::remove_all(mDir);
    }

    // A stereo WAV of `seconds` made by sox from its synth arguments; returns the path.
    std::string MakeWave(const std::string& name, double seconds, const std::string& synth) {
        const std::string path = mDir + "/" + name;
        const std::string command = "sox -q -n -r 44100 -c 2 -b 16 '" + path + "' synth " + std::to_string(seconds) +
                                    " " + synth + " 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return path;
    }
    // sox's decoding of the file: interleaved stereo floats.
    std::vector<float> ReferencePcm(const std::string& path) {
        const std::string raw = path + ".f32";
        const std::string command = "sox -q '" + path + "' -t f32 -e floating-point '" + raw + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(raw, std::ios::binary);
        std::vector<float> pcm;
        float sample;
        while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) pcm.push_back(sample);
        return pcm;
    }
    // A song for the file, held by the fixture.
    CSongInfo* Song(const std::string& path) {
        CSongInfo* song = CreateSongForPath(0, WideFromUtf8(path.c_str()), false, false, false);
        EXPECT_NE(song, nullptr);
        if (song) {
            song->AddRef();
            mSongs.push_back(song);
        }
        return song;
    }
    // Delivers the posted messages until the deck's buffer holds `blocks` blocks from the start; the
    // bound only catches a reader that never fills (a sanitizer build on a busy machine is slow).
    bool WaitForBlocks(int32_t deck, int32_t blocks) {
        CScratchDynBuffer* buffer = mManager->GetBuffer(deck);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            // Nothing plays and nothing wakes the reader: a new song's reader fills the head of
            // the song on its own.
            DispatchPostedMessages();
            int32_t first = 0, last = 0;
            buffer->GetFilledRange(first, last);
            if (buffer->IsLengthTaken() && first == 0 && last >= std::min(blocks, buffer->GetLastBlock() + 1)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Renders `frames` of the deck in audio blocks, as the audio thread does.
    static std::vector<float> Render(CTurntableDecoder& decoder, int32_t frames) {
        return decktest::RenderFrames(decoder, frames);
    }

    std::string mDir;
    CDeckManager* mManager = nullptr;
    std::vector<CSongInfo*> mSongs;
};

}  // namespace decktest
