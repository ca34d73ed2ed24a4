/*
 * Keeps a cover element on the song of one deck: bus messages tell it when that deck's song
 * changes and whether covers are wanted, and the layout attributes set the deck they are checked
 * against.
 */
#include "gui/deck/GUIDeckAlbumArtDisplay.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/VirtualPlayerManager.h"

CGUIDeckAlbumArtDisplay::CGUIDeckAlbumArtDisplay() {
    CTask::SetName(u"CGUIDeckAlbumArtDisplay");
    SubscribeInternalMessage(kChangedSongDeck, this);
    SubscribeInternalMessage(kShowAlbumArt, this);
}

CGUIDeckAlbumArtDisplay::~CGUIDeckAlbumArtDisplay() {
    UnsubscribeInternalMessage(kChangedSongDeck, this);
    UnsubscribeInternalMessage(kShowAlbumArt, this);
}

void CGUIDeckAlbumArtDisplay::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                                 const std::u16string_view* values) {
    ParseLayoutAttributes(count, names, values);
    CGUIElement::ApplyXmlAttributes(count, names, values);
}

bool CGUIDeckAlbumArtDisplay::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kChangedSongDeck: {
            // A zero q accepts the message for whichever player manager this element has, while
            // any other q must be that very manager, so the same deck number elsewhere is left
            // alone.
            if (p != mDeckId || (q && q != reinterpret_cast<intptr_t>(mPlayerManager))) return false;
            CSongInfo* song = mPlayerManager ? mPlayerManager->GetSong(mDeckId) : nullptr;
            // A null song counts as a change too, while a repeat of the shown song sets nothing.
            if (song != CGUIImageManager::GetSong()) ChangeSong(song);
            return true;
        }
        case kChangeImage:
            return true;
        case kShowAlbumArt:
            SetTakesUpSpace(p != 0);
            SetVisible(p != 0);
            return false;
        default:
            return false;
    }
}
