/*
 * Rewrites an Ogg Vorbis file with new comments by passing its packets from one libogg stream to
 * another, without decoding audio. WriteStep runs one stage per call: headers, packets, the rest,
 * then close. Input flows from the file through mSync to pages, through mIn to packets, then
 * through mOut to pages in the temporary file. The granule count and flush flags are members
 * because the packet stage spreads over many calls. A failure noted by Error jumps to the close
 * stage, which alone decides between commit and failure.
 */
#include "metadata/OggVorbisTagWriter.h"

#include "media/SongInfo.h"
#include "metadata/VorbisComments.h"

#include <cerrno>
#include <cstring>

namespace {

// Vorbis header lengths are little-endian on every platform: 258 is written as 2, 1, 0, 0.
void AppendLe32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A copy of a packet's bytes with its header flags, for the headers kept until the output starts.
struct KeptPacket {
    // Owned bytes, because libogg's packets point into stream storage that later pages may
    // overwrite. The packet made below points in here, so this object must outlive its use.
    std::vector<uint8_t> bytes;
    ogg_packet Packet(int64_t number, bool first) {
        ogg_packet packet{};
        packet.packet = bytes.data();
        packet.bytes = static_cast<long>(bytes.size());
        packet.b_o_s = first ? 1 : 0;
        packet.granulepos = 0;
        packet.packetno = number;
        return packet;
    }
};

}  // namespace

COggVorbisTagWriter::COggVorbisTagWriter(CSongInfo* song) : CTagWriter(song) {
    ogg_sync_init(&mSync);
    vorbis_info_init(&mInfo);
    vorbis_comment_init(&mComments);
}

COggVorbisTagWriter::~COggVorbisTagWriter() {
    // The two streams are initialised only in WriteHeaders, so a writer that never got that far
    // must not clear them.
    if (mStateMade) {
        ogg_stream_clear(&mIn);
        ogg_stream_clear(&mOut);
    }
    vorbis_comment_clear(&mComments);
    vorbis_info_clear(&mInfo);
    ogg_sync_clear(&mSync);
}

// Keeps the first reason, so later errors that merely follow from it do not hide it. Nothing is
// cleaned up here; the next WriteStep reaches Close, which reports the failure.
void COggVorbisTagWriter::Error(const char* why) {
    if (!mError) mErrorWhy = why;
    mError = true;
    mStage = Stage::kClose;
}

void COggVorbisTagWriter::WriteStep() {
    if (IsFinished()) return;
    switch (mStage) {
        case Stage::kHeaders:
            WriteHeaders();
            return;
        case Stage::kPackets:
            CopyPackets();
            return;
        case Stage::kRest:
            CopyRest();
            return;
        case Stage::kClose:
            Close();
            return;
    }
}

bool COggVorbisTagWriter::NextPage(ogg_page& page, bool& lostSync) {
    for (;;) {
        // 1 is a whole page, 0 asks for more data and a negative result means bytes were skipped
        // to find a page. The page points into mSync's buffer and is good only until the next
        // call.
        const int result = ogg_sync_pageout(&mSync, &page);
        if (result == 1) return true;
        if (result < 0) {
            lostSync = true;
            continue;
        }
        if (mFileEnded) return false;
        char* buffer = ogg_sync_buffer(&mSync, static_cast<long>(kReadChunk));
        if (!buffer) return false;
        const size_t got = std::fread(buffer, 1, kReadChunk, SourceFile());
        ogg_sync_wrote(&mSync, static_cast<long>(got));
        if (got == 0) {
            if (std::ferror(SourceFile())) Error("the song's file cannot be read");
            // Set on an empty read only, after which the loop asks for a page once more. A failed
            // buffer request returns without setting it, and Close then refuses to commit.
            mFileEnded = true;
        }
    }
}

bool COggVorbisTagWriter::NextPacket(ogg_packet& packet) {
    for (;;) {
        const int result = ogg_stream_packetout(&mIn, &packet);
        if (result == 1) return true;
        if (result < 0) continue;  // a hole in the stream: the next packet
        // Tested only after the packets on hand are used up, so those of the last page still come
        // out.
        if (mInputEnded) return false;
        ogg_page page;
        bool lostSync = false;
        if (!NextPage(page, lostSync)) {
            mInputEnded = true;
            return false;
        }
        // The page is copied because its bytes lie in mSync's buffer, which the next read reuses.
        if (ogg_page_serialno(&page) != mSerial) {
            // The start of another logical stream: kept for the end, where it is copied as it is.
            mHeldPage.assign(page.header, page.header + page.header_len);
            mHeldPage.insert(mHeldPage.end(), page.body, page.body + page.body_len);
            mInputEnded = true;
            return false;
        }
        ogg_stream_pagein(&mIn, &page);
        if (ogg_page_eos(&page)) mInputEnded = true;
    }
}

bool COggVorbisTagWriter::WritePage(const ogg_page& page) {
    std::FILE* out = TempFile();
    const auto header = static_cast<size_t>(page.header_len), body = static_cast<size_t>(page.body_len);
    if (std::fwrite(page.header, 1, header, out) != header || std::fwrite(page.body, 1, body, out) != body) {
        Error("the temporary file cannot be written");
        return false;
    }
    // CommitRewrite is given this total, so each write to the temporary file has to be counted.
    mWritten += static_cast<int64_t>(header + body);
    return true;
}

