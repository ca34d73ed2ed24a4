// The deck read-outs of the whole program on the in-memory window: a tagged song with a key and a
// cover dropped on deck A shows its key, its cover (with covers on the decks), a platter ring that
// grows as it plays and its rhythm graph in the tempo row; a click on its time read-out switches the
// time shown; the master tempo read-outs follow a deck synced to it; a pad carries its deck's song;
// a deck's pitch, BPM and tapped-tempo read-outs tell the same tempo, also when sync sets it.
#include "AppRig.h"
#include "MessageIds.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/deck/GUIDisplayTime.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "media/BufferReader.h"
#include "gui/deck/GUIKeyInfoDisplay.h"
#include "gui/deck/GUIMasterTempoInfoDisplay.h"
#include "gui/deck/GUITapTempoControl.h"
#include "gui/GUISlider.h"
#include "media/SongInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

class DeckReadouts : public AppRig {
protected:
    template <class T>
    static T* Find(std::u16string_view name) {
        return dynamic_cast<T*>(gLayoutManager->FindElement(name));
    }
    // A press on one element, a drag in steps and a release on the other.
    void DragFromTo(std::u16string_view from, std::u16string_view to) {
        const CBigRect a = RectOf(from), b = RectOf(to);
        ASSERT_GT(a.right - a.left, 0);
        ASSERT_GT(b.right - b.left, 0);
        const int32_t x0 = (a.left + a.right) / 2, y0 = (a.top + a.bottom) / 2;
        // Near the target's top: a deck's middle is covered by its buttons.
        const int32_t x1 = (b.left + b.right) / 2, y1 = b.top + std::min<int32_t>(20, (b.bottom - b.top) / 2);
        Mouse(WindowEventType::MouseDown, x0, y0);
        for (int32_t step = 1; step <= 20; ++step)
            Mouse(WindowEventType::MouseMove, x0 + (x1 - x0) * step / 20, y0 + (y1 - y0) * step / 20);
        Mouse(WindowEventType::MouseUp, x1, y1);
    }
    // A sine tone of the given length and pitch, as an MP3 whose tag gives its tempo.
    bool MakeTaggedTone(const std::string& mp3, int seconds, int hertz, int bpm) {
        const std::string wav = mp3 + ".wav";
        return testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + wav + "' synth " + std::to_string(seconds) + " sine " +
                              std::to_string(hertz) + " gain -6") &&
               testfiles::Run("lame --quiet -b 192 --tv TBPM=" + std::to_string(bpm) + " '" + wav + "' '" + mp3 + "'");
    }
    // Window pixels inside the element that are near the colour.
    int32_t PixelsNear(std::u16string_view name, uint32_t colour) {
        const CBigRect r = RectOf(name);
        int32_t n = 0;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) {
                const uint32_t p = CanvasPixel(x, y) & 0xFFFFFF;
                int32_t far = 0;
                for (int shift = 0; shift <= 16; shift += 8)
                    far = std::max(far, std::abs(static_cast<int32_t>((p >> shift) & 0xFF) - static_cast<int32_t>((colour >> shift) & 0xFF)));
                n += far < 24;
            }
        return n;
    }
};

