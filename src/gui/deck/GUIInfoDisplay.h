// CGUIInfoDisplay: the small text read-out of the deck area: one piece of information (title,
// artist, length, play time, BPM and more) about one deck, chosen by its `display_type`. So far the
// least of it: its kind, its deck (the deck-component attributes), its colours and font, and the
// problem of a song the deck cannot play: it follows the deck's song messages and keeps the song
// state (0 normal, 1 missing file, 4 unsupported or unreadable file), and the title and artist kinds
// then show the deck's error text. The read-outs themselves come with the deck-display work. GUI
// thread.
#pragma once

#include "core/MessageReceiver.h"
#include "deck/DeckComponent.h"
#include "gui/GUIElement.h"

#include <cstdint>
#include <string>
#include <string_view>

class CGUIInfoDisplay : public CGUIElement, public CMessageReceiver, public CDeckComponent {
public:
    enum Kind : int32_t { kSongTitle = 0, kArtist = 1 };
    enum SongState : int32_t { kNormal = 0, kMissingFile = 1, kUnsupportedFile = 4 };

    // Reads the attributes and joins the deck's song messages.
    CGUIInfoDisplay(int32_t count, const std::u16string_view* names, const std::u16string_view* values);
    ~CGUIInfoDisplay() override;

    // The element's attributes, the deck component's, then `display_type` (the kind by its name; an
    // unknown name keeps the kind), `text_color`, `background` and `font`.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;
    // For this deck: kChangedSongDeck (deck, manager) takes the deck's song and its state from the
    // song; kMissingSongDeck (deck, manager) sets state 1; kUnsupportedSongDeck (song, engine), when
    // the engine is this deck's, sets state 4 with the song's reason and detail as the two texts;
    // kChangedSongInfo (song) of the shown song sets state 0. Each marks the element for redraw.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // With state 1 or 4 the title and artist kinds draw the error text over the background.
    void Draw() override;

    // The error text the element shows; empty when it shows none.
    std::u16string GetErrorText() const;
    int32_t GetKind() const { return mKind; }
    int32_t GetSongState() const { return mSongState; }

private:
    int32_t mKind = kSongTitle;
    int32_t mSongState = kNormal;
    CSongInfo* mSong = nullptr;  // not owned
    bool mHasTexts = false;
    std::u16string mFirstText;
    std::u16string mSecondText;
    uint32_t mTextColor = 0xCCCCCC;
    uint32_t mBackground = 0x000000;
    int32_t mFont = 5;
    bool mErrorShown = false;
};
