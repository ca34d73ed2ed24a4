// CSongDatabaseJournal: the song database file of one volume, "database V2" in its library folder, a
// journal file of the kind "Velmar Plovastrind Database", version 2.0. Its records:
//   "otrk"  a song of the volume, all its fields; a later record of the same path replaces it
//   "ortk"  the song of this path has left the library ("pfil" alone)
//   "odir"  a folder scan of the volume is pending ("pdir" below the volume's root, "tcrt" its crate)
//   "ordr"  the pending scan of this folder is done
// Paths are stored below the volume's root (without its first root-length characters).
//
// Reading replays the records into a table of songs (the later record wins) and hands the songs to
// the song database in one call. What this version cannot hold back - a record kind or song type it
// does not know, a record too long for the record buffer, a tail that breaks off, a version it does
// not read - leaves the songs read before it in the library and makes the file one that is never
// rewritten in this run (only appended to), so that nothing of it is lost; a file of another version
// takes no appends either, and the user is told. A run of zero bytes where a record should start (a
// crash of the file system in the middle of an append) is stepped over and noted in
// "SongDatabaseJournal.log". A damaged record inside the file is read past as CJournal describes:
// every song after it is read, the file as it was is kept beside it, and the rewrite at exit writes
// it whole again. When "database V2" does not read (or holds no version field), the volume's older
// "database" file is imported and written out as "database V2".
//
// A full rewrite writes every song of the volume that the song database holds, then the pending
// folder scans, into the " (safe)" copy; the copy replaces the file only when every write, the sync
// and a read-back check of the copy succeeded. Otherwise the file stays byte for byte as it was and
// WriteAll answers false.
//
// Threads: as CJournal. Any thread queues (QueueTrack, QueueDirectory); the drive thread reads,
// appends and rewrites. The pending folder scans have their own lock; a rewrite takes the song
// database's lock and then that one, one after the other.
#pragma once

#include "library/Journal.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CSongInfo;

// A song's record waiting to be appended: "otrk" (add) or "ortk". Holds a reference to the song.
class CJournalQueueObject_Track : public CJournalQueueObject {
public:
    CJournalQueueObject_Track(CSongInfo* song, bool add);
    ~CJournalQueueObject_Track() override;
    CJournalQueueObject_Track(const CJournalQueueObject_Track&) = delete;
    CJournalQueueObject_Track& operator=(const CJournalQueueObject_Track&) = delete;

    CSongInfo* const song;
    const bool add;
};

// A folder scan's record waiting to be appended: "odir" (add) or "ordr".
class CJournalQueueObject_Directory : public CJournalQueueObject {
public:
    CJournalQueueObject_Directory(std::u16string folderPath, std::u16string crateName, bool add);
    ~CJournalQueueObject_Directory() override;

    const std::u16string folder;
    const std::u16string crate;
    const bool add;

private:
    friend class CSongDatabaseJournal;
    struct Released;
    // What a scan's end took out of the journal's pending folders: freed with the change on the
    // volume's thread, never on the frame tick that queued it (the lister allocated it, and a free
    // into another thread's heap waits for that heap's lock).
    std::unique_ptr<Released> mReleased;
};

class CSongDatabaseJournal : public CJournal {
public:
    static constexpr uint32_t kTrackRecord = JournalTag("otrk");
    static constexpr uint32_t kRemovedTrackRecord = JournalTag("ortk");
    static constexpr uint32_t kFolderRecord = JournalTag("odir");
    static constexpr uint32_t kFolderDoneRecord = JournalTag("ordr");
    // The file type code that names no file format: the song is an address of a stream, never kept.
    static constexpr int32_t kStreamingKind = 6;

    // A folder whose scan has not ended: its full path and the crate its files go to (may be empty).
    struct PendingFolder {
        std::u16string path;
        std::u16string crate;
        bool operator==(const PendingFolder&) const = default;
    };

    CSongDatabaseJournal(uint16_t driveId, std::u16string rootPath);

    // The journal's path with " V2" appended.
    std::u16string GetName() override;
    // Loads the volume's songs (see above). False when neither file read.
    bool Read() override;
    // Rewrites the whole file (see above); false, the file as it was, when anything failed.
    bool WriteAll() override;
    void AppendNextChange() override;
    // A file of a version this program does not read takes no appends: its changes are dropped.
    void FlushFirstChanges(int32_t count) override;

