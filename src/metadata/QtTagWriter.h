// CQtTagWriter: the tag writer of an MP4 song whose atom tree was read (CQtInfo without sidecar
// files). The song's text fields are already in the tree (CQtInfo mirrors each edit into it); this
// writer adds the tempo ("tmpo") and the program's own items (overview, analysis version, automatic
// tags, cue and loop markers, named markers, beat grid, relative volume, video association) to the
// tree (in the layouts of metadata/Mp4Items.h) and drives the song's metadata manager and its file
// rewrites to put the tree into the file.
//
// The full rewrite, one bounded step at a time: the first step writes what the tree has pending (a
// new metadata structure, a grown "free" atom: each rebuilds the file around a larger "moov") and
// hands the tempo and the items to the manager; every later step copies 128 KB of the whole file
// through the tree into a temporary file beside the song (CQtWholeFileCopy); the last one puts it in
// the song's place in one rename and reads the tree again. A text edited while the copy runs makes
// the copy start over from the tree as it now is, so no file ever mixes two states of the tree.
// Every step holds gSongFieldLock, the lock under which the song's edits change the tree; the items
// are built before it is taken.
//
// The single updates (gain, overview, cue markers) set their items and rewrite the program's own
// atom at the end of the file; the cover rebuilds "moov" around the new image. Each answers false
// when it could not write, and the song writer then does the full rewrite.
//
// Threads: the song writer's worker thread (CTagWriter).
#pragma once

#include "metadata/TagWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CQtInfo;

namespace QTVPK {
class CQtMetaDataManager;
class CQtWholeFileCopy;
}  // namespace QTVPK

class CQtTagWriter final : public CTagWriter {
public:
    explicit CQtTagWriter(CQtInfo* song);
    ~CQtTagWriter() override;

    void WriteStep() override;
    // "gain" (when the song's tempo and gain are known) and "rvad"; true only when both were written.
    bool WriteGain() override;
    bool WriteOverview() override;
    // The cue points and loops ("mark"); the named markers go with the full rewrite.
    bool WriteMarkers() override;
    // The song's pending cover image, after 8 zero bytes (the data atom's type and locale words).
    bool WriteArtwork() override;

protected:
    // Never called: WriteStep steps the tree's own copy.
    Plan PlanRewrite(std::FILE*, int64_t) override { return Plan::kRefused; }

private:
    // The manager when the song's tree is loaded; null otherwise.
    QTVPK::CQtMetaDataManager* Manager() const;
    struct Item {
        const char* type;
        std::vector<uint8_t> bytes;
    };
    // The program's items of the song, in the order they are handed over.
    std::vector<Item> BuildItems();
    // The first step's work (the song's field lock held): the pending changes, the tempo and the
    // items into the tree, and a new copy.
    void Prepare(const std::vector<Item>& items);
    // Sets the item and rewrites the program's own atom into the file (the song's field lock held).
    bool WriteItem(const char* type, const std::vector<uint8_t>& bytes);

    CQtInfo* mQtSong;
    std::unique_ptr<QTVPK::CQtWholeFileCopy> mCopy;
    // The song's count of tree edits when the copy began.
    uint32_t mEditsAtStart = 0;
    int mSteps = 0;
};
