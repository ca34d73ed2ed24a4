// CSongInfo: the track object, one per audio file path, shared by the library, the decks, the
// sample player, the analysers and the tag writers; it lives while anyone holds a reference. It holds
// the fields, the stream properties, the cue and loop markers, the status flags and the per-format
// operations that the format classes (MP3, WAV, AIFF, Ogg Vorbis, QuickTime, audio CD) fill in.
//
// Threads: text setters with sort keys take the one global field lock gSongFieldLock; the sort keys
// are guarded by the song's field store lock. The marker records (loop and cue records, the cue order with
// its copy before the sort, the recent-loop list, the kept marker-list entries) are guarded by the
// song's own marker lock, whichever deck, tag reader or writer touches them: every deck holding the
// song, the tag threads and the GUI take that one lock, the audio thread only tries it. Marker
// editors broadcast kSongMarkerChanged after each change, outside the lock. Flags and stream
// properties are plain members written by the GUI thread, the tag readers and writers and the format
// classes; a read of the song's information runs under the song's info lock (InfoLock), which
// whoever needs one read's results together holds as well. What threads read and write without that
// lock (the stream-ready and being-read flags, the tempo and gains, the analysis results) is atomic.
#pragma once

#include "core/Lock.h"
#include "core/MadeOnce.h"
#include "core/MessageReceiver.h"
#include "core/Task.h"
#include "deck/BeatGridHolder.h"
#include "media/SongEntryData.h"
#include "media/SongMarker.h"
#include "platform/FileNames.h"

#include <array>
#include <bitset>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CBufferReader;
class CDecodedBlockBuffer;
class CTagWriter;
class CSongOverview;
class CSongFrameIndex;
class CBeatGrid;

// Serialises the text setters with sort keys of all songs.
extern CLock gSongFieldLock;

// The file kinds of the format classes.
enum SongFileKind : int32_t {
    kSongKindAudioCd = 0,
    kSongKindMp3 = 1,
    kSongKindWave = 2,
    kSongKindOggVorbis = 3,
    kSongKindAiff = 4,
    kSongKindQuickTime = 5,
};

// A song's two linear gain factors. The deck multiplies its output by them on the audio thread
// while the gain knob and the tag readers set them on theirs, so each factor is atomic; a pair
// given at once is stored factor by factor.
class CGainPair {
public:
    CGainPair() = default;
    CGainPair(const CGainPair& other) { *this = other; }
    CGainPair& operator=(const CGainPair& other) { return *this = {other[0], other[1]}; }
    CGainPair& operator=(const std::array<double, 2>& factors) {
        mFactors[0].store(factors[0], std::memory_order_relaxed);
        mFactors[1].store(factors[1], std::memory_order_relaxed);
        return *this;
    }
    std::atomic<double>& operator[](size_t i) { return mFactors[i]; }
    double operator[](size_t i) const { return mFactors[i].load(std::memory_order_relaxed); }
    bool operator==(const CGainPair& other) const { return (*this)[0] == other[0] && (*this)[1] == other[1]; }

private:
    std::atomic<double> mFactors[2] = {1.0, 1.0};
};

// A path as two pieces that together are its text: the folder, the text up to its last separator
// (none when that separator is its first unit or it has none; the walk stops at a zero unit), and the
// rest. A song keeps its path so (CSongInfo::GetPathPieces), and any whole text splits the same way
// (Of), so pieces of one text are equal and hash alike however they were come by.
struct SongPathPieces {
    std::u16string_view folder;
    std::u16string_view rest;

    static SongPathPieces Of(std::u16string_view path);
    size_t size() const { return folder.size() + rest.size(); }
    bool empty() const { return folder.empty() && rest.empty(); }
    std::u16string Text() const;
    bool operator==(const SongPathPieces& other) const { return folder == other.folder && rest == other.rest; }
    size_t Hash() const;
};

// Pieces as the standard containers hash them.
struct SongPathPiecesHash {
    size_t operator()(const SongPathPieces& path) const { return path.Hash(); }
};

class CSongInfo : public CSongEntryData {
public:
    // The stream properties any reader takes.
    static constexpr double kMinSampleRate = 8000.0;
    static constexpr double kMaxSampleRate = 384000.0;
    static constexpr int64_t kMaxChannels = 64;
    // The reason texts of files and streams that are refused.
    static constexpr const char16_t* kNotAFileText = u"Unsupported file: This is a folder, device or pipe, not a file";
    static constexpr const char16_t* kUnreadableText = u"Corrupt file: This file cannot be read";
    static constexpr const char16_t* kSampleRateRefusedText =
        u"Unsupported file: This file's sampling rate is not between 8kHz and 384kHz";
    static constexpr const char16_t* kChannelsRefusedText =
        u"Unsupported file: This file has no audio channels, or more than 64";

