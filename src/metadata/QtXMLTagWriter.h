// CQtXMLTagWriter: the tag writer of MP4 songs whose data lives in sidecar files
// (metadata/MetadataManager.h): a song for which a sidecar file was read, or whose atom tree could
// not be read. It never touches the song's own file: every write has the metadata manager write the
// song's sidecar XML and overview files anew, and a cover change first copies the chosen image
// beside the sidecar XML. Each write answers whether it was made, so that a change that could not
// be written stays queued and is tried again; a cover that cannot be copied leaves the old cover
// files where they are.
//
// Threads: the song writer's worker thread; the metadata manager's handlers run on it.
#pragma once

#include "metadata/TagWriter.h"

class CQtInfo;

class CQtXMLTagWriter final : public CTagWriter {
public:
    explicit CQtXMLTagWriter(CQtInfo* song);

    // WriteInPlace, then finished: committed, or failed when it answered false.
    void WriteStep() override;
    // The pending cover (when there is one) beside the sidecar XML, then both sidecar files; true
    // only when all of it was written.
    bool WriteInPlace() override;
    // Each a whole write of the sidecar files.
    bool WriteGain() override { return WriteInPlace(); }
    bool WriteOverview() override { return WriteInPlace(); }
    bool WriteMarkers() override { return WriteInPlace(); }
    bool WriteArtwork() override { return WriteInPlace(); }

protected:
    // Never called: WriteStep writes the sidecar files.
    Plan PlanRewrite(std::FILE*, int64_t) override { return Plan::kRefused; }

private:
    // Copies the pending cover image to the sidecar XML's name with the image's extension (".jpg",
    // ".png" or none), replacing a file there in one step; then removes the cover files of the other
    // extensions. True when there is no pending cover.
    bool PlaceCover();
};
