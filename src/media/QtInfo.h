// CQtInfo: the track object of every file read through the media framework (media/QtExtract.h):
// MPEG-4 audio (".m4a", ".aac", AAC or Apple Lossless) and the sound of video files. It takes the
// stream properties from the framework, the tags and the cover's place from the file's own atom tree
// (media/QtMetaDataManager.h), and writes edited text fields back into that tree in memory (its tag
// writer, metadata/QtTagWriter.h, puts them into the file). Decoding is
// CQtBufferReader's, with an extractor of its own.
//
// Without the framework the track is unsupported ("QuickTime to be installed") and makes no reader;
// imports refuse such files with a status text.
//
// Threads: ReadInfo runs on the thread that asks for the track's information; field writes hold
// gSongFieldLock; the artwork offsets have their own lock.
#pragma once

#include "core/Lock.h"
#include "media/SongInfo.h"

#include <atomic>
#include <memory>
#include <vector>

namespace QTVPK {
class QtExtract;
class CQtMetaDataManager;
}  // namespace QTVPK

class CQtInfo : public CSongInfo {
public:
    static constexpr const char16_t* kNoQuickTimeText = u"QuickTime to be installed";
    static constexpr const char16_t* kBadStructureText = u"Corrupt file: This file's structure is incorrect";
    static constexpr const char16_t* kTruncatedText =
        u"Corrupt file: File structure is incorrect. Audio data may be corrupt.";
    static constexpr const char16_t* kZeroTimeScaleText = u"Unsupported file: This file's time scale is 0";
    static constexpr const char16_t* kNestedTooDeepText = u"Corrupt file: This file's atoms are nested too deeply";
    static constexpr const char16_t* kNoSoundText = u"Unsupported file: This file holds no sound track that can be decoded";

    CQtInfo(uint16_t driveId, std::u16string path, bool stampDateAdded);
    ~CQtInfo() override;

    // The missing flag, the atom tree, the tags, the stream properties (length, rate, size, bit
    // rate); a tree that cannot be read makes a non-video track corrupt.
    void ReadInfo() override;
    // A CQtBufferReader once the track's movie was opened; null without the framework or for an
    // unsupported track.
    CBufferReader* CreateBufferReader(CDecodedBlockBuffer* buffer, bool raisePriority) override;
    // Counts the track as open (the framework opens the movie itself); false without the framework
    // or for a missing file.
    bool OpenFile() override;
    // Closes the movie and lowers the open-file count.
    void CloseFile() override;
    // Reads the atom tree again; the stored overview is read by the tag readers of the items.
    void ReadOverview() override;
    // The base work, then the video flag of the new path.
    void SetPath(std::u16string path) override;
    // Writes fields 6 to 9, 17, 19, 22 and 23 into the atom tree before storing them (the caller holds
    // gSongFieldLock); an empty text removes the item. Skipped for a corrupt track.
    void SetFieldTextWithKey(std::u16string text, int32_t id) override;
    // Sidecar files carry the track's data when one was read, or when the atom tree was not.
    bool UsesSidecar() override { return mSidecarXmlRead || mSidecarOverviewRead || !mMetaLoaded; }
    // Null without the framework, for an unsupported or corrupt track; the sidecar writer
    // (metadata/QtXMLTagWriter.h) for a track whose data lives in sidecar files, else the MP4 tag
    // writer (metadata/QtTagWriter.h).
    CTagWriter* CreateTagWriter() override;
    // The base work; then, when the other track's data lives in sidecar files and this file has no
    // atom tree, the other track's sidecar files are read into this one, this one is queued for a
    // write and the files that were read move to this track's sidecar paths.
    void CopyAnalysisFrom(CSongInfo* other) override;
    // How many field edits have changed the atom tree (counted under gSongFieldLock).
    uint32_t GetTreeEditCount() const { return mTreeEdits.load(std::memory_order_acquire); }

    // Reads the atom tree of the file; a non-video track whose tree cannot be read becomes corrupt,
    // but for a ".aac" file that is no MP4 file at all (a raw AAC stream has no atoms).
    void LoadMetaData();
    // The tag fields from the metadata items of the atom tree (the extractor's ReadTags).
    void ReadTagsFromTree();
    // The program's own items of the atom tree (metadata/Mp4Items.h), read by ReadInfo in this order;
    // each does nothing while no tree is loaded. An absent item leaves the track as it is, but the
    // two marker readers set the markers-read flag then too (not when the item cannot be read).
    void ReadAnalysisItem();
    void ReadRelVolItem();
    void ReadMarkersItem();
    void ReadMarkers2Item();
    void ReadBeatGridItem();
    void ReadAutotagsItem();
    void ReadVideoAssocItem();
    // The stored overview ("over") into the overview object the track has; sets the
    // overview-complete flag when every column is then filled.
    void ReadOverviewItem();
    QTVPK::CQtMetaDataManager* GetManager() const { return mManager.get(); }
    QTVPK::QtExtract* GetExtractor() const { return mExtractor.get(); }
    bool IsMetaLoaded() const { return mMetaLoaded; }
    std::vector<int32_t> GetArtworkOffsetsCopy();

private:
    void MakeExtractor();
    bool IsAdtsName() const;
    // The item index of the atom tree a field is written to; -1 for the others.
    static int ItemIndexOfField(int32_t id);
    enum class ItemRead { kNoTree, kAbsent, kRead, kFailed };
    // The bytes of one of the program's items (absent for a payload of length 0).
    ItemRead ReadItemBytes(const char* type, std::vector<uint8_t>& bytes);

    std::unique_ptr<QTVPK::QtExtract> mExtractor;
    std::unique_ptr<QTVPK::CQtMetaDataManager> mManager;
    bool mFileOpen = false;
    std::vector<int32_t> mArtworkOffsets;
    CLock mArtworkLock;
    bool mMetaLoaded = false;
    bool mSidecarXmlRead = false;
    bool mSidecarOverviewRead = false;
    // Off while the tags are read from the tree: what is read is not written back.
    bool mMirrorToTree = true;
    std::atomic<uint32_t> mTreeEdits{0};
};

// True when the path is at least 5 characters long and ends (any case) in ".dv", ".mov", ".avi",
// ".flv", ".mp4", ".mpg", ".m4v", ".swf", ".qtz", ".3gp" or ".mpeg". False for null.
bool IsVideoFileName(const char16_t* path);
// Audio kinds (".m4a", ".aac") unless the library's AAC import is off; video kinds only with
// `allowVideo`; while `importing`, videos are refused, and every kind while the media framework is
// missing (with a status text). Hidden files are refused.
bool IsQuickTimeFile(const char16_t* path, bool importing, bool allowVideo);