    static constexpr int kLoopCount = 10;
    static constexpr int kCueSlotCount = 32;
    // Cue slots 0 to 4 always exist and are the ones that sort.
    static constexpr int kMainCueCount = 5;
    static constexpr int kRecentLoopCount = 3;

    // The song owns the path from here on. With `stampDateAdded` field 25 becomes now.
    CSongInfo(uint16_t driveId, std::u16string path, bool stampDateAdded);
    // Moves the file to the recycle bin first when that was asked for.
    ~CSongInfo() override;

    // Entry part.
    void OnFinalRelease() override;

    // Task part: inert. A song is never put in the scheduler, so it is no scheduler task (whose list
    // links and stamps would cost some 90 bytes a song of a loaded library): activation answers
    // false, deactivation does nothing, and a run lowers the use counter. The MP3 format's run is
    // its stream scan, which the buffer readers' threads call.
    virtual bool Activate() { return false; }
    virtual bool Deactivate(uint32_t = 0) { return false; }
    virtual void Run();
    // The file name of the song's path ("unknown song" without one), read from the path itself rather
    // than kept as a copy: a loaded library holds many songs and asks few of them for their name.
    virtual const char16_t* GetName() const;

    // Message-receiver part: handles nothing.
    virtual bool OnMessage(int32_t, intptr_t, intptr_t) { return false; }

    // Per-format operations. The base versions are what a format without its own does.
    // Reads the stream properties and tags; the base only marks the tags read.
    virtual void ReadInfo();
    virtual CBufferReader* CreateBufferReader(CDecodedBlockBuffer* buffer, bool raisePriority);
    virtual CTagWriter* CreateTagWriter();
    virtual bool OpenFile();
    virtual void CloseFile();
    // A second way of letting go of the song's files (the MP3 class closes them here too).
    virtual void ReleaseFiles() {}
    virtual bool StoresId3Tags() { return false; }
    // False for audio-CD tracks, whose existence is not checked.
    virtual bool IsFileBased() { return true; }
    // Resets the picture descriptor; true.
    virtual bool ReadPicture();
    virtual void SetQueueIndexWrite(bool) {}
    // Fills the song's overview from the file; every format supplies it.
    virtual void ReadOverview() = 0;
    virtual void RestartScan() {}
    virtual bool AcquireDecodeState() { return true; }
    virtual void ReleaseDecodeState() {}
    // Not for a song the song database holds: its table keys the song by this path.
    virtual void SetPath(std::u16string path);
    // Stores the text as the field and gives the field a sort key, its lower-case form. The caller
    // holds gSongFieldLock (the per-field setters below take it). A text field's key is made when it
    // is first asked for: most songs of a loaded library are never sorted or searched by most fields.
    virtual void SetFieldTextWithKey(std::u16string text, int32_t id);
    // The same for the loader of a song that no other thread can reach yet: it made the song and has
    // handed it to no list, deck, task or message. Nothing else reads or writes the song meanwhile,
    // so the text is stored without the locks that guard a shared song (a library of 100 000 songs
    // would otherwise take four of them per text). A format's own mirroring of a tag edit into its
    // file (QuickTime's) is not run: a song not read from its file yet has nothing to mirror.
    void SetUnsharedText(int32_t id, const std::u16string& text);
    // A value whose length follows from the field's type, stored as SetFieldData stores it, for the
    // same loader: no change is counted for a song that nobody else has seen.
    void SetUnsharedData(int32_t id, const void* bytes);
    // The tempo text, the track colour and the flags with plain setters (missing, from iTunes,
    // read-only, video file) as SetTempoText, SetTrackColour and those setters store them, for the
    // same loader.
    void SetUnsharedTempoText(const char16_t* text);
    void SetUnsharedTrackColour(int32_t colour);
    void SetUnsharedFlag(EntryStatusBits bit, bool on);
    virtual void SetAlbum(std::u16string text);
    virtual void SetArtist(std::u16string text);
    // Tempo member, field 16 (the text as a number) and field 15 (the tempo rounded, "%.f").
    virtual void SetTempoText(const char16_t* text);
    virtual void SetBitrateText(std::u16string text);
    virtual void SetCommentLanguage(const char* language);
    virtual void SetCommentDescriptor(std::u16string text);
    virtual void SetComment(std::u16string text);
    virtual void SetComposer(std::u16string text);
    virtual void SetDateAdded(int64_t time);
    virtual void SetGenre(std::u16string text);
    virtual void SetGrouping(std::u16string text);
    virtual void SetLabel(std::u16string text);
    virtual void SetLengthText(std::u16string text);
    virtual void SetRemixer(std::u16string text);
    virtual void SetSampleRateText(std::u16string text);
    virtual void SetSizeText(std::u16string text);
    virtual void SetTitle(std::u16string text);
    virtual void SetYear(std::u16string text);
    // "%.2f" of the tempo (empty for 0), then SetTempoText.
    virtual void SetTempo(double tempo);
    // Takes the tempo at the beat grid's main marker when there is one and it differs.
    virtual void UpdateTempoFromGrid();
    // Associates another song as this one's video (fields 35 to 37, status bit 0x080); null removes
    // the association.
    virtual void SetVideoSong(CSongInfo* video);
    // The association by a path below this song's drive root; null removes it.
    virtual void SetVideoRelativePath(const char16_t* relativePath);
    virtual void SetEffectsText(const char16_t* text);
    virtual void SetKey(std::u16string text);
    // Takes ownership of the grid.
    virtual void SetBeatGrid(CBeatGrid* grid);
    // Locks or unlocks tempo and grid; with `queueWrite` the song is queued for a tag write.
    virtual void SetGridLock(bool locked, bool queueWrite);
    virtual bool IsGridLocked();
    virtual std::u16string GetFileName();
    virtual bool UsesSidecar() { return false; }
    virtual bool IsUnsupported() { return mUnsupported; }
    virtual void SetUnsupportedUtf8(bool unsupported, const char* reason);
    // While set, a given reason or detail replaces the kept one.
    virtual void SetUnsupported(bool unsupported, const char16_t* reason, const char16_t* detail);
    // Takes what an analysis of another song of the same file established.
    virtual void CopyAnalysisFrom(CSongInfo* other);
    // True while the length may still grow; the buffer readers zero the tail of the last block only
    // when it is final.
    virtual bool IsLengthNotFinal() { return false; }

