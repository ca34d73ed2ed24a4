// CGUIImageManager: the element that decodes one song's cover image and shows it scaled into its
// rectangle with a one-pixel frame (the library panel's cover, and through a subclass the deck's).
// kChangeImage (song) and kSongArtChanged (song) make that song current; its cover is decoded at the
// element's next task run. In follow-library mode (the library panel turns it on) the element shows
// the cover of the song selected in "Main Library" once the selection has been still for 500 ms,
// with the placeholders "No Album Art" and "Corrupt" / "Image Tag". Image files dropped on it are
// broadcast as kArtDrop (path, element).
//
// GUI thread: the element, its task and the decoding. The bus messages may come from other threads
// (the song writer broadcasts kSongArtChanged on its own); they only hand over the song under a lock.
#pragma once

#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "gui/GUIBitmap.h"
#include "gui/GUITaskElement.h"
#include "metadata/CoverImage.h"

#include <cstdint>

class CSongInfo;

class CGUIImageManager : public CGUITaskElement, public CMessageReceiver {
public:
    static constexpr uint32_t kSettleDelayMs = 500;
    static constexpr int32_t kPlaceholderSide = 128;

    CGUIImageManager();
    ~CGUIImageManager() override;

    void Draw() override;
    bool Drop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    bool CanAcceptDrop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    // Broadcasts kArtDrop (path, this) for each dropped image file, in the drop's order.
    virtual void PostDroppedFiles(CGUIDragonDrop* payload);
    virtual CGUIBitmap* GetImage() { return &mImage; }
    virtual int32_t GetImageWidth() { return mImageWidth; }
    virtual int32_t GetImageHeight() { return mImageHeight; }

    float GetUrgency(uint32_t now) override;
    void Run() override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // The song's cover into the image; false when it has none that decodes.
    bool LoadSongCover(CSongInfo* song);
    void SetFollowLibrary(bool follow) { mFollowLibrary = follow; }
    bool IsFollowingLibrary() const { return mFollowLibrary; }
    bool HasNoArt() const { return mNoArt; }
    bool IsCorrupt() const { return mCorrupt; }
    // The song whose cover is wanted (the element keeps its reference), or null.
    CSongInfo* GetSong();

protected:
    // Makes the song current (the element takes its own reference) and notes the change.
    void ChangeSong(CSongInfo* song);
    // The image becomes a black placeholder with one or two centred lines of text.
    void MakePlaceholder(const char16_t* first, const char16_t* second);
    // The decoder's pixels into the image, at their own size.
    void CopyDecodedImage();

private:
    CGUIBitmap mImage;
    CCoverDecoder mDecoder;
    int32_t mImageWidth = 0;
    int32_t mImageHeight = 0;
    CLock mSongLock;  // the song and the change, which bus messages of other threads set
    CSongInfo* mSong = nullptr;
    bool mChanged = true;
    uint32_t mChangeTime = 0;
    bool mNoArt = false;
    bool mCorrupt = false;
    bool mFollowLibrary = false;
};