// Needs mComments filled by vorbis_synthesis_headerin, which supplies the vendor text. Texts are
// stored with a length and no 0 byte: "TITLE=Abc" is 9, 0, 0, 0 and then its nine characters.
std::vector<uint8_t> COggVorbisTagWriter::PackCommentHeader(const std::vector<std::string>& comments) const {
    std::vector<uint8_t> header{3, 'v', 'o', 'r', 'b', 'i', 's'};
    const std::string vendor = mComments.vendor ? mComments.vendor : "";
    AppendLe32(header, static_cast<uint32_t>(vendor.size()));
    header.insert(header.end(), vendor.begin(), vendor.end());
    AppendLe32(header, static_cast<uint32_t>(comments.size()));
    for (const std::string& comment : comments) {
        AppendLe32(header, static_cast<uint32_t>(comment.size()));
        header.insert(header.end(), comment.begin(), comment.end());
    }
    header.push_back(1);  // the framing bit
    return header;
}

void COggVorbisTagWriter::WriteHeaders() {
    // A file that may not be written is left alone: finished without a write.
    if (!mWritable) return Finish();
    if (!OpenSource()) return;
    ogg_page page;
    bool lostSync = false;
    if (!NextPage(page, lostSync)) return Error("the song's file holds no Ogg stream");
    mSerial = ogg_page_serialno(&page);
    ogg_stream_init(&mIn, mSerial);
    ogg_stream_init(&mOut, mSerial);
    mStateMade = true;
    ogg_stream_pagein(&mIn, &page);
    if (ogg_page_eos(&page)) mInputEnded = true;
    KeptPacket identification, setup;
    for (int header = 0; header < 3; ++header) {
        ogg_packet packet;
        // The identification header has to be on the first page, so no further page is read for
        // it.
        const bool got = header == 0 ? ogg_stream_packetout(&mIn, &packet) == 1 : NextPacket(packet);
        if (!got) return Error("the song's file ends before its Vorbis headers");
        // Besides checking the headers, this fills mInfo, which CopyPackets needs for block sizes,
        // and mComments, from which the new comments are built.
        if (vorbis_synthesis_headerin(&mInfo, &mComments, &packet) < 0)
            return Error("the song's file holds no Vorbis stream, or a damaged header");
        // The old comment header is not kept, since a new one takes its place.
        KeptPacket* keep = header == 0 ? &identification : header == 2 ? &setup : nullptr;
        if (keep) keep->bytes.assign(packet.packet, packet.packet + packet.bytes);
    }
    KeptPacket comment{PackCommentHeader(BuildVorbisComments(&mComments, *mSong))};
    // Made only now, so a file with unusable headers never causes a temporary file.
    if (!CreateTemp()) return;
    ogg_packet first = identification.Packet(0, true), second = comment.Packet(1, false), third = setup.Packet(2, false);
    ogg_stream_packetin(&mOut, &first);
    ogg_stream_packetin(&mOut, &second);
    ogg_stream_packetin(&mOut, &third);
    // The headers end on pages of their own; the audio starts on a new page.
    while (ogg_stream_flush(&mOut, &page))
        if (!WritePage(page)) return;
    mStage = Stage::kPackets;
}

void COggVorbisTagWriter::CopyPackets() {
    ogg_page page;
    for (int32_t n = 0; n < kPacketsPerStep; ++n) {
        ogg_packet packet;
        if (!NextPacket(packet)) {
            mStage = Stage::kRest;
            return;
        }
        const long block = vorbis_packet_blocksize(&mInfo, &packet);
        // Each packet adds a quarter of the two neighbouring block sizes: 256 followed by 2048
        // gives 576 samples. The first packet has no predecessor and adds nothing.
        if (mPreviousBlock != 0) mGranule += (mPreviousBlock + block) / 4;
        mPreviousBlock = block;
        // The flags come from the previous packet and act before this one goes in, so a page can
        // end where the input page ended. A flush forces the page out, while pageout gives one
        // only when libogg finds enough data.
        if (mNeedFlush) {
            if (ogg_stream_flush(&mOut, &page) && !WritePage(page)) return;
        } else if (mNeedPageOut) {
            if (ogg_stream_pageout(&mOut, &page) && !WritePage(page)) return;
        }
        mNeedFlush = mNeedPageOut = false;
        // Only the last packet of an input page carries a granule position; the others get the
        // counted one. A page that ends before the count (the stream's last, trimmed) keeps its own
        // and the count follows it, with the page flushed at once.
        if (packet.granulepos == -1) {
            packet.granulepos = mGranule;
        } else if (mGranule > packet.granulepos) {
            mGranule = packet.granulepos;
            mNeedFlush = true;
        } else {
            mNeedPageOut = true;
        }
        ogg_stream_packetin(&mOut, &packet);
    }
}

void COggVorbisTagWriter::CopyRest() {
    ogg_page page;
    // Set before the flush so that the last page made carries the end-of-stream mark.
    mOut.e_o_s = 1;
    while (ogg_stream_flush(&mOut, &page))
        if (!WritePage(page)) return;
    // This page was read before everything still in the file, so it has to be written first to
    // keep the order.
    if (!mHeldPage.empty()) {
        if (std::fwrite(mHeldPage.data(), 1, mHeldPage.size(), TempFile()) != mHeldPage.size())
            return Error("the temporary file cannot be written");
        mWritten += static_cast<int64_t>(mHeldPage.size());
    }
    // Whatever follows the stream, page by page.
    bool lostSync = false;
    while (NextPage(page, lostSync))
        if (!WritePage(page)) return;
    if (lostSync) Error("a page of the song's file does not sync");
    mStage = Stage::kClose;
}

void COggVorbisTagWriter::Close() {
    // Catches a copy that ended early without an error of its own; when one was noted before, its
    // reason stays.
    if (!mFileEnded) Error("the copy stopped before the end of the song's file");
    if (mError) return Fail(EIO, mErrorWhy.c_str());
    CommitRewrite(mWritten);
}