    CSongInfo* GetSongInfo() override { return nullptr; }
    // Field 2, the whole path, is made from the path's pieces into the entry's text cache when it is
    // asked for (unless a text was stored in the field itself): most songs of a loaded library never
    // show it. The record form holds it as if it were stored.
    const char16_t* GetFieldText(int32_t id) override;
    const void* GetFieldData(int32_t id) override;
    bool Serialize(uint8_t* buffer, uint32_t& size, bool bigEndian) override;
    // The key of a keyed text field is its text's lower-case form, made here on first use.
    void ReadSortKey(int32_t id, bool allowUnmade, SortKeyReader read) override;

    // The title without leading blanks; a blank title is first made from the file name (its 3- or
    // 4-character extension cut; names of 4 characters or less give none).
    const char16_t* GetTitle();
    // A copy of a field's text (empty when it has none), for threads that read what another may
    // change: GetFieldText's pointer lasts only until the text is set again, by any thread.
    std::u16string CopyFieldText(int32_t id);
    // The same, and whether the song has the field's text at all.
    bool CopyFieldText(int32_t id, std::u16string& text);
    // Field 26, when n is at least 1 and differs from the current number.
    void SetTrackNumber(int32_t n);
    double GetLengthMs() const { return SamplesToMs(mLengthFrames); }
    // The length in whole frames as the buffers count them: 0 to INT32_MAX.
    int32_t GetLengthFrameCount() const;
    double SamplesToMs(double frames) const;

    // Status flags. Each setter mirrors its flag in field 65.
    // While corrupt, the first reason given is kept (later ones are ignored) and returned; clearing
    // frees it. A change of the flag posts kUpdateVisiblePlaylists.
    const char16_t* SetCorrupt(bool corrupt, const char16_t* reason);
    void SetMissing(bool missing);
    // Tests whether the path names an existing file (file-based songs only); returns the flag.
    bool UpdateMissingFlag();
    void SetFromITunes(bool fromITunes);
    void SetReadOnly(bool readOnly);
    void SetITunesId(std::optional<std::u16string> id);
    void SetVideoFile(bool video);

    bool IsCorrupt() const { return mCorrupt; }
    const char16_t* GetCorruptReason() const { return TextOf(&RareParts::corruptReason); }
    bool IsMissing() const { return mMissing; }
    bool IsReadOnly() const { return mReadOnly; }
    bool IsFromITunes() const { return mFromITunes; }
    bool IsVideoFile() const { return mVideoFile; }
    const char16_t* GetUnsupportedReason() const { return TextOf(&RareParts::unsupportedReason); }
    const char16_t* GetUnsupportedDetail() const { return TextOf(&RareParts::unsupportedDetail); }
    const char16_t* GetITunesId() const { return TextOf(&RareParts::iTunesId); }
    uint32_t GetStatusWord();

