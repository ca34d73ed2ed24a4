/*
 * Keeps a wanted song, decodes its cover in the element's task run and paints the result stretched
 * into the element. A song arrives by bus message or, in follow-library mode, from the focused
 * table inside Run; ChangeSong stores it and sets mChanged. GetUrgency decides when the task is
 * due, and Run takes the change, decodes and falls back to a placeholder in follow-library mode.
 * mSong, mChanged and mChangeTime are shared with the threads that send messages and are guarded
 * by mSongLock.
 */
#include "gui/GUIImageManager.h"

#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIDragonDrop.h"
#include "gui/LayoutManager.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUISongContainer.h"
#include "media/SongInfo.h"
#include "platform/GdiBitmap.h"
#include "platform/Threads.h"

#include <algorithm>

namespace {

constexpr int32_t kNotDue = -1;

}  // namespace

CGUIImageManager::CGUIImageManager() : mImage(CBigRect(0, kPlaceholderSide, 0, kPlaceholderSide)) {
    mChangeTime = platform::MillisecondClock();
    SubscribeInternalMessage(kChangeImage, this);
    SubscribeInternalMessage(kSongArtChanged, this);
}

CGUIImageManager::~CGUIImageManager() {
    UnsubscribeInternalMessage(kChangeImage, this);
    UnsubscribeInternalMessage(kSongArtChanged, this);
    CLockGuard guard(mSongLock);
    if (mSong) mSong->Release();
    mSong = nullptr;
}

CSongInfo* CGUIImageManager::GetSong() {
    // Adds no reference; the callers in this class only compare the address.
    CLockGuard guard(mSongLock);
    return mSong;
}

void CGUIImageManager::ChangeSong(CSongInfo* song) {
    // Referenced before the old song is released: kSongArtChanged may name the current song again,
    // whose last reference could otherwise go. The release waits until the lock is open, so
    // nothing it sets off runs under mSongLock.
    if (song) song->AddRef();
    CSongInfo* previous = nullptr;
    {
        CLockGuard guard(mSongLock);
        previous = mSong;
        mSong = song;
        mChanged = true;
        mChangeTime = platform::MillisecondClock();
    }
    if (previous) previous->Release();
    RequestRedraw();
}

bool CGUIImageManager::OnMessage(int32_t id, intptr_t p, intptr_t) {
    auto* song = reinterpret_cast<CSongInfo*>(p);
    if (id == kChangeImage) {
        // The same song again is no news here, while kSongArtChanged always passes, since the art
        // may differ for the same song.
        if (song != GetSong()) ChangeSong(song);
        return true;
    }
    if (id == kSongArtChanged) {
        ChangeSong(song);
        return true;
    }
    return false;
}

bool CGUIImageManager::LoadSongCover(CSongInfo* song) {
    if (!mDecoder.LoadSongCover(song)) {
        mCorrupt = mDecoder.IsCorrupt();
        if (mCorrupt) CopyDecodedImage();
        return false;
    }
    mCorrupt = mDecoder.IsCorrupt();
    CopyDecodedImage();
    return true;
}

void CGUIImageManager::CopyDecodedImage() {
    const CCoverImage& decoded = mDecoder.Image();
    mImageWidth = decoded.width;
    mImageHeight = decoded.height;
    // The buffer is remade only when the size changes. mStride counts pixels, not bytes, and the
    // copy sets the top byte to make each pixel opaque.
    if (mImage.Width() != decoded.width || mImage.Height() != decoded.height)
        mImage.InitBlank(CBigRect(0, decoded.height, 0, decoded.width));
    if (!mImage.mPixels) return;
    for (int32_t y = 0; y < decoded.height; ++y) {
        uint32_t* row = mImage.mPixels + static_cast<size_t>(y) * mImage.mStride;
        for (int32_t x = 0; x < decoded.width; ++x) row[x] = 0xFF000000u | decoded.At(x, y);
    }
}

void CGUIImageManager::MakePlaceholder(const char16_t* first, const char16_t* second) {
    if (mImage.Width() != kPlaceholderSide || mImage.Height() != kPlaceholderSide)
        mImage.InitBlank(CBigRect(0, kPlaceholderSide, 0, kPlaceholderSide));
    mImageWidth = mImageHeight = kPlaceholderSide;
    if (!mImage.mPixels) return;
    for (int32_t y = 0; y < kPlaceholderSide; ++y)
        std::fill_n(mImage.mPixels + static_cast<size_t>(y) * mImage.mStride, kPlaceholderSide, 0xFF000000u);
    if (!HasCanvas()) return;
    mImage.MakeDrawTarget();
    SelectFont(0);
    uint8_t ink[3];
    uint8_t paper[3] = {0, 0, 0};
    ColorToRgbBytes(0xCCCCCC, ink);
    SetTextColors(ink, paper);
    const uint32_t format = platform::TextFormat::kSingleLine | platform::TextFormat::kVCenter |
                            platform::TextFormat::kNoPrefix | platform::TextFormat::kCenter;
    auto line = [&](const char16_t* text, int32_t top) {
        const int32_t half = GetTextWidth(text) / 2;
        // The arguments run top, bottom, left, right. The band is centred on 64, the middle of the
        // 128 wide image: a text 40 wide gives 43 to 85, one pixel to spare on either side.
        const CBigRect band(top, top + 16, 63 - half, 65 + half);
        DrawTextInRect(text, &band, format);
    };
    line(first, 48);
    if (second) line(second, 64);
    mImage.ReleaseDrawTarget();
}

