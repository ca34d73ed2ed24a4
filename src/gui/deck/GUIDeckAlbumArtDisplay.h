// CGUIDeckAlbumArtDisplay: the cover of the song loaded on one deck. It is the library's cover
// element bound to a deck: the song comes from the deck (kChangedSongDeck), never from the library's
// selection. It shows while "Covers on the decks" is on (kShowAlbumArt) and takes no room otherwise.
// GUI thread, as the cover element.
#pragma once

#include "deck/DeckComponent.h"
#include "gui/GUIImageManager.h"

#include <cstdint>
#include <string_view>

class CGUIDeckAlbumArtDisplay : public CGUIImageManager, public CDeckComponent {
public:
    CGUIDeckAlbumArtDisplay();
    ~CGUIDeckAlbumArtDisplay() override;

    // The deck's attributes, then the element's.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names, const std::u16string_view* values) override;
    // kChangedSongDeck for its deck takes the deck's song; kChangeImage (the library's selection) is
    // taken and ignored; kShowAlbumArt shows or hides the element (never consumed).
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
};