    // Markers. Loop ids 0 to 9 are the loop records; cue slots 0 to 31 the cue records.
    // The lock of the marker records. The three record getters below take no lock: their caller holds
    // this one while it calls them and while it uses the record. The operations after them take it
    // themselves. It is the innermost lock of all: whoever holds it takes no other lock (a deck's
    // marker lock, the buffer lock and the deck locks come before it), broadcasts nothing and queues
    // no write. The audio thread only tries it.
    CLock& GetMarkerLock() const { return mMarkerLock; }
    // Makes the song's marker records now, when they were not made yet (any record getter makes
    // them on first use). Whoever hands the song to the audio thread calls it first, on its own
    // thread: the audio thread then only reads records that exist. They live as long as the song.
    void PrepareMarkers() { Markers(); }
    // The record of a cue slot, made and reset on first use; null for slots above 31.
    CSongMarker* GetCueRecord(int32_t slot);
    // 0 to 9 a loop record, 10 and above cue slot index - 10; null when negative or beyond.
    CSongMarker* GetMarker(int32_t index);
    CSongMarker* GetLoopRecord(int32_t loopId);
    // Per cue slot 0 to 4, the loop record its cue loop was started in (the loop record each of cues
    // 0 to 2 follows in the unified cues-and-loops mode); -1 none. Under the marker lock, like the
    // records.
    using CueLoopLinks = std::array<int32_t, kMainCueCount>;
    CueLoopLinks& GetCueLoopLinks() { return mCueLoopLinks; }
    void SetCuePoint(int32_t position, int32_t colour, int32_t unused, int32_t slot);
    // Orders cue slots 0 to 4 by position (set before unset, ties in slot order) and keeps the order
    // before the sort for RestoreCueOrder.
    void SortCues();
    // Puts back the order before the sort, unless a cue was edited in between.
    void RestoreCueOrder();
    void ResetCue(int32_t slot);
    void ClearCueLoop(int32_t slot);
    // Resets the loop record and takes the id out of the recent-loop list; its index there, or 3.
    int32_t ResetLoop(int32_t loopId);
    // The id's index in the recent-loop list, or -1.
    int32_t FindLoopSlot(int32_t loopId) const;
    // Of cue slots 0 to 4 with a position, the one nearest to the position (the lowest slot wins a
    // tie); the spare record when none has one. The caller reads it under the marker lock.
    CSongMarker* FindNearestCue(int32_t position);
    bool AreCuesSorted() const;
    // Adds the song to the song writer's marker queue.
    void QueueTagWrite();

    // The overview, made and filled from the file on first use, with a reference added.
    CSongOverview* GetOverview();
    // The frame index, made on first use, with a reference added. A song that keeps its index
    // (mKeepsFrameIndex) holds a reference of its own on it from then until the song dies.
    CSongFrameIndex* GetFrameIndex();
    // The overview and the frame index when the song has them, with a reference added (no new one is
    // made); null otherwise.
    CSongOverview* HoldOverview();
    CSongFrameIndex* HoldFrameIndex();
    // Final releases of the attached objects clear the song's pointers.
    void ForgetOverview(CSongOverview* overview);
    void ForgetFrameIndex(CSongFrameIndex* index);
    // The song's grid, made now when it has none yet (not on the audio thread).
    CBeatGridHolder& GetBeatGridHolder() { return mBeatGrid.GetOrMake(); }
    // The grid, or null while nothing ever read, built, set or locked one: a song without a holder
    // has no pages, records or BPM lock. Any thread, the audio thread included (it never makes one).
    CBeatGridHolder* FindBeatGridHolder() const { return mBeatGrid.Get(); }
    // The overview object without a reference, for the song's own overview readers, which run while
    // GetOverview holds one; null when there is none.
    CSongOverview* GetOverviewObject() const { return mOverview; }

    // The BPM lock (kept in the beat-grid holder); with `queueWrite` the song is queued for a tag write.
    void SetBpmLock(bool locked, bool queueWrite) { SetGridLock(locked, queueWrite); }
    bool GetBpmLock() { return IsGridLocked(); }
    // The track colour and its mirror in field 66, when it differs.
    void SetTrackColour(int32_t colour);
    // The raw entries of the marker list that the last decode did not take, written back unchanged.
    // The two changes take the marker lock; a reader of the entries holds it.
    void ClearKeptMarkers2Entries();
    void KeepMarkers2Entry(const uint8_t* bytes, size_t length);
    const std::vector<std::vector<uint8_t>>& GetKeptMarkers2Entries() const { return BlocksOf(&RareParts::keptMarkers2Entries); }

    // The cover image file the track list chose for the song's tag; the song writer carries it into
    // the file and then clears it, only when the path it wrote is still the pending one.
    void SetPendingCoverPath(std::u16string path);
    std::u16string GetPendingCoverPath();
    void ClearPendingCoverPath(const std::u16string& written);
    // The cover image file a sidecar file names for the song (metadata/MetadataManager.h).
    void SetPicturePath(std::u16string path);
    std::u16string GetPicturePath();

