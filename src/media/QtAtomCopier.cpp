/*
 * Serialises an atom tree as a resumable pre-order walk, so that long output passes through one
 * fixed buffer. FillStep picks up at the saved atom, phase and payload position, and CopyStep
 * appends what it gathered to the destination. The manager, start and subtree belong before the
 * first step, which fixes where the walk begins. An error is sticky: later steps add nothing.
 */
#include "media/QtAtomCopier.h"

#include "core/FileReader.h"
#include "media/QtMetaDataManager.h"
#include "platform/FileNames.h"

#include <algorithm>

namespace QTVPK {

CQtAtomCopier::CQtAtomCopier() : mBuffer(kBufferBytes) {}

CQtAtomCopier::~CQtAtomCopier() {
    // The reader works on mSource, so it goes before the handle is closed.
    mReader.reset();
    if (mSource) std::fclose(mSource);
}

bool CQtAtomCopier::SetSource(const std::u16string& path) {
    std::FILE* file = platform::OpenFile(path, "rb");
    if (!file) return false;
    // This open is only a probe; CopyPayloadPiece opens the path again once a payload has to come
    // from the file.
    std::fclose(file);
    mSourcePath = path;
    return true;
}

CQtAtom* CQtAtomCopier::NextAfterSubtree(CQtAtom* atom) {
    while (atom) {
        // Atoms without a parent follow the list taken at the first step; one that is not in it
        // ends the walk.
        if (!atom->GetParent()) {
            auto it = std::find(mTopLevel.begin(), mTopLevel.end(), atom);
            return it != mTopLevel.end() && it + 1 != mTopLevel.end() ? *(it + 1) : nullptr;
        }
        if (CQtAtom* next = atom->GetNextSibling()) return next;
        atom = atom->GetParent();
    }
    return nullptr;
}

CQtAtom* CQtAtomCopier::NextInPreOrder(CQtAtom* atom) {
    CQtAtom* next = atom->ChildCount() > 0 ? atom->ChildAt(0) : NextAfterSubtree(atom);
    if (!mSubtree || !next) return next;
    // The next atom belongs to the subtree only if mRoot is among its ancestors; a sibling of the
    // root is not below it, so the walk ends there.
    for (CQtAtom* up = next->GetParent(); up; up = up->GetParent())
        if (up == mRoot) return next;
    return nullptr;
}

bool CQtAtomCopier::CopyPayloadPiece() {
    const uint64_t length = mCurrent->GetPayloadLength();
    const uint64_t room = kBufferBytes - mHeld;
    // A 300000-byte payload after an 8-byte header at the buffer's start goes out as 131064,
    // 131072 and 37864 bytes.
    const uint64_t wanted = std::min(room, length - mCopied);
    uint64_t got = 0;
    if (mCurrent->IsPayloadInMemory()) {
        const std::vector<uint8_t>& payload = mCurrent->GetMemoryPayload();
        got = std::min<uint64_t>(wanted, payload.size() - std::min<uint64_t>(mCopied, payload.size()));
        std::copy_n(payload.begin() + static_cast<ptrdiff_t>(mCopied), got, mBuffer.begin() + static_cast<ptrdiff_t>(mHeld));
    } else {
        if (!mSource && !mSourcePath.empty()) {
            mSource = platform::OpenFile(mSourcePath, "rb");
            if (mSource) mReader = std::make_unique<Velmar::CFileReader>(mSource);
        }
        if (!mReader) return false;
        got = mCurrent->CopyData(*mReader, mBuffer.data() + mHeld, mCopied, wanted);
    }
    // Zero bytes would make FillStep loop without progress. A short piece is accepted, and the
    // rest is asked for on the next pass.
    if (got == 0 || got > wanted) return false;
    mHeld += static_cast<size_t>(got);
    mCopied += got;
    return true;
}

int CQtAtomCopier::FillStep() {
    if (mError) return kStepError;
    if (mStarting) {
        mStarting = false;
        mTopLevel = mManager ? mManager->GetTopLevelAtoms() : std::vector<CQtAtom*>();
        mCurrent = mStart ? mStart : mTopLevel.empty() ? nullptr : mTopLevel.front();
        if (mSubtree && !mRoot) mRoot = mCurrent;
        mPhase = 0;
        mCopied = 0;
    }
    mHeld = 0;
    bool full = false;
    while (mCurrent && !full) {
        if (mPhase == 0) {
            // A header is not split between steps: with too little room the phase stays 0 and the
            // next step writes it.
            if (kBufferBytes - mHeld < mCurrent->GetHeaderLength()) break;
            // An atom whose children no longer add up to its size would write a broken file.
            if (mCurrent->ChildCount() > 0 && mCurrent->ComputeSize() != mCurrent->GetAtomSize()) {
                mError = true;
                break;
            }
            mHeld += static_cast<size_t>(mCurrent->WriteHeader(mBuffer.data() + mHeld));
            mPhase = 1;
        }
        if (mPhase == 1) {
            const std::vector<uint8_t>& extra = mCurrent->GetExtraHeader();
            if (kBufferBytes - mHeld < extra.size()) break;
            std::copy(extra.begin(), extra.end(), mBuffer.begin() + static_cast<ptrdiff_t>(mHeld));
            mHeld += extra.size();
            mPhase = 2;
            mCopied = 0;
        }
        if (mCurrent->ChildCount() > 0) {
            mCurrent = NextInPreOrder(mCurrent);
            mPhase = 0;
            continue;
        }
        const uint64_t length = mCurrent->GetPayloadLength();
        if (mCopied < length) {
            if (mHeld == kBufferBytes) {
                full = true;
                break;
            }
            if (!CopyPayloadPiece()) {
                mError = true;
                break;
            }
        }
        // An empty payload comes straight here.
        if (mCopied >= length) {
            mCurrent = NextInPreOrder(mCurrent);
            mPhase = 0;
            mCopied = 0;
        }
    }
    mLastStepBytes = mHeld;
    if (mError) return kStepError;
    return mCurrent ? kStepMore : kStepDone;
}

bool CQtAtomCopier::CopyStep() {
    const int result = FillStep();
    // The last bytes arrive together with kStepDone, so that answer is written too.
    if (result != kStepError && mHeld > 0) {
        if (!mDestination || std::fwrite(mBuffer.data(), 1, mHeld, mDestination) != mHeld) mError = true;
    }
    mHeld = 0;
    return !mError && mCurrent != nullptr;
}

}  // namespace QTVPK
