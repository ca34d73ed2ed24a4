/*
 * Draws covers from a cache that a worker thread fills. A draw or request looks the song up under
 * the cache lock; on a miss that lock is left, the song joins the request list and the worker is
 * woken, so the cover appears at a later draw. The worker takes the oldest song, decodes and
 * scales its cover, stores it in a slot and posts kAlbumArtReady. Nested locks are taken in the
 * order request list, decoder, cache. The request list and the cache hold one reference for every
 * song pointer they keep.
 */
#include "metadata/AlbumArtManager.h"

#include "core/MessageBus.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"
#include "platform/GdiBitmap.h"
#include "platform/Threads.h"

#include <algorithm>

CAlbumArtManager* gAlbumArtManager = nullptr;

namespace {

// The priority call acts on the current thread, so it is made from inside the new thread before
// the standard procedure takes over.
uint32_t AlbumArtThreadProc(CThreadedTask* task) {
    platform::SetCurrentThreadPriority(platform::ThreadPriority::BelowNormal);
    return CThreadedTask::StandardThreadProcedure(task);
}

void SetArtState(CSongInfo* song, int32_t state) {
    CLockGuard guard(gSongFieldLock);
    song->SetFieldData(kFieldArt, &state, false);
}

}  // namespace

CAlbumArtManager::CAlbumArtManager() : CThreadedTask(&AlbumArtThreadProc), mCache(kDefaultCapacity) {
    StartThread();
    SubscribeInternalMessage(kSongArtChanged, this);
}

// Leaving the message and stopping the worker come first, so that neither starts another decode
// while the entries are being freed.
CAlbumArtManager::~CAlbumArtManager() {
    UnsubscribeInternalMessage(kSongArtChanged, this);
    StopThread();
    // The request list's lock comes before the cache's, as in every load.
    ClearRequests();
    CLockGuard guard(mLock);
    for (int32_t i = 0; i < static_cast<int32_t>(mCache.size()); ++i) FreeEntry(i);
}

void CAlbumArtManager::OnThreadStart() { platform::SetCurrentThreadName("velmar-covers"); }

// DoWork takes one song per call, so a list of several needs further wakes even when no new
// request arrives.
uint32_t CAlbumArtManager::GetWaitTimeout() { return GetWaitingCount() > 0 ? 10 : 0; }

void CAlbumArtManager::RequestCover(CSongInfo* song) {
    CLockGuard guard(mLock);
    FindCover(song, true);
}

void CAlbumArtManager::DrawCover(CSongInfo* song, platform::GdiDc& dc, const platform::Rect& rect) {
    CLockGuard guard(mLock);
    if (!FindCover(song, true)) return;
    // On a hit FindCover does not leave the lock, so the entry is still in place and the index
    // cannot be -1.
    Entry& entry = mCache[static_cast<size_t>(FindEntry(song))];
    const CCoverImage& cover = *entry.cover;
    if (cover.width <= 0 || cover.height <= 0) return;
    // Built from the cover once and reused by later draws until FreeEntry drops it together with
    // the cover.
    if (!entry.surface) {
        entry.surface = std::make_unique<platform::GdiBitmap>(cover.width, cover.height);
        if (!entry.surface->HasPixels()) return;
        uint32_t* rows = entry.surface->Pixels();
        for (int32_t y = 0; y < cover.height; ++y)
            for (int32_t x = 0; x < cover.width; ++x)
                rows[static_cast<size_t>(y) * entry.surface->Stride() + x] = 0xFF000000u | cover.At(x, y);
    }
    const int32_t w = rect.right - rect.left;
    const int32_t h = rect.bottom - rect.top;
    if (w <= 0 || h <= 0) return;
    int32_t drawWidth = w;
    int32_t drawHeight = h;
    // The longer side fills the cell and the shorter one is scaled: a 300 x 150 cover in a 60 x 60
    // cell gets drawHeight 60 * 150 / 300 = 30 and starts (60 - 30) / 2 = 15 below the top. The
    // product is formed in 64 bits so that it cannot overflow.
    if (cover.width > cover.height) {
        drawHeight = static_cast<int32_t>(static_cast<int64_t>(h) * cover.height / cover.width);
        dc.FillRect(rect, 0);
    } else if (cover.height > cover.width) {
        drawWidth = static_cast<int32_t>(static_cast<int64_t>(w) * cover.width / cover.height);
        dc.FillRect(rect, 0);
    }
    const int32_t left = rect.left + (w - drawWidth) / 2;
    const int32_t top = rect.top + (h - drawHeight) / 2;
    dc.StretchCopy(platform::Rect{left, top, left + drawWidth, top + drawHeight}, *entry.surface,
                   entry.surface->Bounds());
}

void CAlbumArtManager::SetCapacity(int32_t n) {
    CLockGuard guard(mLock);
    if (n <= 0 || n == static_cast<int32_t>(mCache.size())) return;
    // Entry holds a bare song pointer, so replacing the vector without freeing the entries first
    // would lose their references.
    for (int32_t i = 0; i < static_cast<int32_t>(mCache.size()); ++i) FreeEntry(i);
    mCache = std::vector<Entry>(static_cast<size_t>(n));
    mNextSlot = 0;
}

int32_t CAlbumArtManager::GetCapacity() {
    CLockGuard guard(mLock);
    return static_cast<int32_t>(mCache.size());
}

void CAlbumArtManager::ClearRequests() {
    std::deque<CSongInfo*> dropped;
    {
        CLockGuard guard(mRequestLock);
        // Swapping empties the list in one short locked step; the references are released after
        // the lock is left.
        dropped.swap(mRequests);
    }
    for (CSongInfo* song : dropped) song->Release();
}

