// CTagWriter: the writer of one song's tags for one write attempt, made by the song's format class
// (CSongInfo::CreateTagWriter) and driven and deleted by the song writer manager. It offers the
// rewrites the manager asks for: the whole tag in the space the old one takes (WriteInPlace), the
// single updates of the gain, the overview, the cue points and loops and the cover, and the full
// rewrite of the file step by step (WriteStep).
//
// A full rewrite never touches the song's file until its last step: the first step lays out the new
// file as pieces (bytes made in memory, and byte ranges of the old file), the next steps copy a
// bounded block each into a temporary file with a unique name beside the song, and the last one
// checks that nothing failed and that the song's file is still the one laid out, then puts the
// temporary file in place of the song in one rename (platform/FileReplace.h). Any failure discards the
// temporary file and leaves the song byte for byte as it was; Failed() then tells the manager to
// report it and try again later. A writer deleted before its end (the song became busy) deletes its
// temporary file.
//
// A writer whose song's file may not be written (read-only or missing, CSongInfo::CheckWritable)
// opens nothing: its updates answer false and its full rewrite finishes at once without a failure.
//
// Threads: the song writer's worker thread only; the progress may be read from any thread.
#pragma once

#include "platform/FileReplace.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

class CSongInfo;

class CTagWriter {
public:
    // Bytes copied per step of a full rewrite.
    static constexpr int64_t kStepBytes = 131072;

    // With `testWritable` the song's file is tested for write access; a writer that never writes
    // the song's own file (the sidecar writer) leaves it alone and counts as writable.
    explicit CTagWriter(CSongInfo* song, bool testWritable = true);
    virtual ~CTagWriter();
    CTagWriter(const CTagWriter&) = delete;
    CTagWriter& operator=(const CTagWriter&) = delete;

    // One step of the full rewrite; the last one commits or discards and finishes the writer. A kind
    // whose file is not rewritten as laid-out pieces steps its own rewrite and ends it with Fail,
    // Finish or FinishCommitted.
    virtual void WriteStep();
    // The tags in the existing tag space; false when they do not fit or the kind has no such path.
    virtual bool WriteInPlace() { return false; }
    virtual bool WriteGain() { return false; }
    virtual bool WriteOverview() { return false; }
    virtual bool WriteMarkers() { return false; }
    // Only the cover; false for the kinds whose cover goes with a full rewrite.
    virtual bool WriteArtwork() { return false; }

    bool IsFinished() const { return mFinished; }
    // The full rewrite ended without replacing the song's file because something failed (not
    // because the file may not be written).
    bool Failed() const { return mFailed; }
    bool Committed() const { return mCommitted; }
    // The full rewrite left the file alone because of the file's shape (reported, not tried again).
    bool Refused() const { return mRefused; }
    // What failed, for the report: an errno, or 0 with a text of the writer's own.
    int GetErrorNumber() const { return mErrorNumber; }
    const std::string& GetErrorText() const { return mErrorText; }
    // 0 to 1 over a full rewrite.
    float GetProgress() const { return mProgress.load(std::memory_order_relaxed); }
    CSongInfo* GetSong() const { return mSong; }
    bool IsWritable() const { return mWritable; }

protected:
    enum class Plan { kPlanned, kRefused, kFailed };
    // Lays out the new file from the old one (open "rb" at its start, `length` bytes) with AddBytes
    // and AddRange. kRefused: the file has a shape this writer does not rewrite (reported once, not
    // tried again); kFailed: a read failed (tried again later).
    virtual Plan PlanRewrite(std::FILE* source, int64_t length) = 0;
    void AddBytes(std::vector<uint8_t> bytes);
    void AddRange(int64_t from, int64_t length);
    // The length of the new file laid out so far.
    int64_t PlannedLength() const { return mTotal; }
    // Changes bytes of a piece already laid out (a size field that is known only at the end).
    std::vector<uint8_t>& BytesOfPiece(size_t piece) { return mPieces[piece].bytes; }
    size_t PieceCount() const { return mPieces.size(); }
    void Refuse(const char* why);

    // The song's file opened "r+b" for an in-place update; null when it may not be written or does
    // not open. The caller closes it.
    std::FILE* OpenForUpdate();

    // The pieces of a rewrite for a kind that steps its own: the song's file opened for reading and
    // its identity noted, the temporary file made beside it, and the temporary file of `length`
    // bytes put in the song's place once the song's file is checked to be the one that was read
    // (FinishCommitted), else discarded (Fail). The first two answer false after Fail.
    bool OpenSource();
    bool CreateTemp();
    void CommitRewrite(int64_t length);
    std::FILE* SourceFile() const { return mSource; }
    std::FILE* TempFile() const { return mTemp.File(); }

    // Ends the full rewrite: failed (to be reported and tried again), committed, or neither.
    void Fail(int error, const char* text);
    void Finish();
    void FinishCommitted();
    void SetProgress(float progress) { mProgress.store(progress, std::memory_order_relaxed); }

    CSongInfo* mSong;
    bool mWritable = false;

private:
    struct Piece {
        std::vector<uint8_t> bytes;
        int64_t from = 0;
        int64_t length = 0;
    };
    void Begin();
    void CopyBlock();
    void Commit();

    enum class Stage { kStart, kCopying, kCommit, kDone };
    Stage mStage = Stage::kStart;
    std::vector<Piece> mPieces;
    size_t mPiece = 0;
    int64_t mPieceDone = 0;
    int64_t mTotal = 0;
    int64_t mDone = 0;
    std::FILE* mSource = nullptr;
    platform::ReplacementFile mTemp;
    // The file the song's path names, links resolved.
    std::u16string mTargetPath;
    // The song's file as it was laid out; a file changed since is not replaced.
    struct stat mSourceState {};
    std::vector<uint8_t> mBuffer;
    bool mFinished = false;
    bool mFailed = false;
    bool mCommitted = false;
    bool mRefused = false;
    int mErrorNumber = 0;
    std::string mErrorText;
    std::atomic<float> mProgress{0.0f};
};