TEST_F(DeckReadouts, ASongsKeyCoverRingGraphAndTimeShowOnItsDeck) {
    // A pure red 16 x 16 cover, and a 120 BPM click track tagged with the key and the cover.
    const std::string cover = dir + "/cover.png";
    ASSERT_TRUE(testfiles::Run(
        "python3 -c \"import zlib,struct\n"
        "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
        "raw=b''.join(b'\\\\x00'+b'\\\\xff\\\\x00\\\\x00'*16 for _ in range(16))\n"
        "open('" + cover + "','wb').write(b'\\\\x89PNG\\\\r\\\\n\\\\x1a\\\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',16,16,8,2,0,0,0))"
        "+chunk(b'IDAT',zlib.compress(raw))+chunk(b'IEND',b''))\""));
    const std::string wav = dir + "/clicks.wav", mp3 = dir + "/keyed.mp3";
    ASSERT_TRUE(testfiles::Run("sox -R -r 44100 -c 2 -n -b 16 '" + dir + "/beat.wav' synth 0.02 sine 1000 pad 0 0.48"));
    ASSERT_TRUE(testfiles::Run("sox '" + dir + "/beat.wav' '" + wav + "' repeat 59"));
    ASSERT_TRUE(testfiles::Run("lame --quiet -b 192 --tv TBPM=120 --tv TKEY=8A --ti '" + cover + "' '" + wav + "' '" + mp3 + "'"));

    // Covers on the decks, from the display settings.
    OpenSetupTab(u"Display Setup Button");
    ClickOn(u"Display Deck Album Art Button");
    Tick();
    ClickOn(u"Rirurez Button");  // back to the decks
    Tick();
    ASSERT_EQ(gLayoutManager->GetCurrentScreen(), kMainScreen - kAllScreens);

    const uint64_t emptyGraph = PixelsOf(u"Tempo Display");
    LoadByDrop(u"Deck A", 0, mp3);
    ASSERT_TRUE(TickUntil([] { return Find<CGUIKeyInfoDisplay>(u"Key A")->GetKeyText() == u"8A"; }));
    EXPECT_EQ(Find<CGUIKeyInfoDisplay>(u"Key A")->GetLayoutWidth(), 60);
    EXPECT_TRUE(TickUntil([&] { return PixelsNear(u"Deck Album Art A", 0xFF0000) > 100; })) << "the cover's pixels";

    ClickOn(u"Play A");
    const CBigRect pad = RectOf(u"Pad A");
    // The ring's grey reaches further clockwise as the song plays.
    auto greyInRing = [&] { return PixelsNear(u"Pad A", 0x999999); };
    PlayFor(1.0);
    Tick();
    const int32_t early = greyInRing();
    PlayFor(4.0);
    Tick();
    EXPECT_GT(greyInRing(), early) << "Pad A's ring grows while the song plays (" << pad.left << "," << pad.top << ")";
    EXPECT_TRUE(TickUntil([&] { return PixelsOf(u"Tempo Display") != emptyGraph; })) << "the tempo row shows its graph";

    // The time played at first (the deck's time format starts at 0); a click shows the time left,
    // another the time played again.
    auto* time = Find<CGUIInfoDisplay>(u"Remaining Time A");
    ASSERT_NE(time, nullptr);
    auto shows = [&](bool left) {
        CSongInfo* song = gDeckManager->GetSong(0);
        const double played = gDeckManager->GetBufferReader(0)->GetPlayPosition() / song->mSampleRate * 1000.0;
        const double ms = left ? song->GetLengthMs() - played : played;
        return time->GetText() == CGUIDisplayTime::TimeText(static_cast<float>(ms), CGUIDisplayTime::kTenths);
    };
    EXPECT_TRUE(TickUntil([&] { return shows(false); })) << Utf8FromWide(time->GetText());
    ClickOn(u"Remaining Time A");
    EXPECT_TRUE(TickUntil([&] { return shows(true); })) << Utf8FromWide(time->GetText());
    ClickOn(u"Remaining Time A");
    EXPECT_TRUE(TickUntil([&] { return shows(false); })) << Utf8FromWide(time->GetText());

    // Deck B's pad has no song to carry: dragged onto deck A it leaves A's song there.
    CSongInfo* songA = gDeckManager->GetSong(0);
    DragFromTo(u"Pad B", u"Deck A");
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_EQ(gDeckManager->GetSong(0), songA);
    EXPECT_EQ(gDeckManager->GetSong(1), nullptr);

    // A 126 BPM song plays on deck B; once B plays synced to A, the master tempo is A's.
    const std::string other = dir + "/other.mp3";
    ASSERT_TRUE(MakeTaggedTone(other, 10, 550, 126));
    LoadByDrop(u"Deck B", 1, other);
    ClickOn(u"Play B");
    PlayFor(0.5);
    auto* masterBpm = Find<CGUIMasterTempoInfoDisplay>(u"Master BPM");
    ASSERT_NE(masterBpm, nullptr);
    EXPECT_EQ(masterBpm->GetMasterBpm(), 0.0) << "no deck in sync";
    ClickOn(u"Sync B");
    PlayFor(0.5);
    EXPECT_TRUE(TickUntil([&] { return std::fabs(masterBpm->GetMasterBpm() - 120.0) < 0.01; }))
        << masterBpm->GetMasterBpm();
    EXPECT_EQ(Find<CGUIMasterTempoInfoDisplay>(u"Master Sync")->GetState(), 1);
    EXPECT_EQ(Find<CGUIMasterTempoInfoDisplay>(u"Master Link B")->GetState(),
              CGUIMasterTempoInfoDisplay::kFollowsLocked);
    EXPECT_EQ(Find<CGUIMasterTempoInfoDisplay>(u"Master Link A")->GetState(), CGUIMasterTempoInfoDisplay::kNotLinked);

    // Deck A's pad carries its song: dragged onto deck B it loads it there.
    DragFromTo(u"Pad A", u"Deck B");
    EXPECT_TRUE(TickUntil([&] {
        CSongInfo* loaded = gDeckManager->GetSong(1);
        return loaded && loaded->GetPath() == songA->GetPath();
    })) << "the song dragged from Pad A is not on deck B";
}

