// The deck read-outs of the whole program on the in-memory window: a tagged song with a key and a
// cover dropped on deck A shows its key, its cover (with covers on the decks), a platter ring that
// grows as it plays and its rhythm graph in the tempo row; a click on its time read-out switches the
// time shown.
#include "AppRig.h"
#include "MessageIds.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/deck/GUIDisplayTime.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "media/BufferReader.h"
#include "gui/deck/GUIKeyInfoDisplay.h"
#include "media/SongInfo.h"

#include <cmath>

namespace {

class DeckReadouts : public AppRig {
protected:
    template <class T>
    static T* Find(std::u16string_view name) {
        return dynamic_cast<T*>(gLayoutManager->FindElement(name));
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

    // The time left at first; a click shows the time played, another the time left again.
    auto* time = Find<CGUIInfoDisplay>(u"Remaining Time A");
    ASSERT_NE(time, nullptr);
    auto shows = [&](bool left) {
        CSongInfo* song = gDeckManager->GetSong(0);
        const double played = gDeckManager->GetBufferReader(0)->GetPlayPosition() / song->mSampleRate * 1000.0;
        const double ms = left ? song->GetLengthMs() - played : played;
        return time->GetText() == CGUIDisplayTime::TimeText(static_cast<float>(ms), CGUIDisplayTime::kTenths);
    };
    EXPECT_TRUE(TickUntil([&] { return shows(true); })) << Utf8FromWide(time->GetText());
    ClickOn(u"Remaining Time A");
    EXPECT_TRUE(TickUntil([&] { return shows(false); })) << Utf8FromWide(time->GetText());
    ClickOn(u"Remaining Time A");
    EXPECT_TRUE(TickUntil([&] { return shows(true); })) << Utf8FromWide(time->GetText());
}

}  // namespace
