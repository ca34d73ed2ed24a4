// The key read-out of a deck: it takes no room without a key, widens to show up to three characters
// of the song's key text when one comes, and has its row laid out again each time.
#include "../support/DeckTestSupport.h"
#include "ControlFixture.h"
#include "ElementProbes.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/ColorManager.h"
#include "gui/GUIFlowContainer.h"
#include "gui/deck/GUIKeyInfoDisplay.h"
#include "media/EntryData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks a key display by placing it in a flow row beside a probe and watching both move. The stub
// player manager hands out one replaceable song for index 0, matching the display's `deck_id`, and
// null for other indexes. A test changes the song or its key text, broadcasts the matching
// message, ticks the display and only then reads widths and positions. The character limit is
// checked apart from this, through a static function.
class OneSongPlayers : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int32_t) override { return nullptr; }
    int32_t GetLoopPanelSelection(int32_t) override { return -1; }
    bool SelectLoopPanelSlot(int32_t, int32_t) override { return false; }
    bool CloseLoopPanel(int32_t, int32_t) override { return false; }
    CSongInfo* GetSong(int32_t i) override { return i == 0 ? song : nullptr; }
    CBufferReader* GetBufferReader(int32_t) override { return nullptr; }
    CSongInfo* song = nullptr;
};

class GUIKeyInfoDisplayTest : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        song = new decktest::CMemorySong(std::vector<float>(2 * 441), 44100.0);
        song->AddRef();
        row.SetPadding(0, 0);
        row.SetGaps(6, 0);
        row.AddChild(key = new CGUIKeyInfoDisplay(attributes.Count(), attributes.names.data(), attributes.values.data()));
        row.AddChild(neighbour = new Probe(0, 0, 20, 18));
        key->mPlayerManager = &players;
        row.SetBounds(10, 10, 300, 30);
        row.AttachToContainer(nullptr);
    }
    void TearDown() override {
        row.DetachFromContainer(nullptr);
        // The row is a member and outlives this method, so the display has to leave it before
        // being deleted, or the row would keep a dangling child pointer.
        row.RemoveChild(key);
        delete key;
        song->Release();
        ControlFixture::TearDown();
    }
    // The song is set before the broadcast, so a receiver that calls `GetSong(0)` while handling
    // the message already gets the new one. Null stands for an empty deck.
    void Load(CSongInfo* s) {
        players.song = s;
        BroadcastMessage(kChangedSongDeck, 0, reinterpret_cast<intptr_t>(&players));
        key->Tick();
    }
    const Attributes attributes{{u"deck_id", u"0"}, {u"min_width", u"48"}, {u"min_height", u"18"}};
    OneSongPlayers players;
    CGUIHorizontalFlowContainer row;
    CGUIKeyInfoDisplay* key = nullptr;
    Probe* neighbour = nullptr;
    decktest::CMemorySong* song = nullptr;
};

TEST_F(GUIKeyInfoDisplayTest, TakesRoomOnlyWhileTheSongHasAKey) {
    EXPECT_EQ(key->GetLayoutWidth(), 0);
    Load(song);
    EXPECT_EQ(key->GetLayoutWidth(), 0) << "a song without key text";
    song->SetFieldText(kFieldKey, u"11A", false);
    BroadcastMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song), 0);
    key->Tick();
    EXPECT_EQ(key->GetLayoutWidth(), 60);
    EXPECT_EQ(key->GetKeyText(), u"11A");
    // The row starts at x 10, so with the display first the neighbour lands at 10 + 60 + 6 = 76.
    EXPECT_EQ(neighbour->GetRect().left, key->GetRect().left + 60 + 6) << "the row was laid out again";

    BeginDrawToTarget();
    key->Draw();
    EndDrawToTarget();
    const CBigRect r = key->GetRect();
    EXPECT_EQ(BackBufferPixel(r.left, r.top + 3), GetThemeColor(kRGBInfoDisplayBorder)) << "the left border";
    EXPECT_EQ(BackBufferPixel(r.left + 5, r.top + 3), GetThemeColor(kRGBInfoDisplay));

    song->SetFieldText(kFieldKey, u"8A", false);
    BroadcastMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song), 0);
    key->Tick();
    EXPECT_EQ(key->GetKeyText(), u"8A");
    // Two characters take the same 60 pixels as three, so going from "11A" to "8A" leaves the
    // neighbour in place.
    EXPECT_EQ(key->GetLayoutWidth(), 60);

    Load(nullptr);
    EXPECT_EQ(key->GetLayoutWidth(), 0) << "ejected";
    EXPECT_EQ(neighbour->GetRect().left, 10) << "no room and no gap";
}

// The limit counts characters, not UTF-16 units: U+1D11E is a surrogate pair, so "A", the pair and
// "b" make three characters in four units, and the "m" after them is dropped. An unpaired
// surrogate at the end counts as one character and is kept.
TEST_F(GUIKeyInfoDisplayTest, ShowsTheFirstThreeCharactersWithoutSplittingOne) {
    const struct {
        std::u16string key, shown;
    } cases[] = {
        {u"11A", u"11A"},
        {u"11Abm", u"11A"},
        {u"C", u"C"},
        {u"\U0001D11E\U0001D11Eb", u"\U0001D11E\U0001D11Eb"},  // two characters of two units each
        {u"A\U0001D11Ebm", u"A\U0001D11Eb"},
        {u"Am\U0001D11E", u"Am\U0001D11E"},
        {std::u16string(u"Ab") + char16_t(0xD834), std::u16string(u"Ab") + char16_t(0xD834)},  // a lone half
    };
    for (const auto& c : cases) EXPECT_EQ(CGUIKeyInfoDisplay::FirstCharacters(c.key, 3), c.shown);
}

}  // namespace