// Deck B's tempo read-outs (its pitch, its BPM and the tempo beside the tap button) tell the tempo it
// is set to: the DJ's move of its pitch slider, then the tempo sync gives it, deck A's 124 BPM,
// whatever the slider still shows.
TEST_F(DeckReadouts, ADecksPitchAndBpmReadOutsFollowTheTempoSyncGivesIt) {
    const std::string a = dir + "/a.mp3", b = dir + "/b.mp3";
    ASSERT_TRUE(MakeTaggedTone(a, 20, 330, 124));
    ASSERT_TRUE(MakeTaggedTone(b, 20, 550, 100));
    LoadByDrop(u"Deck A", 0, a);
    LoadByDrop(u"Deck B", 1, b);
    ClickOn(u"Play A");

    // The DJ moves deck B's pitch slider up a little.
    auto* slider = Find<CGUISlider>(u"Velocity Slider B");
    ASSERT_NE(slider, nullptr);
    const CBigRect r = slider->GetRect();
    const int32_t x = (r.left + r.right) / 2;
    const int32_t from = r.top + static_cast<int32_t>((1.0f - slider->GetYPosition()) * slider->GetYTravel()) +
                         ((r.bottom - r.top) - slider->GetYTravel()) / 2;
    Mouse(WindowEventType::MouseDown, x, from);
    for (int32_t y = from; y >= from - 40; y -= 8) Mouse(WindowEventType::MouseMove, x, y);
    Mouse(WindowEventType::MouseUp, x, from - 40);
    PlayFor(0.5);

    auto* pitch = Find<CGUIInfoDisplay>(u"Pitch B");
    auto* bpm = Find<CGUIInfoDisplay>(u"BPM B");
    auto* tapped = Find<CGUITapTempoControl>(u"Tap Tempo B");
    ASSERT_TRUE(pitch && bpm && tapped);
    // Each read-out, as a number: the pitch in percent, the BPM, the tempo beside the tap button.
    const auto number = [](const std::u16string& text) {
        const std::string utf8 = Utf8FromWide(text);
        char* end = nullptr;
        const double value = std::strtod(utf8.c_str(), &end);
        return end != utf8.c_str() ? value : -1000.0;
    };
    const auto readOuts = [&] {
        return Utf8FromWide(pitch->GetText()) + " % / " + Utf8FromWide(bpm->GetText()) + " BPM / " +
               Utf8FromWide(tapped->GetText());
    };
    // All three tell the tempo, to the digits they show (the BPM as a whole number).
    const auto tell = [&](double tempo) {
        return std::fabs(number(tapped->GetText()) - tempo) < 0.006 &&
               std::fabs(100.0 + number(pitch->GetText()) - tempo) < 0.006 &&
               std::fabs(number(bpm->GetText()) - tempo) < 1.0;
    };
    const double moved = gDeckManager->GetDecoder(1)->GetCurrentTempo();
    ASSERT_GT(moved, 101.0) << "the slider did not move the pitch";
    EXPECT_TRUE(TickUntil([&] { return tell(moved); }, 2000)) << readOuts() << " for " << moved;

    ClickOn(u"Sync B");
    EXPECT_TRUE(TickUntil([&] { return tell(124.0); }, 2000)) << readOuts();
}

}  // namespace
