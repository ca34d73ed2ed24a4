#include "metadata/QtTagWriter.h"

#include "core/TextUtils.h"
#include "media/QtAtomCopier.h"
#include "media/QtInfo.h"
#include "media/QtMetaDataManager.h"
#include "metadata/Mp4Items.h"
#include "metadata/SongOverview.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;

QTVPK::QtItem ItemOf(const char* type, const Bytes& bytes) {
    return {QTVPK::AtomType(type), bytes.data(), static_cast<uint32_t>(bytes.size())};
}

Bytes AutotagsItem(const CSongInfo& song) {
    return BuildMp4AutotagsItem(song.mTempo, song.mAutoGain, song.mAutoGainAdjust);
}

}  // namespace

CQtTagWriter::CQtTagWriter(CQtInfo* song) : CTagWriter(song), mQtSong(song) {}

CQtTagWriter::~CQtTagWriter() = default;

QTVPK::CQtMetaDataManager* CQtTagWriter::Manager() const {
    QTVPK::CQtMetaDataManager* manager = mQtSong ? mQtSong->GetManager() : nullptr;
    return manager && mQtSong->IsMetaLoaded() && manager->IsParsed() ? manager : nullptr;
}

std::vector<CQtTagWriter::Item> CQtTagWriter::BuildItems() {
    CSongInfo& song = *mSong;
    std::vector<Item> items;
    if (CSongOverview* overview = song.HoldOverview()) {
        items.push_back({kMp4OverviewItem, BuildMp4OverviewItem(*overview)});
        overview->Release();
    }
    items.push_back({kMp4AnalysisItem, BuildMp4AnalysisItem(song.mAnalysisVersion)});
    if (song.mBpmKnown && song.mHasAutoGain) items.push_back({kMp4AutotagsItem, AutotagsItem(song)});
    if (song.mMarkersRead) {
        items.push_back({kMp4MarkersItem, BuildMp4MarkersItem(song)});
        items.push_back({kMp4Markers2Item, BuildMp4Markers2Item(song)});
    }
    std::vector<CBeatGridRecord> records;
    CBeatGridHolder& grid = song.GetBeatGridHolder();
    if (grid.mGridOrigin != 0 || !grid.GetRawRecords().empty()) grid.ExportRecords(records);
    items.push_back({kMp4BeatGridItem, BuildMp4BeatGridItem(records)});
    items.push_back({kMp4RelativeVolumeItem, BuildMp4RelativeVolumeItem(song.mGain[0])});
    const std::u16string video = song.CopyFieldText(kFieldVideoRelativePath);
    const std::u16string effects = song.CopyFieldText(kFieldEffects);
    if (!video.empty() || !effects.empty()) items.push_back({kMp4VideoItem, BuildMp4VideoItem(video, effects)});
    return items;
}

void CQtTagWriter::Prepare(const std::vector<Item>& items) {
    QTVPK::CQtMetaDataManager& manager = *Manager();
    // Each rebuilds the file around a larger "moov" and reads the tree again; a failure shows its
    // own status text, and the copy below still writes what fits.
    if (manager.GetPendingStructure()) manager.WriteStructure();
    if (manager.GetPendingResize()) manager.ApplyPendingChange();
    if (mSong->mTempo != 0.0) manager.SetTempo(mSong->mTempo);
    // Each item set with its atom's size computed again, so that the copy writes a tree whose sizes
    // add up.
    for (const Item& item : items) manager.UpdateItem(ItemOf(item.type, item.bytes));
    mEditsAtStart = mQtSong->GetTreeEditCount();
    mCopy = std::make_unique<QTVPK::CQtWholeFileCopy>(manager);
}

void CQtTagWriter::WriteStep() {
    if (IsFinished()) return;
    if (!mWritable || !Manager()) return Finish();
    // The items are built before the field lock is taken: their builders take the song's marker and
    // beat-grid locks, which are never taken inside it.
    const bool starting = !mCopy || mQtSong->GetTreeEditCount() != mEditsAtStart;
    const std::vector<Item> items = starting ? BuildItems() : std::vector<Item>();
    CLockGuard fields(gSongFieldLock);
    if (mCopy && mQtSong->GetTreeEditCount() != mEditsAtStart) {
        // The tree changed under the copy: what was copied may no longer add up with the rest.
        mCopy.reset();
        if (!starting) return;
    }
    if (!mCopy) {
        Prepare(items);
        if (!Manager()) return Fail(EIO, "the MP4 file's atom tree cannot be read again");
    }
    if (mCopy->Step()) {
        // The progress of a copy whose length is not known ahead: it nears 1 as steps go by.
        ++mSteps;
        SetProgress(static_cast<float>(mSteps) / static_cast<float>(mSteps + 8));
        return;
    }
    const bool copied = !mCopy->HasError();
    const bool committed = copied && mCopy->Commit();
    mCopy.reset();
    if (!copied) return Fail(EIO, "the MP4 file cannot be copied through its atom tree");
    if (!committed) return Fail(EIO, "the new file cannot be put in place of the song");
    FinishCommitted();
}

bool CQtTagWriter::WriteItem(const char* type, const Bytes& bytes) {
    QTVPK::CQtMetaDataManager* manager = Manager();
    if (!manager) return false;
    manager->UpdateItem(ItemOf(type, bytes));
    return manager->RewriteToTempFile(manager->FindVelmarAtom());
}

bool CQtTagWriter::WriteGain() {
    if (!Manager()) return false;
    // The open proves that the file may be written.
    std::FILE* file = OpenForUpdate();
    if (!file) return false;
    std::fclose(file);
    CLockGuard fields(gSongFieldLock);
    if (mSong->mBpmKnown && mSong->mHasAutoGain && !WriteItem(kMp4AutotagsItem, AutotagsItem(*mSong))) return false;
    return WriteItem(kMp4RelativeVolumeItem, BuildMp4RelativeVolumeItem(mSong->mGain[0]));
}

bool CQtTagWriter::WriteOverview() {
    if (!Manager() || !mSong->HasPath()) return false;
    CSongOverview* overview = mSong->HoldOverview();
    if (!overview) return false;
    const Bytes item = BuildMp4OverviewItem(*overview);
    overview->Release();
    std::FILE* file = OpenForUpdate();
    if (!file) return false;
    std::fclose(file);
    CLockGuard fields(gSongFieldLock);
    return WriteItem(kMp4OverviewItem, item);
}

bool CQtTagWriter::WriteMarkers() {
    if (!Manager()) return false;
    std::FILE* file = OpenForUpdate();
    if (!file) return false;
    std::fclose(file);
    const Bytes item = BuildMp4MarkersItem(*mSong);
    CLockGuard fields(gSongFieldLock);
    return WriteItem(kMp4MarkersItem, item);
}

bool CQtTagWriter::WriteArtwork() {
    if (!Manager() || !mWritable) return false;
    const std::u16string cover = mSong->GetPendingCoverPath();
    std::FILE* image = cover.empty() ? nullptr : platform::OpenFile(cover, "rb");
    if (!image) return false;
    Bytes bytes(8, 0);
    uint8_t block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, image)) > 0) bytes.insert(bytes.end(), block, block + got);
    const bool read = !std::ferror(image) && bytes.size() > 8;
    std::fclose(image);
    if (!read) return false;
    CLockGuard fields(gSongFieldLock);
    QTVPK::CQtMetaDataManager* manager = Manager();
    if (!manager || !manager->WriteArtwork(bytes.data(), bytes.size())) return false;
    // The atoms after "moov" moved: a later rewrite must find them where they now are.
    manager->ReadFromFile();
    return true;
}