    // Whether the song's file may be written: false for a missing file and for one that nobody may
    // write (no write permission bit, or no write access for this process). A change of the answer
    // updates the read-only flag (0x100 of field 65).
    bool CheckWritable();

    // Reads the tags again and compares the fields that a tag edit changes; true (and the library
    // record queued) when any differs.
    bool RereadTagsAndCompare();
    // A copy of the field's sort key taken under the field store lock; nullopt when it has none.
    std::optional<std::u16string> GetSortKeyCopy(int32_t id);
    // "major.minor" into the analysis version, when both parts exist.
    void ParseAnalysisVersion(const char16_t* text);
    // 0 for "Apple Lossless" streams, else 1 when unsupported, else 2.
    void SetCodecClass(const char16_t* codec);
    void AddRawDataBlock(const void* bytes, int32_t length);
    void ClearRawDataBlocks();
    const std::vector<std::vector<uint8_t>>& GetRawDataBlocks() const { return BlocksOf(&RareParts::rawDataBlocks); }
    // Lowers the open-file count, not below 0.
    void LowerOpenCount();

    // The song's file opened "rb" for its contents, through the platform's regular-file check (a
    // FIFO, device or folder is never read). When it does not open the song is marked with why:
    // missing; refused (RefuseStream, kNotAFileText) for anything but a regular file; corrupt
    // (kUnreadableText) when it cannot be read. The caller closes the file and keeps the open-file
    // count. The reason goes to `failure` when given.
    std::FILE* OpenSongFile(platform::OpenFailure* failure = nullptr);
    // The reason text when a stream of that rate and channel count cannot be played (a rate outside
    // kMinSampleRate to kMaxSampleRate or not a number, no channels or more than kMaxChannels);
    // null when it can. Every format checks its stream properties here before publishing them, so
    // that nothing sizes a buffer from an absurd value.
    static const char16_t* CheckStreamProperties(double sampleRate, int64_t channels);
    // The song holds no stream the system can play: unsupported and corrupt with the reason (the
    // first one given stays), and no stream properties (length, rate and channels cleared).
    void RefuseStream(const char16_t* reason);
    // Whether the file is known to hold a stream the song can play: the base knows it once a rate is
    // published; a format that learns it before (MP3, from its first frames) says so earlier.
    virtual bool HasPlayableStream() const { return mSampleRate > 0.0; }
    // The song cannot play: refused as unsupported, or corrupt without a stream it can play. A deck
    // keeps the song it has rather than load such a one.
    bool CannotPlay() { return IsUnsupported() || (IsCorrupt() && !HasPlayableStream()); }
    // Removes the temporary files that rewrites of the song's file left when they died (a writer
    // killed half-way), unless a writer still holds one. Each format's ReadInfo starts with it,
    // unless a FolderListedScope on the thread says that there are none.
    void RemoveStaleRewrites();
    // Held by a reader around a song's read when it has just listed the song's folder and found no
    // writer's temporary file there (and the song's file is no link, whose rewrites are made beside
    // its target): the read does not list the folder again for each of its files.
    class FolderListedScope {
    public:
        explicit FolderListedScope(bool listed);
        ~FolderListedScope();
        FolderListedScope(const FolderListedScope&) = delete;
        FolderListedScope& operator=(const FolderListedScope&) = delete;

    private:
        bool mOuter;
    };
    // The MIME type of the located cover picture (empty while none is located).
    std::u16string GetPictureMimeType() const;
    void SetPictureMimeType(std::u16string mime);

    // The whole path, made from its two pieces: a copy, which the caller keeps as long as it likes.
    std::u16string GetPath() const;
    // The path as the song keeps it, without a copy: valid until the path is set again.
    SongPathPieces GetPathPieces() const;
    bool HasPath() const { return !mPathRest.empty(); }
    std::u16string_view GetFolder() const { return mFolder ? std::u16string_view(FolderText(mFolder)) : std::u16string_view(); }
    const char16_t* GetFileNamePointer() const { return mPathRest.c_str() + mFileNameOffset; }
    // The file name in lower case: its sort key; null without a path. As GetSortKey, only for a song
    // that no other thread writes.
    const char16_t* GetLowerFileName() { return GetSortKey(kFieldFileName); }
    const std::u16string& GetDriveRootPath() const { return *mDriveRootPath; }
    uint16_t GetDriveId() const { return mDriveId; }
    uint32_t GetPathHash() const { return mPathHash; }

    // Identity.
    uint16_t mDriveId = 0;
    // The values the library views keep per song; -1 while not computed.
    std::array<int32_t, 3> mLibraryCache{-1, -1, -1};

