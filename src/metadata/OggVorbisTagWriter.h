// COggVorbisTagWriter: the tag writer of Ogg Vorbis songs. Every change is a rewrite of the whole
// file with a new comment header (metadata/VorbisComments.h): the identification and setup headers
// and the vendor text are kept, the headers are flushed as pages of their own, and every audio
// packet is copied into pages of the same stream with its granule position kept where the input
// page gave one (the others counted from the block sizes), so that the pages keep their serial
// number and granule positions. Whatever follows the stream (another logical stream) is copied as
// it is. The new file is written beside the song and put in its place in one rename; any failure
// (not an Ogg Vorbis stream, a stream cut short, a page that does not sync, a short write) leaves
// the song's file as it was and is reported.
//
// One step reads the headers; each later step copies up to 256 packets; the last ones write what
// remains and commit. There is no single-item update: each answers false.
//
// Threads: the song writer's worker thread.
#pragma once

#include "metadata/TagWriter.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdint>
#include <string>
#include <vector>

class COggVorbisTagWriter final : public CTagWriter {
public:
    static constexpr int32_t kPacketsPerStep = 256;
    static constexpr size_t kReadChunk = 4096;

    explicit COggVorbisTagWriter(CSongInfo* song);
    ~COggVorbisTagWriter() override;

    void WriteStep() override;

protected:
    // Never called: WriteStep rewrites the stream itself.
    Plan PlanRewrite(std::FILE*, int64_t) override { return Plan::kRefused; }

private:
    enum class Stage { kHeaders, kPackets, kRest, kClose };

    // Step 0: the three headers in, the new comment header made, the headers out.
    void WriteHeaders();
    // Step 1: up to kPacketsPerStep audio packets.
    void CopyPackets();
    // Step 2: the stream's last pages, a held page of another stream and the rest of the file.
    void CopyRest();
    // Step 3: commit, or discard after an error.
    void Close();

    // The next page of the file (reading chunks as needed); false at the end of the file. A gap
    // that does not sync sets `lostSync`.
    bool NextPage(ogg_page& page, bool& lostSync);
    // The next packet of the input stream; false at its end (its last page, the end of the file, or
    // a page of another stream, which is held).
    bool NextPacket(ogg_packet& packet);
    bool WritePage(const ogg_page& page);
    std::vector<uint8_t> PackCommentHeader(const std::vector<std::string>& comments) const;
    void Error(const char* why);

    Stage mStage = Stage::kHeaders;
    bool mError = false;
    std::string mErrorWhy;
    bool mStateMade = false;
    ogg_sync_state mSync{};
    ogg_stream_state mIn{};
    ogg_stream_state mOut{};
    vorbis_info mInfo{};
    vorbis_comment mComments{};
    int mSerial = 0;
    bool mInputEnded = false;
    bool mFileEnded = false;
    std::vector<uint8_t> mHeldPage;
    // Granule positions counted from the block sizes, and what the previous packet asked of the
    // output.
    int64_t mGranule = 0;
    long mPreviousBlock = 0;
    bool mNeedFlush = false;
    bool mNeedPageOut = false;
    int64_t mWritten = 0;
};
