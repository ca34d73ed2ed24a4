// CQtAtomCopier: writes atoms of a CQtMetaDataManager's tree in file order, one buffer of 128 KB
// per step: each atom's header and extra header from the tree, then its children in turn, or its
// payload from memory or from the source file (so the audio data is never held whole). It starts at
// a given atom (the first top-level atom by default) and runs to the end of the tree, or, in subtree
// mode, to the end of one atom's subtree.
//
// A payload that the source file cannot deliver in full, or an atom whose size field does not match
// what its children add up to (a tree the parse could only read in part), sets the error flag: the
// caller then discards what was written.
//
// Threads: one copier serves one thread; the tree is the caller's to hold still meanwhile.
#pragma once

#include "platform/FileReplace.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace Velmar {
class CFileReader;
}

namespace QTVPK {

class CQtAtom;
class CQtMetaDataManager;

class CQtAtomCopier {
public:
    static constexpr size_t kBufferBytes = 131072;

    // FillStep's answers.
    static constexpr int kStepError = 0;
    static constexpr int kStepDone = 1;
    static constexpr int kStepMore = 2;

    CQtAtomCopier();
    virtual ~CQtAtomCopier();
    CQtAtomCopier(const CQtAtomCopier&) = delete;
    CQtAtomCopier& operator=(const CQtAtomCopier&) = delete;

    // Keeps the path when the file opens for reading; false (nothing changed) otherwise.
    bool SetSource(const std::u16string& path);
    // The open file each CopyStep appends its bytes to (not owned).
    void SetDestination(std::FILE* file) { mDestination = file; }
    void SetManager(CQtMetaDataManager* manager) { mManager = manager; }
    // Where the copy starts; null for the first top-level atom.
    void SetStart(CQtAtom* atom) { mStart = atom; }
    // Subtree mode: the copy ends after the root's subtree.
    void SetSubtree(CQtAtom* root) {
        mSubtree = root != nullptr;
        mRoot = root;
    }

    // Fills the buffer and appends it to the destination; true while more remains (false when done
    // or on an error).
    bool CopyStep();
    // Fills the buffer without writing it: kStepMore when it is full and more remains, kStepDone when
    // the walk is over, kStepError on an error.
    int FillStep();
    const uint8_t* GetBuffer() const { return mBuffer.data(); }
    size_t GetLastStepBytes() const { return mLastStepBytes; }
    bool HasError() const { return mError; }

private:
    // The next atom of a pre-order walk, or null at the end (of the subtree in subtree mode).
    CQtAtom* NextInPreOrder(CQtAtom* atom);
    CQtAtom* NextAfterSubtree(CQtAtom* atom);
    // Reads the next payload piece of the current atom into the buffer; false on an error.
    bool CopyPayloadPiece();

    CQtAtom* mCurrent = nullptr;
    int mPhase = 0;
    uint64_t mCopied = 0;
    size_t mHeld = 0;
    bool mStarting = true;
    bool mError = false;
    bool mSubtree = false;
    CQtAtom* mRoot = nullptr;
    CQtAtom* mStart = nullptr;
    size_t mLastStepBytes = 0;
    CQtMetaDataManager* mManager = nullptr;
    std::vector<uint8_t> mBuffer;
    std::FILE* mDestination = nullptr;
    std::u16string mSourcePath;
    std::FILE* mSource = nullptr;
    std::unique_ptr<Velmar::CFileReader> mReader;
    std::vector<CQtAtom*> mTopLevel;
};

}  // namespace QTVPK

namespace QTVPK {

// The copy of a whole MP4 file through its tree, one copier step at a time (so that the caller can
// stop or report between steps): the tree's changes in memory, the audio data from the file. The
// copy goes to a new file beside the original; Commit puts it in the original's place in one step.
// Threads: one at a time, as the manager's writer.
class CQtWholeFileCopy {
public:
    explicit CQtWholeFileCopy(CQtMetaDataManager& manager);
    ~CQtWholeFileCopy();

    // One step of 128 KB; true while more remains. The first step makes the new file.
    bool Step();
    bool HasError() const { return mError; }
    // When every step succeeded: the new file in the original's place, and the tree read again.
    // False (the original untouched, the new file removed) otherwise.
    bool Commit();
    void Discard();

private:
    CQtMetaDataManager& mManager;
    platform::ReplacementFile mTemp;
    CQtAtomCopier mCopier;
    bool mStarted = false;
    bool mError = false;
};

}  // namespace QTVPK