    // Stream properties.
    int32_t mFileKind = kSongKindAudioCd;
    // Set once the format class knows the stream properties; readers and analysers wait for it.
    std::atomic<bool> mStreamReady{false};
    double mLengthFrames = 0.0;
    double mSampleRate = 0.0;
    bool mStereo = false;
    // Set while a buffer reader exists for the song (readers are made on the GUI thread, the scan
    // that reads the flag runs on theirs).
    std::atomic<bool> mBeingRead{false};
    // Shown while the stream is not ready; written by the scanning reader's thread, read by others.
    std::atomic<float> mScanProgress{1.0f};
    int32_t mUseCount = 0;

    // Tags beyond the fields.
    // The BPM; the deck reads it on the audio thread while an analysis or the DJ may set it.
    std::atomic<double> mTempo{0.0};
    int32_t mTrackNumber = 0;
    int32_t mDiscNumber = 0;
    int32_t mColour = 0xFFFFFF;
    CGainPair mGain;
    // The analysis results below are written by the analysers' and tag readers' threads while the
    // window, the decks and the tag writers read them, each on its own thread: atomics.
    // Major in the high byte, minor in the low byte.
    std::atomic<uint16_t> mAnalysisVersion{0};
    uint16_t mLibraryAnalysisValue = 0;
    int64_t mFileWriteTime = 0;
    // The located cover picture: frame position, data position (file offsets) and picture type.
    std::array<int32_t, 3> mPictureDescriptor{-1, -1, -1};
    int32_t mCodecClass = 2;
    // The BPM (mTempo) was stored by an analysis or the DJ rather than guessed.
    std::atomic<bool> mBpmKnown{false};
    // Automatic gain in dB; 0 means not analysed (a result of exactly 0 is kept as -0.001).
    std::atomic<double> mAutoGain{0.0};
    std::atomic<double> mAutoGainAdjust{0.0};
    std::atomic<bool> mHasAutoGain{false};
    // Every column of the stored overview is filled.
    std::atomic<bool> mOverviewComplete{false};
    // The next batch analysis computes the BPM again even when it is known ("Run All").
    std::atomic<bool> mForceReanalysis{false};

    // Flags without a status bit.
    bool mTagsRead = false;
    bool mMarkersRead = false;
    bool mPlayed = false;
    // The played flag before the last deck load marked the song played (the undo of a load restores it).
    bool mPreviousPlayed = false;
    // Set by the MP3 reader's thread once it has built the song's overview; the journal reads it.
    std::atomic<bool> mOverviewComputed{false};
    bool mRecycleOnDestroy = false;
    // A deck that loads the song loops it (the deck panel's loop button). GUI thread.
    bool mLoopOnLoad = false;
    std::array<bool, 2> mLibraryFlags{false, false};
    // Set when the song is dropped onto a deck or a sample-player slot.
    bool mInLibrary = false;

    // How many file handles of this song are open; the song writer passes over songs above 0.
    std::atomic<int32_t> mOpenFileCount{0};
    // Held by the WAVE, AIFF and Ogg formats while they open, read or close the song's own file
    // handle: the tag reader's worker and the window's thread may both read the same song's
    // information, and one must not close a handle the other is reading. (The MP3 format guards its
    // handles with locks of its own.)
    CLock& FileLock() const { return mReadLocks.GetOrMake().file; }
    // Held by every format's ReadInfo for its whole run, and by whoever must see one read's results
    // together: the tag reader and a deck's load while they decide whether the song is idle and read
    // it, a drop while it reads and judges the song, the library journal while it copies the song's
    // record. Two threads thus never read one song's information at once, and none sees half a read.
    // Taken before FileLock and the MP3 format's own locks.
    CLock& InfoLock() const { return mReadLocks.GetOrMake().info; }

protected:
    // Set by a format whose index is costly to build (MP3): once made, the index stays with the song
    // instead of going with its last reader. It is made when the song is first scanned or decoded,
    // not when the library loads the song.
    bool mKeepsFrameIndex = false;