float CGUIImageManager::GetUrgency(uint32_t now) {
    if (mFollowLibrary) {
        auto* library = MainLibraryPanel();
        if (!library || !library->IsVisible()) return kNotDue;
        uint32_t changed = 0;
        {
            CLockGuard guard(mSongLock);
            changed = mChangeTime;
        }
        // Each ChangeSong restarts this wait. The unsigned subtraction stays right when the
        // millisecond clock wraps.
        if (now - changed <= kSettleDelayMs) return kNotDue;
        const uint32_t since = now - mLastRunTime.load(std::memory_order_relaxed);
        // Seconds since the last run, less a hundredth: 250 ms gives 0.24, so the value rises the
        // longer the task waits.
        return static_cast<float>(since) / 1000.0f - 0.01f;
    }
    bool changed = false;
    {
        CLockGuard guard(mSongLock);
        changed = mChanged;
    }
    // Set before the visibility test, so a change that comes while the element is hidden is still
    // due once it shows. mChanged is only read here; Run clears it.
    if (changed || IsRedrawPending()) SetNeedsRedraw(true);
    if (!IsVisible() || !IsAttached()) return kNotDue;
    return NeedsRedraw() ? 1.0f : kNotDue;
}

void CGUIImageManager::Run() {
    mLastRunTime.store(platform::MillisecondClock(), std::memory_order_relaxed);
    if (mFollowLibrary) {
        auto* library = MainLibraryPanel();
        CGUISongContainer* table = library ? library->GetFocusedTable() : nullptr;
        CSongInfo* selected = table ? table->GetCurrentSongInfo() : nullptr;
        if (selected != GetSong()) ChangeSong(selected);
    }
    bool changed = false;
    CSongInfo* song = nullptr;
    {
        CLockGuard guard(mSongLock);
        changed = mChanged;
        // Taken and cleared in one step under the lock: a song arriving during the decoding sets
        // mChanged again for the next run. The extra reference keeps this song alive meanwhile,
        // even if ChangeSong drops the element's own.
        mChanged = false;
        if (changed && mSong) {
            song = mSong;
            song->AddRef();
        }
    }
    if (changed) {
        mCorrupt = false;
        mNoArt = false;
        mDecoder.ClearImage();
        if (mImage.mPixels)
            for (int32_t y = 0; y < mImage.Height(); ++y)
                std::fill_n(mImage.mPixels + static_cast<size_t>(y) * mImage.mStride, mImage.Width(), 0xFF000000u);
        // Without a song the image stays black outside follow-library mode. Below, mCorrupt is
        // tested first because it can be set with either result of LoadSongCover.
        mNoArt = !(song && LoadSongCover(song));
        if (mFollowLibrary) {
            if (mCorrupt)
                MakePlaceholder(u"Corrupt", u"Image Tag");
            else if (mNoArt)
                MakePlaceholder(u"No Album Art", nullptr);
        }
        if (song) song->Release();
        SetNeedsRedraw(true);
    }
    CGUITaskElement::Run();
}

void CGUIImageManager::Draw() {
    const CBigRect rect = GetRect();
    const int32_t w = rect.right - rect.left;
    const int32_t h = rect.bottom - rect.top;
    if (w > 0 && h > 0 && mImage.Width() > 0 && mImage.Height() > 0)
        mImage.DrawStretched(rect.left, rect.top, w, h, mImage.Width(), mImage.Height());
    uint8_t border[3];
    GetThemeColorRgb(border, kRGBInfoDisplayBorder);
    SetDrawColor(border[0], border[1], border[2]);
    // Drawn last so that the stretched image does not cover the frame.
    DrawRectFrame(rect);
    SetNeedsRedraw(false);
}

bool CGUIImageManager::CanAcceptDrop(CGUIDragonDrop* payload, int32_t, int32_t) {
    return payload && payload->mKind == CGUIDragonDrop::kFiles;
}

bool CGUIImageManager::Drop(CGUIDragonDrop* payload, int32_t, int32_t) {
    if (!payload) return false;
    PostDroppedFiles(payload);
    SetNeedsRedraw(true);
    return true;
}

void CGUIImageManager::PostDroppedFiles(CGUIDragonDrop* payload) {
    if (payload->mKind != CGUIDragonDrop::kFiles) return;
    for (int32_t i = 0; i < payload->GetItemCount(); ++i) {
        // The message carries the address of the path inside the payload's record, so a receiver
        // must copy what it keeps. Files that are not images are passed over, though CanAcceptDrop
        // takes any file drop.
        const DragonDropFile* file = payload->GetFile(i);
        if (file && file->kind == DragonDropFile::kImage)
            BroadcastMessage(kArtDrop, reinterpret_cast<intptr_t>(&file->path), reinterpret_cast<intptr_t>(this));
    }
}
