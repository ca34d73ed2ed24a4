// CAlbumArtManager (one, gAlbumArtManager): the covers of the library's track list. It keeps up to
// 75 decoded covers of at most 300 x 300 pixels, replaced round robin; the track list asks it to draw
// a song's cover into a cell, and a cover not cached yet is queued and decoded on the manager's own
// worker thread (below-normal priority, one song per wake, woken every 10 ms while songs wait), then
// announced with kAlbumArtReady (song, manager). A song's album-art field becomes 1 once its cover is
// cached, 2 when it has no cover that decodes. kSongArtChanged (song), broadcast by the tag side,
// decodes that song's cover again at once on the broadcasting thread.
//
// Threads: RequestCover and DrawCover on the GUI thread; they never decode. The cache has its lock,
// the request list its own; the worker holds the request lock for the whole decode of one song and
// the cache lock only to store the result, and the GUI thread never holds both.
#pragma once

#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "core/ThreadedTask.h"
#include "metadata/CoverImage.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class CSongInfo;

namespace platform {
class GdiBitmap;
class GdiDc;
struct Rect;
}  // namespace platform

class CAlbumArtManager : public CThreadedTask, public CMessageReceiver {
public:
    static constexpr int32_t kDefaultCapacity = 75;

    // Starts the worker and joins kSongArtChanged.
    CAlbumArtManager();
    ~CAlbumArtManager() override;

    // The song's cover is looked up and, when not cached, queued.
    void RequestCover(CSongInfo* song);
    // The cached cover (queued when missing) drawn into the rectangle of the context: proportions
    // kept, the rest of the rectangle black, centred; a square cover fills it. GUI thread.
    void DrawCover(CSongInfo* song, platform::GdiDc& dc, const platform::Rect& rect);
    // A new empty cache of n entries, for n > 0 other than the present capacity.
    void SetCapacity(int32_t n);
    // Drops every waiting song (the track list's view changed).
    void ClearRequests();
    // The cached cover of the song; when there is none, queued (none is returned) or, without
    // `queue`, decoded at once on the caller's thread. The caller holds the cache lock once; it is
    // left while the song is queued or decoded.
    const CCoverImage* FindCover(CSongInfo* song, bool queue);
    // Decodes the song's cover into the next cache entry; false when it has none that decodes.
    bool LoadCover(CSongInfo* song);
    // Appends the song (referenced) unless it waits already; while more than the cache's size wait,
    // the oldest is dropped first. Wakes the worker.
    void QueueRequest(CSongInfo* song);
    // Decodes up to n waiting songs, the oldest first.
    void ProcessRequests(int32_t n);

    // Worker part.
    void DoWork() override { ProcessRequests(1); }
    uint32_t GetWaitTimeout() override;
    void OnThreadStart() override;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // For tests and the track list's layout.
    int32_t GetCapacity();
    int32_t GetWaitingCount();
    // The cached size of the song's cover; false when it is not cached.
    bool GetCachedSize(CSongInfo* song, int32_t& width, int32_t& height);
    CLock& GetCacheLock() { return mLock; }

private:
    struct Entry {
        CSongInfo* song = nullptr;  // referenced
        std::unique_ptr<CCoverImage> cover;
        // The cover as a drawing-layer bitmap, made on the GUI thread at its first draw.
        std::unique_ptr<platform::GdiBitmap> surface;
    };
    void FreeEntry(int32_t i);
    int32_t FindEntry(CSongInfo* song) const;

    CLock mLock;  // the cache
    std::vector<Entry> mCache;
    int32_t mNextSlot = 0;
    CLock mRequestLock;  // taken before the cache's lock where both are held
    std::deque<CSongInfo*> mRequests;  // one reference each
    CCoverDecoder mDecoder;  // used under the request lock, or by LoadCover's caller
    CLock mDecoderLock;
};

extern CAlbumArtManager* gAlbumArtManager;