int32_t CAlbumArtManager::GetWaitingCount() {
    CLockGuard guard(mRequestLock);
    return static_cast<int32_t>(mRequests.size());
}

// The caller holds the cache lock. A null song gives -1, although empty slots hold a null song
// too.
int32_t CAlbumArtManager::FindEntry(CSongInfo* song) const {
    for (size_t i = 0; i < mCache.size(); ++i)
        if (song && mCache[i].song == song && mCache[i].cover) return static_cast<int32_t>(i);
    return -1;
}

bool CAlbumArtManager::GetCachedSize(CSongInfo* song, int32_t& width, int32_t& height) {
    CLockGuard guard(mLock);
    const int32_t i = FindEntry(song);
    if (i < 0) return false;
    width = mCache[static_cast<size_t>(i)].cover->width;
    height = mCache[static_cast<size_t>(i)].cover->height;
    return true;
}

// The returned pointer belongs to the cache entry, so it is valid only while the caller keeps the
// cache lock.
const CCoverImage* CAlbumArtManager::FindCover(CSongInfo* song, bool queue) {
    if (!song) return nullptr;
    int32_t i = FindEntry(song);
    if (i >= 0) return mCache[static_cast<size_t>(i)].cover.get();
    // The cache lock is left meanwhile, so that this thread never holds it with the request lock
    // or the decoder's.
    mLock.Unlock();
    if (queue)
        QueueRequest(song);
    else
        LoadCover(song);
    mLock.Lock();
    if (queue) return nullptr;
    // Looked up anew, because entries may have been replaced or the cache resized while the lock
    // was left.
    i = FindEntry(song);
    return i >= 0 ? mCache[static_cast<size_t>(i)].cover.get() : nullptr;
}

void CAlbumArtManager::QueueRequest(CSongInfo* song) {
    if (!song) return;
    const size_t capacity = static_cast<size_t>(GetCapacity());
    CSongInfo* dropped = nullptr;
    {
        CLockGuard guard(mRequestLock);
        if (std::find(mRequests.begin(), mRequests.end(), song) != mRequests.end()) return;
        // The test comes before the append, so with 75 entries the list grows to 76 songs; from
        // then on each new song pushes out the oldest.
        if (mRequests.size() > capacity) {
            dropped = mRequests.front();
            mRequests.pop_front();
        }
        song->AddRef();
        mRequests.push_back(song);
    }
    if (dropped) dropped->Release();
    Wake();
}

void CAlbumArtManager::ProcessRequests(int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        CSongInfo* song = nullptr;
        {
            CLockGuard guard(mRequestLock);
            if (mRequests.empty()) return;
            // The list's reference passes to this local and is given back after the lock is left.
            song = mRequests.front();
            mRequests.pop_front();
            // Held for the whole decode: a request queued meanwhile waits for it.
            LoadCover(song);
        }
        song->Release();
    }
}

bool CAlbumArtManager::LoadCover(CSongInfo* song) {
    if (!song) return false;
    {
        CLockGuard guard(mLock);
        if (mCache.empty()) return false;
    }
    song->AddRef();
    bool stored = false;
    {
        CLockGuard decoding(mDecoderLock);
        if (mDecoder.LoadSongCover(song)) {
            int32_t w = 0, h = 0;
            const CCoverImage& image = mDecoder.Image();
            // The image belongs to the decoder, so it is scaled while the decoder lock is held.
            // The cache lock is not taken yet, which lets drawing go on meanwhile.
            FitCoverSize(image.width, image.height, w, h);
            auto cover = std::make_unique<CCoverImage>(ScaleCover(image, w, h));
            {
                CLockGuard guard(mLock);
                // A song already cached gets its new cover in the same slot, so it never fills
                // two. Otherwise the next slot is taken, wrapping from 74 to 0 with 75 entries.
                int32_t slot = FindEntry(song);
                if (slot < 0) {
                    slot = mNextSlot;
                    mNextSlot = (mNextSlot + 1) % static_cast<int32_t>(mCache.size());
                }
                // This may release the cache's reference to this very song; the one taken at the
                // start of the load keeps it alive.
                FreeEntry(slot);
                Entry& entry = mCache[static_cast<size_t>(slot)];
                song->AddRef();
                entry.song = song;
                entry.cover = std::move(cover);
            }
            SetArtState(song, 1);
            PostBusReference(kAlbumArtReady, song, reinterpret_cast<intptr_t>(this));
            stored = true;
        } else {
            SetArtState(song, 2);
        }
    }
    song->Release();
    return stored;
}

// Leaves the slot empty and ready for reuse. The caller holds the cache lock.
void CAlbumArtManager::FreeEntry(int32_t i) {
    Entry& entry = mCache[static_cast<size_t>(i)];
    // The bitmap belongs to the GUI thread's drawing layer but is only ever drawn under this lock.
    entry.surface.reset();
    entry.cover.reset();
    if (entry.song) entry.song->Release();
    entry.song = nullptr;
}

// Taking the request lock first keeps the worker's lock order, and makes the sender wait for a
// decode that is under way.
bool CAlbumArtManager::OnMessage(int32_t id, intptr_t p, intptr_t) {
    if (id != kSongArtChanged) return false;
    auto* song = reinterpret_cast<CSongInfo*>(p);
    if (song) {
        CLockGuard guard(mRequestLock);
        LoadCover(song);
    }
    return true;
}
