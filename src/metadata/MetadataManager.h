// CMetadataManager: the sidecar files of songs whose data the program keeps beside their files
// rather than in them (MP4 songs whose atom tree is not written, metadata/QtXMLTagWriter.h), global
// gMetadataManager. The files live in the library folder of the song's drive, below "Metadata", in
// the folders of the song's path below the drive's root:
// - "<file name>.xml": the song's text fields, gain, automatic gain, track colour, cover reference,
//   cue points and loops, one element per field (a second write replaces the texts in place);
// - "<file name>.ovb": the overview, the version bytes 1 and 5 and 240 columns of 16 bytes;
// - "<file name>.jpg" or ".png": the cover image copied there.
// Its messages read, write, delete and move those files (kWriteXMLMetadata to kMoveXMLOverview);
// every write goes through a temporary file that replaces the old one in one rename, so a failed
// write leaves the previous file whole, and answers false.
//
// Threads: the handlers run on the thread of the broadcast (the song writer's worker for writes,
// the song's reading thread for reads). The manager keeps no state; the song's setters take the
// song's own locks.
#pragma once

#include "core/MessageReceiver.h"

#include <cstdint>
#include <string>

class CSongInfo;

class CMetadataManager : public CMessageReceiver {
public:
    // The longest path a sidecar file may have (without its terminator).
    static constexpr size_t kMaxPathLength = 2047;
    // The version bytes and the columns of an overview file.
    static constexpr size_t kOverviewFileSize = 2 + 240 * 16;
    // The root element of a new sidecar XML file.
    static constexpr const char* kNewDocument = "<VPKMetadata/>";
    // The element of the track colour (the song field "Label" has its own).
    static constexpr const char* kTrackColourElement = "TrackColor";

    // Joins the lists of the ten sidecar messages; the destructor leaves them.
    CMetadataManager();
    ~CMetadataManager() override;
    CMetadataManager(const CMetadataManager&) = delete;
    CMetadataManager& operator=(const CMetadataManager&) = delete;

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // The file operations behind the messages; each answers whether it did its work.
    static bool WriteXml(CSongInfo& song);
    // True also when the song has no overview (there is nothing to write).
    static bool WriteOverview(CSongInfo& song);
    static bool ReadXml(CSongInfo& song, const std::u16string& path);
    // With `makeOverview` the song's overview is made when it has none; without one the song's
    // overview-complete flag is cleared. A file of the wrong version or length changes no column
    // and clears the flag too.
    static bool ReadOverview(CSongInfo& song, const std::u16string& path, bool makeOverview);
};

extern CMetadataManager* gMetadataManager;

// The paths of a song's sidecar XML and overview files; false without a library folder for the
// song's drive or for a path beyond kMaxPathLength. The drive's root is the one the library holds
// for the song; while it holds none, the root of the volume that holds the file. No folder is made.
bool BuildSidecarXmlPath(CSongInfo* song, std::u16string& path);
bool BuildSidecarOverviewPath(CSongInfo* song, std::u16string& path);
// The XML path ready for writing: the library folder, its metadata root and, when the XML file does
// not exist yet, the song's sidecar folders are made.
bool PrepareSidecarXmlPath(CSongInfo& song, std::u16string& path);
// Makes every missing folder of the path, the last one included; false when a level can neither be
// found nor made.
bool CreateFolderPath(const std::u16string& path);