    // Queues the song's record: with `add` its current state, without it its removal. Nothing for no
    // song, a song of another volume or a journal whose appends failed.
    void QueueTrack(CSongInfo* song, bool add);
    // As QueueTrack, without waiting: false, and nothing queued, when another thread holds the queue.
    bool TryQueueTrack(CSongInfo* song, bool add);
    // Queues a folder scan's start (`add`) or end; the folder's full path must lie below the root.
    void QueueDirectory(const std::u16string& folderPath, const std::u16string& crateName, bool add);
    // As QueueDirectory for a scan's end, without waiting: false, and nothing done, when another
    // thread holds the pending folders or the queue. Frees nothing the calling thread did not allocate.
    bool TryQueueDirectoryEnd(const std::u16string& folderPath, const std::u16string& crateName);

    // Builds one record in the buffer (no file I/O). Nothing for a song without a volume root, or a
    // folder path that is not longer than the root.
    void WriteTrackRecord(CSongInfo* song, bool add);
    void WriteDirectoryRecord(const std::u16string& folderPath, const std::u16string& crateName, bool add);

    // The song type names of the file: "mp3", "wave", "oggvorbis", "aiff", "quicktime", "streaming"
    // for the type codes 1 to 6, "unknown" for any other.
    static std::u16string_view GetSongTypeName(int32_t kind);

    // The folder scans that the file names as pending, with the ones queued since, oldest first.
    std::vector<PendingFolder> GetPendingFolders();
    // Hands them to `visit` in that order under their lock (it locks nothing else), until it answers
    // false.
    void VisitPendingFolders(const std::function<bool(const PendingFolder& folder)>& visit);

protected:
    int32_t GetMajorVersion() const override { return 2; }
    int32_t GetMinorVersion() const override { return 0; }
    std::u16string_view GetKindText() const override { return u"Velmar Plovastrind Database"; }

private:
    // Whether a track record of the song is queued: one of this volume, while appends succeed.
    bool TakesTrack(const CSongInfo* song);
    // Applies the records that follow the version field; false when the file breaks off.
    bool Replay(std::FILE* file);
    // Logs a run of zero bytes stepped over where a record should begin.
    void OnZeroRun(uint64_t zeros, bool atEnd) override;
    // The song of the loaded "otrk" record, with one reference; null when it has none.
    CSongInfo* ReadTrackRecord();
    // The full path of a "pfil" value of `count` units at the cursor (root and stored path); empty
    // when the stored path is.
    std::u16string ReadFullPath(uint32_t count);
    // The full path of the record's first "pfil" field after the cursor and before any later "ttyp",
    // the cursor left where it was; `at` receives where its value lies (0 for an empty path).
    std::u16string PeekTrackPath(uint32_t& at);
    // The full path of the loaded "ortk" record; empty when it has none.
    std::u16string ReadRemovedTrackPath();
    // The loaded "odir"/"ordr" record's folder (full path, empty when none) and crate.
    PendingFolder ReadDirectoryRecord();
    // A scan's end carries the nodes it took out of the pending folders (TryQueueDirectoryEnd).
    friend class CJournalQueueObject_Directory;
    // Whether a folder's scan records are queued: one below the root, while appends succeed.
    bool TakesFolder(const std::u16string& folderPath);
    using PendingList = std::list<PendingFolder>;
    using PendingMap = std::unordered_map<std::u16string_view, PendingList::iterator>;
    // The nodes of a folder taken out of the pending folders or about to go into them, so that the
    // lock is held only to move nodes, never to allocate or free them.
    struct PendingNodes {
        PendingList folder;
        PendingMap::node_type key;
        // The nodes of the folder given (one list node and its key).
        static PendingNodes Of(PendingFolder folder);
    };
    void NotePendingFolder(const PendingFolder& folder, bool add);
    // Moves the folder's nodes out of the pending ones (into `taken`, when they were there) and,
    // with `added`, the given nodes in at the end.
    void NotePendingFolderLocked(const std::u16string& path, PendingNodes* added, PendingNodes& taken);

    // Set when the file is there but its version does not read.
    std::atomic<bool> mForeignFile{false};
    std::mutex mFoldersLock;
    // In the order they were noted, and by path, so that a scan of many folders finds each at once.
    PendingList mPendingFolders;
    PendingMap mPendingByPath;
    // The text of the field being read, whose room every record's texts reuse. The drive's thread.
    std::u16string mFieldText;
};
