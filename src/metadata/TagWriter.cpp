/*
 * Carries a rewrite through stages, one stage action per WriteStep call. The format class's
 * PlanRewrite fills the piece list, CopyBlock walks that list into the temporary file, and
 * CommitRewrite swaps the file in. Each way out passes through Finish, which closes the source and
 * sets the done stage, so a further WriteStep does nothing.
 */
#include "metadata/TagWriter.h"

#include "media/SongInfo.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cerrno>

// A null song leaves the writer not writable, so Begin and OpenForUpdate return before they use
// mSong.
CTagWriter::CTagWriter(CSongInfo* song, bool testWritable) : mSong(song) {
    mWritable = song && (!testWritable || song->CheckWritable());
}

CTagWriter::~CTagWriter() {
    if (mSource) std::fclose(mSource);
}

void CTagWriter::AddBytes(std::vector<uint8_t> bytes) {
    mTotal += static_cast<int64_t>(bytes.size());
    Piece piece;
    piece.bytes = std::move(bytes);
    // The length is fixed here: bytes changed later through BytesOfPiece must keep their count, or
    // the piece's length and mTotal no longer match them.
    piece.length = static_cast<int64_t>(piece.bytes.size());
    mPieces.push_back(std::move(piece));
}

void CTagWriter::AddRange(int64_t from, int64_t length) {
    // An empty range adds no piece, so PieceCount stays as it was.
    if (length <= 0) return;
    mTotal += length;
    Piece piece;
    piece.from = from;
    piece.length = length;
    mPieces.push_back(std::move(piece));
}

// Only stores the text; the refusal itself takes effect when PlanRewrite returns kRefused.
void CTagWriter::Refuse(const char* why) { mErrorText = why ? why : ""; }

std::FILE* CTagWriter::OpenForUpdate() {
    if (!mWritable) return nullptr;
    return platform::OpenFile(mSong->GetPath(), "r+b");
}

// A null text keeps the one stored before.
void CTagWriter::Fail(int error, const char* text) {
    mFailed = true;
    mErrorNumber = error;
    if (text) mErrorText = text;
    mTemp.Discard();
    Finish();
}

void CTagWriter::Finish() {
    if (mSource) std::fclose(mSource);
    mSource = nullptr;
    mStage = Stage::kDone;
    mFinished = true;
    // Progress reaches 1 after a failure or refusal too, so it does not tell success.
    mProgress.store(1.0f, std::memory_order_relaxed);
}

void CTagWriter::FinishCommitted() {
    mCommitted = true;
    Finish();
}

void CTagWriter::WriteStep() {
    switch (mStage) {
        case Stage::kStart:
            Begin();
            return;
        case Stage::kCopying:
            CopyBlock();
            return;
        case Stage::kCommit:
            Commit();
            return;
        case Stage::kDone:
            return;
    }
}

bool CTagWriter::OpenSource() {
    mSource = mSong->OpenSongFile();
    if (!mSource) {
        Fail(errno, "the song's file does not open");
        return false;
    }
    // A song reached through a link is written where the link points; the link stays a link.
    mTargetPath = platform::CanonicalPath(mSong->GetPath());
    if (mTargetPath.empty()) mTargetPath = mSong->GetPath();
    // Taken from the open handle, so it describes the file actually read even if the path is given
    // to another file.
    if (::fstat(::fileno(mSource), &mSourceState) != 0) {
        Fail(errno, nullptr);
        return false;
    }
    return true;
}

// Needs the target path that OpenSource sets.
bool CTagWriter::CreateTemp() {
    if (mTemp.Create(mTargetPath)) return true;
    Fail(mTemp.GetError(), "no temporary file can be made beside the song");
    return false;
}

void CTagWriter::Begin() {
    if (!mWritable) {
        Finish();
        return;
    }
    if (!OpenSource()) return;
    const Plan plan = PlanRewrite(mSource, mSourceState.st_size);
    if (plan == Plan::kRefused) {
        // Not a failure to try again: the file stays as it is.
        mRefused = true;
        Finish();
        return;
    }
    // Also catches a read error that the plan did not report.
    if (plan == Plan::kFailed || std::ferror(mSource)) return Fail(errno != 0 ? errno : EIO, "the song's file cannot be read");
    if (!CreateTemp()) return;
    mBuffer.resize(static_cast<size_t>(kStepBytes));
    mStage = Stage::kCopying;
}

// One budget spans pieces. With 1000 bytes in memory and a range of 300000, the steps copy 131072
// (1000 + 130072), 131072 and 38856 bytes; the commit waits for the next call.
void CTagWriter::CopyBlock() {
    int64_t budget = kStepBytes;
    while (budget > 0 && mPiece < mPieces.size()) {
        Piece& piece = mPieces[mPiece];
        const int64_t n = std::min(budget, piece.length - mPieceDone);
        // No bytes in memory means a range of the old file.
        if (!piece.bytes.empty()) {
            if (std::fwrite(piece.bytes.data() + mPieceDone, 1, static_cast<size_t>(n), mTemp.File()) != static_cast<size_t>(n))
                return Fail(errno != 0 ? errno : EIO, "the temporary file cannot be written");
        } else {
            // Seeks each time, because planning leaves the position anywhere and ranges need not
            // follow one another.
            if (fseeko(mSource, piece.from + mPieceDone, SEEK_SET) != 0 ||
                std::fread(mBuffer.data(), 1, static_cast<size_t>(n), mSource) != static_cast<size_t>(n))
                return Fail(errno != 0 ? errno : EIO, "the song's file cannot be read");
            if (std::fwrite(mBuffer.data(), 1, static_cast<size_t>(n), mTemp.File()) != static_cast<size_t>(n))
                return Fail(errno != 0 ? errno : EIO, "the temporary file cannot be written");
        }
        mPieceDone += n;
        mDone += n;
        budget -= n;
        if (mPieceDone == piece.length) {
            ++mPiece;
            mPieceDone = 0;
        }
    }
    if (std::ferror(mTemp.File())) return Fail(EIO, "the temporary file cannot be written");
    mProgress.store(mTotal > 0 ? static_cast<float>(static_cast<double>(mDone) / static_cast<double>(mTotal)) : 1.0f,
                    std::memory_order_relaxed);
    if (mPiece == mPieces.size()) mStage = Stage::kCommit;
}

void CTagWriter::Commit() { CommitRewrite(mTotal); }

// Call only after OpenSource succeeded: the source is compared and closed here without a null
// test.
void CTagWriter::CommitRewrite(int64_t length) {
    // The song's file must still be the one laid out: same file, length and time of change.
    struct stat now {};
    if (!platform::StatPath(mTargetPath, now) || now.st_dev != mSourceState.st_dev ||
        now.st_ino != mSourceState.st_ino || now.st_size != mSourceState.st_size ||
        now.st_mtim.tv_sec != mSourceState.st_mtim.tv_sec || now.st_mtim.tv_nsec != mSourceState.st_mtim.tv_nsec)
        return Fail(EAGAIN, "the song's file changed during the write");
    std::fclose(mSource);
    // Cleared so that Finish, reached by either outcome below, does not close it twice.
    mSource = nullptr;
    if (!mTemp.Commit(length)) return Fail(mTemp.GetError(), "the new file cannot be put in place of the song");
    FinishCommitted();
}