    void SetStatusBit(uint32_t bit, bool on);
    // The setters' stores, `shared` unless for the loader of an unshared song (SetUnsharedText).
    void StoreStatusBit(uint32_t bit, bool on, bool shared);
    // A flag with a plain setter (missing, from iTunes, read-only, video file) and its status bit.
    void StoreFlag(EntryStatusBits bit, bool on, bool shared);
    void StoreTempoText(const char16_t* text, bool shared);
    void StoreTrackColour(int32_t colour, bool shared);
    // A field's text parsed by its type, as CEntry::SetFieldText stores it without notification.
    void StoreFieldText(int32_t id, const char16_t* text, bool shared);
    void BroadcastMarkerChange();
    // The field's text under gSongFieldLock with its sort key.
    void SetKeyedField(int32_t id, std::u16string text);

public:
    // The UTF-16 lower-case form of a text: the case rule of every sort key.
    static std::u16string LowerCase(const std::u16string& text);
    // The lower-case form of the text appended to `out`, with no copy of its own.
    static void AppendLowerCase(std::u16string& out, std::u16string_view text);

protected:
    bool mCorrupt = false;
    // Updated on the GUI thread at each load, read by the analysers on theirs.
    std::atomic<bool> mMissing{false};
    bool mReadOnly = false;
    bool mUnsupported = false;
    bool mFromITunes = false;
    bool mVideoFile = false;

private:
public:
    // A folder's text, which every song of the folder shows as its location.
    struct SharedFolder;

private:
    // The folder's text, held for this song: made when the folder's first song asks for it.
    static SharedFolder* HoldFolder(std::u16string_view text);
    static void LetGoOfFolder(SharedFolder* folder);

    static const std::u16string& FolderText(const SharedFolder* folder);
    // Field 2's text: the one stored in the field, else the path made in the text cache; null without
    // a path. The caller holds the field store's lock.
    const char16_t* PathFieldText();

    // The root of the song's drive, shared by every song that names it.
    const std::u16string* mDriveRootPath;
    // The path is the folder's text (shared by the songs of the folder, and the text field 3 shows)
    // followed by the rest: a library of 100 000 songs in a few thousand folders would otherwise
    // keep every folder's text once per song. The rest starts with the separator before the file
    // name; a path without a folder (a file at a volume's root, or no separator) is all rest.
    SharedFolder* mFolder = nullptr;
    std::u16string mPathRest;
    // Where the file name starts in the rest.
    size_t mFileNameOffset = 0;
    uint32_t mPathHash = 0;

    // What few songs ever have: reason texts, an iTunes id, a cover's paths and type, kept tag blocks. A
    // loaded library holds many songs and most have none of it, so the part is made when the first
    // of it is set (Rare) and kept until the song dies. Each member is guarded as it was as a member
    // of the song (the cover paths by the field store lock, the kept entries by the marker lock).
    struct RareParts {
        std::optional<std::u16string> iTunesId;
        std::optional<std::u16string> corruptReason;
        std::optional<std::u16string> unsupportedReason;
        std::optional<std::u16string> unsupportedDetail;
        std::vector<std::vector<uint8_t>> rawDataBlocks;
        std::vector<std::vector<uint8_t>> keptMarkers2Entries;
        std::u16string pendingCoverPath;
        std::u16string picturePath;
        std::u16string pictureMimeType;
    };
    // The part, made now when there is none yet; it is published once, so any thread may ask.
    RareParts& Rare() { return mRareParts.GetOrMake(); }
    // The part, or null while nothing of it was ever set.
    RareParts* FindRare() const { return mRareParts.Get(); }
    const char16_t* TextOf(std::optional<std::u16string> RareParts::*text) const {
        const RareParts* rare = FindRare();
        return rare && rare->*text ? (rare->*text)->c_str() : nullptr;
    }
    const std::vector<std::vector<uint8_t>>& BlocksOf(std::vector<std::vector<uint8_t>> RareParts::*blocks) const;
    CMadeOnce<RareParts> mRareParts;

    // The loop and cue records of a song: some 2 KB, which most songs of a loaded library never
    // need, so they are made on first use (Markers) and kept until the song dies.
    struct MarkerRecords {
        MarkerRecords();
        std::array<CSongMarker, kLoopCount> loops;
        // The records of cue slots 0 to 4, which always exist.
        std::array<CSongMarker, kMainCueCount> mainCues;
        // The slots in their current order, and the records of slots 5 to 31, made on first use (a
        // record keeps the index it was made for, while sorting only moves the slot pointers of
        // slots 0 to 4).
        std::array<CSongMarker*, kCueSlotCount> cues{};
        std::array<std::unique_ptr<CSongMarker>, kCueSlotCount> cueRecords;
        std::array<CSongMarker*, kMainCueCount> cuesBeforeSort{};
        CSongMarker spare;
    };
    // The records, made under the marker lock when there are none yet.
    MarkerRecords& Markers();
    // Published once, with release order, so that a reader on any thread sees whole records.
    std::atomic<MarkerRecords*> mMarkerRecords{nullptr};
    bool mCuesSorted = false;
    bool mSortCopyValid = false;
    std::array<int32_t, kRecentLoopCount> mRecentLoops{-1, -1, -1};
    CueLoopLinks mCueLoopLinks{-1, -1, -1, -1, -1};

