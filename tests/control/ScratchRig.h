// The central controller as the program has it, for tests of its message handlers: the canvas, the
// four decks, a layout manager built from the test's own small layout text (the named elements the
// handlers keep in step) and the controller itself, which sees every broadcast first. The teardown
// stops the workers first and deletes in the program's order.
#pragma once

#include "audio/AudioStream.h"
#include "audio/NativeMixer.h"
#include "audio/StandalonePlayer.h"
#include "ControllerTeardown.h"
#include "control/Scratch.h"
#include "userio/UserIO.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/Canvas.h"
#include "gui/GUIButton.h"
#include "gui/GUISlider.h"
#include "gui/LayoutManager.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "core/TextUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// A library list as the deck manager's navigator shows it: the songs in order; the next song after
// the last is none (the caller wraps to the first).
class FakeList : public CSongListNavigator {
public:
    CSongInfo* GetNextSong(const void* list, CSongInfo* song) override {
        auto it = Position(list, song);
        return it == mSongs.end() || it + 1 == mSongs.end() ? nullptr : *(it + 1);
    }
    CSongInfo* GetPreviousSong(const void* list, CSongInfo* song) override {
        auto it = Position(list, song);
        return it == mSongs.end() || it == mSongs.begin() ? nullptr : *(it - 1);
    }
    CSongInfo* GetFirstSong(const void* list) override {
        return list == this && !mSongs.empty() ? mSongs.front() : nullptr;
    }
    int32_t GetRowCount(const void* list) override { return list == this ? static_cast<int32_t>(mSongs.size()) : 0; }
    const void* GetSelectedList() override { return this; }

    std::vector<CSongInfo*> mSongs;

private:
    std::vector<CSongInfo*>::iterator Position(const void* list, CSongInfo* song) {
        return list == this ? std::find(mSongs.begin(), mSongs.end(), song) : mSongs.end();
    }
};

class ScratchRig : public ::testing::Test {
protected:
    // The elements of the test, inside the root container; each entry one layout line.
    explicit ScratchRig(std::string elements) : mElements(std::move(elements)) {}
    // The program's own window, from its built-in layout.
    struct BuiltInLayout {};
    explicit ScratchRig(BuiltInLayout) : mBuiltIn(true) {}

    void SetUp() override {
        ClearSettings();
        mBufferFrames = gAudioBufferSizeFrames;
        InitCanvas(mRect);
        gDeckManager = new CDeckManager(CDeckManager::kMaxDecks);
        gLayoutManager = mBuiltIn ? new CGUILayoutManager(mRect)
                                           : new CGUILayoutManager(mRect, "<CGUIVerticalFlowContainer id=\"Base Panel\">" +
                                                                              mElements + "</CGUIVerticalFlowContainer>");
        gScratch = new CScratch(mRect);
        DispatchPostedMessages();
    }

    void TearDown() override {
        if (gNativeMixer) DisconnectAudio();
        controltest::DeleteController();
        delete gDeckManager;
        gDeckManager = nullptr;
        for (CSongInfo* song : mSongs) song->Release();
        DiscardPostedMessages();
        DestroyUserIOHub();
        FreeCanvas();
        if (!mDir.empty()) std::filesystem::remove_all(mDir);
        gAudioBufferSizeFrames = mBufferFrames;
        ClearSettings();
    }

    // The settings the handlers write; the controller's start writes some of them too.
    static void ClearSettings() {
        for (std::u16string_view name : {kSettingAudioBufferSizeSamples, kSettingAudioAutogainOn,
                                         kSettingAudioAutogainValue, kSettingOfflineGain})
            DeleteSettingValue(name);
    }

    CTurntableDecoder& Engine(int32_t deck) { return *gDeckManager->GetDecoder(deck); }
    template <class T = CGUIElement>
    T* Find(std::u16string_view name) {
        T* element = dynamic_cast<T*>(gLayoutManager->FindElement(name));
        EXPECT_NE(element, nullptr) << "no element " << std::string(name.begin(), name.end());
        return element;
    }
    CGUIButton* Button(std::u16string_view name) { return Find<CGUIButton>(name); }
    CGUISlider* Slider(std::u16string_view name) { return Find<CGUISlider>(name); }
    bool On(std::u16string_view name) { return Button(name) && Button(name)->IsOn(); }

    // A song for a path, held by the rig: a WAV of a sine tone made by sox (one second unless said),
    // or with `missing` a path where no file is.
    CSongInfo* Song(const std::string& name, bool missing = false, double seconds = 1.0) {
        if (mDir.empty()) {
            char pattern[] = "/tmp/velmar-scratch-XXXXXX";
            EXPECT_NE(mkdtemp(pattern), nullptr);
            mDir = pattern;
        }
        const std::string path = mDir + "/" + name;
        if (!missing) {
            const std::string command = "sox -q -n -r 44100 -c 2 -b 16 '" + path + "' synth " + std::to_string(seconds) +
                                        " sine 440 2>/dev/null";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
        CSongInfo* song = CreateSongForPath(0, WideFromUtf8(path), false, false, false);
        EXPECT_NE(song, nullptr);
        if (song) {
            song->AddRef();
            mSongs.push_back(song);
        }
        return song;
    }

    const CBigRect mRect{0, 700, 0, 1024};

private:
    int32_t mBufferFrames = 0;
    std::string mElements;
    bool mBuiltIn = false;
    std::string mDir;
    std::vector<CSongInfo*> mSongs;
};