    CSongOverview* mOverview = nullptr;
    CSongFrameIndex* mFrameIndex = nullptr;
    // Made on first use: some 100 bytes that most songs of a loaded library never need.
    CMadeOnce<CBeatGridHolder> mBeatGrid;

    // The text fields whose key ReadSortKey makes from the text when the key store lacks it; read and
    // written under the field store's lock.
    std::bitset<kEntryFieldCount> mKeyedTexts;
    // Marks the field keyed and drops its key, which is made again from the new text on first use.
    void RenewSortKey(int32_t id);
    // A field without a key: its key goes (never made for this).
    void RemoveSortKey(int32_t id);

    // The two locks of the song's reads (InfoLock, FileLock), made when one is first taken: most songs
    // of a loaded library are never read while it runs. Never by the audio thread, which takes neither.
    struct ReadLocks {
        CLock info;
        CLock file;
    };
    mutable CMadeOnce<ReadLocks> mReadLocks;
    // Guards the marker records above (GetMarkerLock); const readers take it too.
    mutable CLock mMarkerLock;
};

// Holds a song's marker lock for the scope; a null song holds nothing.
class CSongMarkerGuard {
public:
    explicit CSongMarkerGuard(const CSongInfo* song) : mSong(song) {
        if (mSong) mSong->GetMarkerLock().Lock();
    }
    ~CSongMarkerGuard() {
        if (mSong) mSong->GetMarkerLock().Unlock();
    }
    CSongMarkerGuard(const CSongMarkerGuard&) = delete;
    CSongMarkerGuard& operator=(const CSongMarkerGuard&) = delete;

private:
    const CSongInfo* mSong;
};

// A row of a song list: it forwards every field but 1 and 34 to its song and keeps those two (the
// row's own unique id and number) itself.
class CSongEntry : public CEntry {
public:
    explicit CSongEntry(CSongInfo* song = nullptr);
    ~CSongEntry() override;

    const char16_t* GetFieldText(int32_t id) override;
    const void* GetFieldData(int32_t id) override;
    bool ReadFieldValue(int32_t id, uint64_t& value) override;
    bool SetFieldData(int32_t id, const void* bytes, bool notify) override;
    bool SetFieldText(int32_t id, const char16_t* text, bool notify) override;
    void ReadSortKey(int32_t id, bool allowUnmade, SortKeyReader read) override;
    void SetSortKey(int32_t id, const char16_t* text) override;
    int32_t GetFieldTextWidth(int32_t id) override;
    int32_t InvalidateFieldWidth(int32_t id) override;
    CSongInfo* GetSongInfo() override { return mSong; }
    const CEntry* GetFieldOwner(int32_t id) const override;

    // Adds a reference to the new song and releases the old one.
    void SetSongInfo(CSongInfo* song);
    // The entry's address in decimal digits, made when asked: the address never changes while the
    // entry lives, and a library of 100 000 songs would otherwise keep 48 bytes of digits per row.
    std::u16string GetIdentityText() const;

    bool mFromSubList = false;
    int32_t mHolderCount = 1;

private:
    // Fields 1 and 34 belong to the row; everything else goes to the song when there is one.
    CSongInfo* SongFor(int32_t id) const;

    CSongInfo* mSong = nullptr;
};

// The path of the song behind any entry, or null.
const char16_t* GetEntrySongPath(CEntry* entry);

// Path helpers. Both separators are recognised, so that stored Windows paths and the system's own
// paths split alike.
// The last path component (after the last backslash or slash).
const char16_t* GetPathFileName(const char16_t* path);
// The path up to its last separator; nullopt when there is none or it is the first character.
std::optional<std::u16string> GetPathFolder(const char16_t* path);
// 10-bit hash of the path; 0 for an empty or absent path.
uint32_t HashPath(const char16_t* path);
// The same of a path whose length is known, which is not counted again.
uint32_t HashPath(std::u16string_view path);
// One number in a printf format of one double ("%.1fkbps"): the display texts of stream properties.
std::u16string FormatNumberText(const char* format, double value);
// The length field's text of a length in seconds: minutes of at least two digits, then seconds
// with two decimals ("03:07.52"). A length that is not a number or negative shows as 0, one beyond
// 10^9 seconds as 10^9 seconds.
std::u16string FormatLengthText(double seconds);
// Keeps the leading digits and at most two decimals of a tempo text: "  128.456x" gives "128.45",
// ".5" gives an empty text.
void NormalizeTempoText(std::u16string& text);
// False when the path or its last component starts with a dot.
bool IsNonHiddenFileName(const char16_t* path);
// True when the path ends in the extension (given in lower case, with its dot), ASCII letters
// compared without regard to case.
bool HasExtensionNoCase(const char16_t* path, std::u16string_view extension);
