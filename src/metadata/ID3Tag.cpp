/*
 * Reads the metadata at the front and back of a song file into a CID3Tag and, when one is given, a
 * CSongInfo. The ID3v2 entry points near the end each start a TagReader with one walk kind; Run
 * parses the tag header, steps from frame to frame and points the shared mBody at the current
 * body, and Dispatch picks the reader for it by walk and frame id. These readers consume mBody in
 * order, with the first body byte already taken into frame.first by the header read. Tempo
 * candidates are only collected on the way, and ResolveBpm chooses among them after the last
 * frame. The file must stand at the first byte of the tag when Run starts. The ID3v1 block is read
 * separately, without a walk.
 */
#include "metadata/ID3Tag.h"

#include "core/FileReader.h"
#include "core/TextUtils.h"
#include "media/Mp3Info.h"
#include "media/SongInfo.h"
#include "metadata/Markers2.h"
#include "metadata/MarkersPayload.h"
#include "metadata/SongOverview.h"
#include "metadata/TrackPayloads.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Velmar::CUnsynchReader;
using Velmar::SeekFileTo;
using Velmar::TellFile;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kHeaderSize = 10;
// A larger gain than this (as a linear factor) is not taken.
constexpr double kMaxGainFactor = 16.0;
// Bytes read at a time from a frame whose length comes from the file.
constexpr size_t kReadChunk = 65536;
constexpr char kCorruptCommentText[] = "This file contains a corrupt ID3 comment";
// The frames one walk reads of a tag at most. Tags hold tens of frames, a few hundred with chapters;
// what follows so many is no tag anyone wrote, and walking it (200 000 tiny frames took seconds)
// would only keep a song from loading.
constexpr int32_t kMaxFrames = 10000;

using Frame = ID3FrameHeader;

// What one walk over a tag does with its frames.
enum class Walk { kTag, kPicture, kOverview, kFrameIndex };

// Exact comparison with the given ids. Callers list the four-character id beside its
// three-character form from version 2.2, so one branch serves both.
bool IdIs(const Frame& frame, std::initializer_list<const char*> ids) {
    for (const char* id : ids)
        if (frame.id == id) return true;
    return false;
}

// Up to `max` bytes of the body; never more than the file holds.
Bytes ReadUpTo(CUnsynchReader& body, size_t max) {
    // The vector grows by one chunk at a time and shrinks to what arrived, so a length claimed by
    // the file costs at most one chunk too much. With 200 MB claimed and 100 bytes left, it grows
    // to 65536, drops back to 100 and stops.
    Bytes bytes;
    while (bytes.size() < max) {
        const size_t want = std::min(kReadChunk, max - bytes.size());
        const size_t old = bytes.size();
        bytes.resize(old + want);
        const size_t got = body.Read(bytes.data() + old, want);
        bytes.resize(old + got);
        if (got < want) break;
    }
    return bytes;
}

// Takes the number at the start and ignores what follows: "12abc" gives 12. Text without a number,
// or with one too large for 32 bits, gives 0, because from_chars then leaves the value as it was.
int32_t LeadingInt(std::u16string_view text) {
    const std::string narrow = Utf8FromWide(text);
    const char* at = narrow.c_str();
    while (*at == ' ' || *at == '\t') ++at;
    // from_chars accepts a minus sign but no plus sign, so the plus is stepped over here.
    if (*at == '+') ++at;
    int32_t value = 0;
    std::from_chars(at, narrow.c_str() + narrow.size(), value);
    return value;
}

// The decimal counterpart of LeadingInt, which also passes over leading line breaks. from_chars
// expects a point whatever the locale: "-6.5 dB" gives -6.5, and "128,5" gives 128.
double LeadingDecimal(std::u16string_view text) {
    const std::string narrow = Utf8FromWide(text);
    const char* at = narrow.c_str();
    while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r') ++at;
    if (*at == '+') ++at;
    double value = 0.0;
    std::from_chars(at, narrow.c_str() + narrow.size(), value);
    return value;
}

// The text of a numbered frame before its first slash; none when that part is empty.
std::optional<int32_t> NumberBeforeSlash(const std::u16string& text) {
    // Without a slash, find returns npos and substr keeps the whole text. "3/12" and "3" both give
    // 3, and "/12" gives nothing, so the caller keeps its earlier number.
    const std::u16string_view head = std::u16string_view(text).substr(0, text.find(u'/'));
    if (head.empty()) return std::nullopt;
    return LeadingInt(head);
}

// Reads a terminated string of the encoding (two bytes at a time for UTF-16) of at most `max`
// bytes; `consumed` counts the bytes taken with the terminator.
std::u16string ReadID3String(CUnsynchReader& body, int encoding, size_t max, size_t& consumed) {
    const bool wide = encoding == 1 || encoding == 2;
    Bytes bytes;
    consumed = 0;
    while (consumed < max) {
        uint8_t unit[2] = {};
        const size_t step = wide ? 2 : 1;
        // Half a UTF-16 unit at the end of the body is neither kept nor counted.
        if (body.Read(unit, step) != step) break;
        consumed += step;
        // For UTF-16 both bytes must be zero, since one zero byte is part of ordinary letters ("A"
        // is 41 00). As two bytes are taken per step, an odd `max` can be passed by one: 257 lets
        // `consumed` reach 258.
        if (unit[0] == 0 && (!wide || unit[1] == 0)) break;
        bytes.insert(bytes.end(), unit, unit + step);
    }
    return DecodeID3Text(encoding, bytes.data(), bytes.size());
}

// One object serves one walk over one tag, so the "already taken" flags start fresh with it. It
// owns neither the state, the file nor the song, and all of them must outlive it. The song may be
// null; then only the CID3Tag is filled.
class TagReader {
public:
    TagReader(CID3Tag& state, std::FILE* file, CSongInfo* song, Walk walk)
        : mState(state), mFile(file), mSong(song), mWalk(walk), mBody(file) {}

    // Walks the tag at the file's position; true when its header was accepted.
    bool Run(uint32_t& consumed);
    bool FrameIndexFound() const { return mIndexFound; }
    uint32_t IndexPosition() const { return mIndexPosition; }

private:
    // False means either an empty frame, which Run steps over, or the end of the walk; `stop`
    // tells the two apart.
    bool ReadFrameHeader(int64_t at, int64_t areaEnd, Frame& frame, bool& stop);
    // Not a pure test: a frame it refuses also sets mUnsupportedContent in the state.
    bool Unsupported(const Frame& frame);
    void Dispatch(const Frame& frame);
    std::u16string ReadTextFrame(const Frame& frame, uint32_t length, int32_t& bytesRead);
    void ReadComment(const Frame& frame);
    void ReadUserText(const Frame& frame);
    void ReadRelativeVolume(const Frame& frame);
    void ReadRelativeVolume2(const Frame& frame);
    void ReadPicture(const Frame& frame);
    void ReadObject(const Frame& frame);
    void ApplyRelativeVolume(int32_t volume);
    void ResolveBpm();
    void RunUnsynchronised(int64_t start);

    CID3Tag& mState;
    std::FILE* mFile;
    CSongInfo* mSong;
    Walk mWalk;
    CUnsynchReader mBody;
    // Filled by Run before a frame is read. Its offsets count from the start of the tag, not of
    // the file.
    ID3v2Header mHeader;
    // Set by the first comment that has text and no iTunes descriptor; later comments are then
    // ignored.
    bool mCommentTaken = false;
    // Set once a frame of kMarkersDescription has been met, even without a song. Both marker
    // payload readers are given it.
    bool mMarkersRead = false;
    // Ends the loop in Run as soon as it is true.
    bool mIndexFound = false;
    uint32_t mIndexPosition = 0;
    // Walking a decoded copy of an unsynchronised tag for the reader of the file's tag.
    bool mNested = false;
    // Set for a decoded copy in memory, where a byte offset says nothing about the file;
    // ReadPicture then stores -1 for the positions.
    bool mPicturesUnplaced = false;
};

// A refused header puts the file back where it stood and leaves `consumed` untouched. After an
// accepted one the file is moved behind the tag however the walk ended, early stops included, and
// `consumed` is the length of the whole tag.
bool TagReader::Run(uint32_t& consumed) {
    const int64_t start = TellFile(mFile);
    if (start < 0 || !ParseID3v2Header(mState, mFile, mHeader)) {
        if (start >= 0) SeekFileTo(mFile, start);
        return false;
    }
    // The nested reader must not write this: the header made up for the decoded copy has no flags
    // and would reset the value to false.
    if (mWalk == Walk::kTag && !mNested) mState.mTagUnsynch = (mHeader.flags & 0x80) != 0;
    // A tag of version 0x0300 with flag 0x80 is decoded first, and other tags below major version
    // 5 are walked in place. From version 5 on no frame is read, yet the tag still counts as
    // accepted and is skipped by its length.
    if (mHeader.version == 0x0300 && (mHeader.flags & 0x80)) {
        RunUnsynchronised(start);
    } else if (mHeader.version < 0x0500) {
        const int64_t areaEnd = start + mHeader.frameAreaEnd;
        int64_t at = start + mHeader.firstFrame;
        for (int32_t frames = 0; at < areaEnd && !mIndexFound && frames < kMaxFrames; ++frames) {
            Frame frame;
            bool stop = false;
            if (!ReadFrameHeader(at, areaEnd, frame, stop)) {
                if (stop) break;
                // A frame of size 0: passed over.
                at += mHeader.version == 0x0200 ? 6 : 10;
                continue;
            }
            const int64_t headerSize = mHeader.version == 0x0200 ? 6 : 10;
            // Taken from the declared size before the body is touched, so a reader that returns
            // early cannot throw the walk off. A version 2.3 frame at 10 with size 21 has its
            // first body byte at 20, a window from 21 to 41, and its successor at 41.
            const int64_t next = at + headerSize + frame.size;
            // The window starts one byte into the body because ReadID3FrameHeader has already
            // taken that byte into frame.first. A frame of size 1 therefore has nothing left to
            // read and is passed over.
            if (frame.remaining > 0 && !Unsupported(frame) && mBody.SetWindow(at + headerSize + 1, next)) {
                mBody.ResetState();
                // From version 2.4 on, each frame tells for itself in bit 0x02 of its second flag
                // byte. Lower versions end up with false here, as a 0x0300 tag with flag 0x80 took
                // the branch above.
                mBody.mUnsynch = mHeader.version == 0x0300   ? (mHeader.flags & 0x80) != 0
                                 : mHeader.version >= 0x0400 ? (frame.flags[1] & 0x02) != 0
                                                             : false;
                Dispatch(frame);
            }
            at = next;
        }
    }
    // Must wait until all frames are read, since the choice depends on which tempo frames exist
    // and not on their order. The nested walk leaves it to the outer one, which shares its state
    // and runs this line afterwards.
    if (mWalk == Walk::kTag && mSong && !mNested) ResolveBpm();
    SeekFileTo(mFile, start + mHeader.totalLength);
    consumed = mHeader.totalLength;
    return true;
}

// A version 2.3 tag unsynchronised as a whole counts its frame sizes after the 0x00 stuffing is
// removed, so the frame area is decoded first and walked as a tag of its own. Offsets into it are
// no file positions: a picture found there is recorded without them.
void TagReader::RunUnsynchronised(int64_t start) {
    // The frame index walk reports a file position, which a decoded copy cannot give.
    if (mWalk == Walk::kFrameIndex) return;
    CUnsynchReader raw(mFile);
    if (!raw.SetWindow(start + mHeader.firstFrame, start + mHeader.frameAreaEnd)) return;
    raw.mUnsynch = true;
    // A made-up header for the decoded frames: version 2.3 with no flags. With flag 0x80 clear the
    // inner Run walks the frames directly instead of coming back here, and with 0x40 clear it
    // looks for no extended header, which firstFrame has already passed.
    Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    const Bytes area = ReadUpTo(raw, mHeader.frameAreaEnd - mHeader.firstFrame);
    tag.insert(tag.end(), area.begin(), area.end());
    // The size must be that of the decoded bytes, which are fewer than the raw ones wherever
    // stuffing was removed. Syncsafe numbers hold seven bits per byte, so 300 is stored as 00 00
    // 02 2C.
    WriteSyncsafe32(tag.data() + 6, static_cast<uint32_t>(area.size()));
    // The stream reads from the vector's own memory, so `tag` must be neither changed nor freed
    // before fclose.
    std::FILE* memory = fmemopen(tag.data(), tag.size(), "rb");
    if (!memory) return;
    // The inner reader shares the state and the song, so what it finds lands there directly and
    // nothing has to be copied back.
    TagReader inner(mState, memory, mSong, mWalk);
    inner.mNested = true;
    inner.mPicturesUnplaced = true;
    uint32_t consumed = 0;
    inner.Run(consumed);
    std::fclose(memory);
}

bool TagReader::ReadFrameHeader(int64_t at, int64_t areaEnd, Frame& frame, bool& stop) {
    const ID3FrameRead read = ReadID3FrameHeader(mFile, mHeader.version, at, areaEnd, frame);
    stop = read == ID3FrameRead::kEnd;
    return read == ID3FrameRead::kFrame;
}

// Tests the format flags for compression, encryption, grouping and, in version 2.4, a data length
// indicator. They transform the body or put extra bytes ahead of it, so the plain readers would
// misread it. The bits moved between versions: 0x40 is encryption in 2.3 and grouping in 2.4.
// Unsynchronisation (0x02 in 2.4) is left out because mBody undoes it.
bool TagReader::Unsupported(const Frame& frame) {
    const uint8_t f = frame.flags[1];
    const bool unsupported = (mHeader.version == 0x0300 && (f & (0x80 | 0x40 | 0x20))) ||
                             (mHeader.version >= 0x0400 && (f & (0x40 | 0x08 | 0x04 | 0x01)));
    if (unsupported) mState.mUnsupportedContent = true;
    return unsupported;
}

// The walk kind decides first: the picture, overview and frame index walks look at their own frame
// ids and ignore the rest, whatever the encoding byte holds. The full walk goes on to the text
// frames below.
void TagReader::Dispatch(const Frame& frame) {
    const bool geob = IdIs(frame, {"GEOB", "GEO ", "GEO"});
    switch (mWalk) {
        case Walk::kPicture:
            if (IdIs(frame, {"APIC", "PIC"})) ReadPicture(frame);
            return;
        case Walk::kOverview:
        case Walk::kFrameIndex:
            if (geob) ReadObject(frame);
            return;
        case Walk::kTag:
            break;
    }
    const int encoding = frame.first;
    // Volume frames have no encoding byte: the first byte of RVAD holds sign bits, and that of
    // RVA2 is the first character of its identification. They and the pictures are absent from
    // IsKnownID3Frame, so they arrive here whatever that byte is.
    if (encoding > 3 || !IsKnownID3Frame(frame.id, mHeader.version)) {
        if (IdIs(frame, {"RVAD", "RVA"}))
            ReadRelativeVolume(frame);
        else if (frame.id == "RVA2")
            ReadRelativeVolume2(frame);
        else if (IdIs(frame, {"APIC", "PIC"}))
            ReadPicture(frame);
        return;
    }
    if (geob) return ReadObject(frame);
    if (IdIs(frame, {"COMM", "COM"})) return ReadComment(frame);
    if (IdIs(frame, {"TXXX", "TXX"})) return ReadUserText(frame);

    int32_t bytesRead = 0;
    // Yields the text twice: decoded as the result, and as raw bytes in mTextBuffer, which the
    // next text frame overwrites.
    std::u16string text = ReadTextFrame(frame, frame.remaining, bytesRead);
    if (IdIs(frame, {"TCON", "TCO"})) {
        mState.mGenreFormatter = std::make_unique<CID3V2GenreFormatter>(&mState, mHeader.version);
        // Works on the raw bytes just left in mTextBuffer, not on the decoded text, so no other
        // text frame may be read in between.
        mState.mGenreFormatter->SetRawText(mState.mTextBuffer, bytesRead);
        mState.mGenreEncoding = encoding;
        if (mSong) mSong->SetGenre(mState.mGenreFormatter->GetGenreText(encoding).value_or(std::u16string()));
    } else if (IdIs(frame, {"TBPM", "TBP"})) {
        mState.mTbpmSeen = true;
        // Rounded to a whole tempo: "127.6" becomes 128. ResolveBpm relies on this when it
        // compares the value with the two whole numbers around the maker's tempo.
        mState.mTbpm = std::trunc(ParseBpmText(text) + 0.5);
    } else if (frame.id == "TT22") {
        mState.mTt22Seen = true;
        // Narrowed to float just like mMakerBpm, so that the same number in both frames compares
        // equal in ResolveBpm.
        mState.mTt22 = static_cast<float>(ParseBpmText(text));
    } else if (IdIs(frame, {"sBPM", "sBP"})) {
        mState.mMakerBpmSeen = true;
        mState.mMakerBpm = static_cast<float>(ParseBpmText(text));
    } else if (IdIs(frame, {"sAGN", "sAG"})) {
        const double gain = LeadingDecimal(text);
        mState.mMakerGainSeen = true;
        mState.mMakerGain = static_cast<float>(gain);
        if (mSong) {
            // A gain of exactly 0 still counts as known here: the song gets -0.001 with
            // mHasAutoGain set, while mMakerGain keeps the 0. The autotags payload in ReadObject
            // differs and clears the flag for 0.
            mSong->mAutoGain = gain == 0.0 ? -0.001 : gain;
            mSong->mHasAutoGain = true;
        }
    } else if (IdIs(frame, {"TRCK", "TRK"})) {
        if (std::optional<int32_t> n = NumberBeforeSlash(text)) {
            mState.mTrackNumber = *n;
            if (mSong) mSong->SetTrackNumber(*n);
        }
    } else if (IdIs(frame, {"TPOS", "TPA"})) {
        if (std::optional<int32_t> n = NumberBeforeSlash(text); n && mSong) mSong->mDiscNumber = *n;
    } else if (mSong) {
        if (IdIs(frame, {"TIT2", "TT2"}))
            mSong->SetTitle(std::move(text));
        else if (IdIs(frame, {"TPE1", "TP1"}))
            mSong->SetArtist(std::move(text));
        else if (IdIs(frame, {"TALB", "TAL"}))
            mSong->SetAlbum(std::move(text));
        else if (IdIs(frame, {"TIT1", "TT1"}))
            mSong->SetGrouping(std::move(text));
        else if (IdIs(frame, {"TPE4", "TP4"}))
            mSong->SetRemixer(std::move(text));
        else if (IdIs(frame, {"TPUB", "TPB"}))
            mSong->SetLabel(std::move(text));
        else if (IdIs(frame, {"TCOM", "TCM"}))
            mSong->SetComposer(std::move(text));
        else if (IdIs(frame, {"TYER", "TDRC", "TYE"}))
            mSong->SetYear(std::move(text));
        else if (IdIs(frame, {"TKEY", "TKE"}))
            mSong->SetKey(std::move(text));
    }
}

// `length` is what is left of the body at this point, which for TXXX is less than the whole frame.
// The raw bytes stay in mTextBuffer with a terminator, and `bytesRead` counts them without it.
std::u16string TagReader::ReadTextFrame(const Frame& frame, uint32_t length, int32_t& bytesRead) {
    uint8_t* buffer = mState.mTextBuffer;
    const int encoding = frame.first;
    bytesRead = 0;
    if (encoding < 0 || encoding > 3) {
        // Emptied so that the text of an earlier frame cannot be taken for this one's.
        buffer[0] = 0;
        return {};
    }
    const bool wide = encoding == 1 || encoding == 2;
    // Longer text is cut. UTF-16 stops at 254 bytes, an even number, so the cut never splits a
    // unit and two zero bytes still follow at 254 and 255.
    const size_t limit = std::min<size_t>(length, wide ? 254 : 255);
    const size_t n = mBody.Read(buffer, limit);
    buffer[n] = 0;
    if (wide) {
        buffer[n + 1] = 0;
        // A 16-bit terminator that starts on an odd count still closes the last whole unit.
        if (n % 2 != 0 && n + 2 < sizeof mState.mTextBuffer) buffer[n + 2] = 0;
    }
    bytesRead = static_cast<int32_t>(n);
    return DecodeID3Text(encoding, buffer, n);
}

// The body after the encoding byte is a three-letter language, a terminated descriptor and then
// the text, which runs to the end of the frame without needing a terminator.
void TagReader::ReadComment(const Frame& frame) {
    const int encoding = frame.first;
    const bool wide = encoding == 1 || encoding == 2;
    char language[4] = {};
    if (mBody.Read(language, 3) != 3) return;
    const size_t bodyLength = frame.remaining;
    const size_t limit = bodyLength + (bodyLength % 2) + 2;
    Bytes description;
    bool terminated = false;
    const size_t step = wide ? 2 : 1;
    while (description.size() < limit) {
        uint8_t unit[2] = {};
        // A body that runs out before the descriptor's terminator is dropped without touching the
        // song or mCommentTaken.
        if (mBody.Read(unit, step) != step) return;
        description.insert(description.end(), unit, unit + step);
        if (unit[0] == 0 && (!wide || unit[1] == 0)) {
            terminated = true;
            break;
        }
    }
    if (!terminated) {
        if (mSong) mSong->SetCorrupt(true, WideFromUtf8(kCorruptCommentText).c_str());
        return;
    }
    // What remains after the language and the descriptor with its terminator: 20 bytes with an
    // empty Latin-1 descriptor leave 20 - 1 - 3 = 16. Signed, so that a short frame gives a
    // negative number and not a huge one.
    int64_t textLength = static_cast<int64_t>(bodyLength) - static_cast<int64_t>(description.size()) - 3;
    if (encoding == 1 && textLength % 2 != 0) return;
    // Returns before mCommentTaken is set, so an empty comment does not keep a later one from
    // being used.
    if (textLength <= 0) return;
    const std::u16string descriptor = DecodeID3Text(encoding, description.data(), description.size());
    // iTunes stores technical data in comment frames whose descriptor starts with "iTun"; such a
    // frame must not use up the one comment the song takes.
    if (mCommentTaken || IsITunesCommentDescription(descriptor)) return;
    mCommentTaken = true;
    Bytes text = ReadUpTo(mBody, static_cast<size_t>(textLength));
    if (!mSong) return;
    mSong->SetComment(DecodeID3Text(encoding, text.data(), text.size()));
    mSong->SetCommentLanguage(language);
    mSong->SetCommentDescriptor(descriptor);
}

void TagReader::ReadUserText(const Frame& frame) {
    size_t consumed = 0;
    const std::u16string description = ReadID3String(mBody, frame.first, 257, consumed);
    // Only the description "fBPM", in exactly this case, is of interest. The second test keeps the
    // unsigned subtraction below from wrapping.
    if (description != u"fBPM" || consumed > frame.remaining) return;
    int32_t bytesRead = 0;
    const std::u16string value = ReadTextFrame(frame, frame.remaining - static_cast<uint32_t>(consumed), bytesRead);
    mState.mFbpmSeen = true;
    mState.mFbpm = static_cast<float>(ParseBpmText(value));
}

// The volume is in steps of 1/512 dB, and the factor is 10^(dB / 20): 3072 is 6 dB, a factor of
// about 2. The limit of 16 lies near 24.08 dB, so 12330 is still taken and 12331 is not. A refused
// volume leaves the song's gain alone but stays in mRelativeVolume.
void TagReader::ApplyRelativeVolume(int32_t volume) {
    mState.mRelativeVolume = volume;
    if (!mSong) return;
    const double factor = std::pow(10.0, volume / 512.0 / 20.0);
    if (factor <= kMaxGainFactor) mSong->mGain = {factor, factor};
}

void TagReader::ReadRelativeVolume(const Frame& frame) {
    uint8_t b[5];
    // The byte gives the number of bits per volume. Only 9 to 16 bits are taken, which fill two
    // bytes: 16 gives (16 + 7) / 8 = 2, while 8 gives 1 and 17 gives 3.
    if (mBody.Read(b, 1) != 1 || (b[0] + 7) / 8 != 2) return;
    if (mBody.Read(b + 1, 4) != 4) return;
    const int32_t first = b[1] << 8 | b[2];
    const int32_t second = b[3] << 8 | b[4];
    // The volumes are stored without sign; a set bit in the first byte means louder, a clear one
    // quieter. With bits 0x01, 1024 and 512 become +1024 and -512, and their mean of 256 is half a
    // decibel for both channels.
    const int32_t right = (frame.first & 0x01) ? first : -first;
    const int32_t left = (frame.first & 0x02) ? second : -second;
    ApplyRelativeVolume((right + left) / 2);
}

void TagReader::ReadRelativeVolume2(const Frame& frame) {
    std::string identification;
    size_t consumed = 0;
    // The identification starts in frame.first, so a zero there means it is empty and its
    // terminator is already consumed.
    if (frame.first != 0) {
        identification.push_back(static_cast<char>(frame.first));
        for (;;) {
            const int c = mBody.ReadByte();
            if (c < 0) return;
            ++consumed;
            if (c == 0) break;
            // Characters past the limit are dropped but still counted, so `consumed` keeps
            // matching the position in the body.
            if (identification.size() < 257) identification.push_back(static_cast<char>(c));
        }
    }
    if (frame.remaining < consumed || frame.remaining - consumed < 4) return;
    uint8_t b[4];
    if (mBody.Read(b, 4) != 4) return;
    // Only the entry for the master volume (channel type 1) under this identification is used.
    if (identification != "VelmarGain" || b[0] != 1) return;
    // The cast restores the sign of the 16-bit value: FE 00 is -512, or -1 dB.
    ApplyRelativeVolume(static_cast<int16_t>(b[1] << 8 | b[2]));
}

// Records where the image lies, its type and its MIME type; the image bytes are not read here.
void TagReader::ReadPicture(const Frame& frame) {
    if (!mSong) return;
    const int encoding = frame.first;
    std::u16string mime;
    if (frame.id == "PIC") {
        char format[4] = {};
        if (mBody.Read(format, 3) != 3) return;
        for (char& c : format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (std::strcmp(format, "jpg") == 0)
            mime = u"image/jpeg";
        else if (std::strcmp(format, "png") == 0)
            mime = u"image/png";
        else
            return;
    } else {
        size_t consumed = 0;
        mime = ReadID3String(mBody, encoding, 1024, consumed);
    }
    const int type = mBody.ReadByte();
    if (type < 0) return;
    size_t consumed = 0;
    // Read only to move mBody past the description, so that RawPosition below points at the image
    // data.
    ReadID3String(mBody, encoding, 512, consumed);
    // Element 2 is the type of the picture held, or -1 for none. Types 0, 4 and 3 arriving in this
    // order replace one another; after that only another 3 is taken.
    const int32_t held = mSong->mPictureDescriptor[2];
    // A front cover wins over every other picture, a back cover over all but a front cover.
    const bool take = held == -1 || (type == 3) || (type == 4 && held != 3 && held != 4);
    if (!take) return;
    // The type is stored even without positions, so the order of preference still holds for the
    // pictures that follow.
    if (mPicturesUnplaced)
        mSong->mPictureDescriptor = {-1, -1, type};
    else
        mSong->mPictureDescriptor = {static_cast<int32_t>(frame.position),
                                     static_cast<int32_t>(mBody.RawPosition()), type};
    mSong->SetPictureMimeType(mime);
}

// Handles the objects that open with a fixed-size head giving a description and a version. The
// description selects the payload, and unexpected versions are ignored for most of them. Which
// payloads count depends on the walk.
void TagReader::ReadObject(const Frame& frame) {
    if (frame.remaining < kPayloadHeadSize) return;
    uint8_t head[kPayloadHeadSize];
    if (mBody.Read(head, kPayloadHeadSize) != kPayloadHeadSize) return;
    PayloadHead payloadHead;
    if (!ParsePayloadHead(head, payloadHead)) return;
    const std::string& what = payloadHead.description;
    const uint8_t major = payloadHead.major, minor = payloadHead.minor;
    const size_t length = frame.remaining - kPayloadHeadSize;

    if (mWalk == Walk::kFrameIndex) {
        // The payload is parsed straight from the file, which an unsynchronised frame does not allow.
        if (what != kOffsetsDescription || major != 1 || minor != 2 || mBody.mUnsynch) return;
        mIndexFound = true;
        // The position just behind the head, where the payload itself begins.
        mIndexPosition = static_cast<uint32_t>(mBody.RawPosition());
        if (mSong && mSong->mFileKind == kSongKindMp3) {
            SeekFileTo(mFile, mBody.RawPosition());
            // A payload that cannot be read clears the flag again, so Run goes on looking for
            // another. Moving the file is harmless to the walk, because each frame header read
            // seeks to its own position first.
            mIndexFound = static_cast<CMp3Info*>(mSong)->ReadOffsetsPayload(mFile, static_cast<uint32_t>(length));
        }
        return;
    }
    if (what == kOverviewDescription) {
        if (major != 1 || minor != 5) return;
        // Noted before the song is checked, so the state knows of the frame even when no song is
        // given.
        mState.mOverviewFramePresent = true;
        if (!mSong) return;
        const Bytes payload = ReadUpTo(mBody, std::min(length, kOverviewPayloadSize));
        // The overview walk stores the data in the song's overview object; the full walk merely
        // checks whether the payload is complete.
        if (mWalk == Walk::kOverview) {
            if (CSongOverview* overview = mSong->GetOverviewObject())
                mSong->mOverviewComplete = StoreOverviewPayload(*overview, payload.data(), payload.size());
        } else {
            mSong->mOverviewComplete = IsOverviewPayloadComplete(payload.data(), payload.size());
        }
        return;
    }
    // The overview walk ends here; the payloads below belong to the full walk.
    if (mWalk != Walk::kTag) return;

    if (what == kAnalysisDescription) {
        // Major version in the high byte, minor in the low one: 2.1 becomes 0x0201.
        if (mSong) mSong->mAnalysisVersion = static_cast<uint16_t>(major << 8 | minor);
    } else if (what == kMarkersDescription) {
        if (mSong) {
            const Bytes payload = ReadUpTo(mBody, length);
            ReadMarkersPayload(*mSong, payload.data(), payload.size(), major, minor, mMarkersRead);
        }
        // Set after the payload reader has been given the earlier value.
        mMarkersRead = true;
    } else if (what == kMarkers2Description) {
        if (!mSong) return;
        const Bytes payload = ReadUpTo(mBody, length);
        DecodeMarkers2(payload.size(), *mSong, reinterpret_cast<const char*>(payload.data()), mMarkersRead);
    } else if (what == kBeatGridDescription) {
        if (major != 1 || minor != 0 || !mSong) return;
        const Bytes payload = ReadUpTo(mBody, length);
        std::vector<CBeatGridRecord> records;
        if (ParseBeatGridPayload(payload.data(), payload.size(), records))
            mSong->GetBeatGridHolder().SetRawData(std::move(records));
    } else if (what == kVideoAssocDescription || what == kVideoEffectsDescription) {
        if (major != 1 || minor != 0 || !mSong) return;
        const Bytes payload = ReadUpTo(mBody, std::min(length, 4 + kPayloadTextBufferSize));
        const bool effects = what == kVideoEffectsDescription;
        const std::u16string text = ParseVideoTextPayload(payload.data(), payload.size(), effects);
        if (effects)
            mSong->SetEffectsText(text.empty() ? nullptr : text.c_str());
        else
            mSong->SetVideoRelativePath(text.empty() ? nullptr : text.c_str());
    } else if (what == kAutotagsDescription) {
        if (major != 1) return;
        const Bytes payload = ReadUpTo(mBody, std::min<size_t>(length, 3 * 258));
        AutotagsTexts texts;
        if (!ParseAutotagsPayload(payload.data(), payload.size(), minor, texts)) return;
        // Fills the same fields as the sBPM and sAGN frames, so whichever comes later in the tag
        // wins.
        mState.mMakerBpmSeen = true;
        mState.mMakerBpm = static_cast<float>(ParseBpmText(texts.bpm));
        const double gain = LeadingDecimal(texts.gain);
        mState.mMakerGainSeen = true;
        mState.mMakerGain = static_cast<float>(gain);
        if (texts.adjust) mState.mGain = static_cast<float>(LeadingDecimal(*texts.adjust));
        if (!mSong) return;
        if (gain == 0.0) {
            mSong->mHasAutoGain = false;
        } else {
            mSong->mAutoGain = gain;
            mSong->mHasAutoGain = true;
        }
        // The adjust text is optional; without it the song gets the mGain that the state already
        // held.
        mSong->mAutoGainAdjust = mState.mGain;
    }
}

// With a maker's tempo, another frame wins only if it disagrees with it, tried in the order TT22,
// fBPM, TBPM. Without one, the first of these present is taken. If no tempo frame was seen, the
// song's own tempo is set again and mBpmKnown stays as it was.
void TagReader::ResolveBpm() {
    CID3Tag& s = mState;
    double bpm = mSong->mTempo;
    if (s.mMakerBpmSeen) {
        const double maker = s.mMakerBpm;
        if (s.mTt22Seen && s.mTt22 != s.mMakerBpm) {
            bpm = s.mTt22;
            mSong->mBpmKnown = true;
        } else if (s.mFbpmSeen && s.mFbpm != s.mMakerBpm) {
            bpm = s.mFbpm;
            // TBPM holds whole numbers, so it agrees with the maker's tempo if it equals that
            // value rounded or cut off. For 127.5, both 128 and 127 agree and the result is 127.5;
            // 130 disagrees and wins.
            mSong->mBpmKnown = true;
        } else if (s.mTbpmSeen && s.mTbpm != std::floor(maker + 0.5) && s.mTbpm != std::floor(maker)) {
            bpm = s.mTbpm;
            mSong->mBpmKnown = true;
        } else {
            bpm = maker;
            // A maker's tempo of 0, which ParseBpmText also returns for text without a number,
            // does not count as known.
            mSong->mBpmKnown = maker > 0.0;
        }
    } else if (s.mTt22Seen) {
        bpm = s.mTt22;
        mSong->mBpmKnown = true;
    } else if (s.mFbpmSeen) {
        bpm = s.mFbpm;
        mSong->mBpmKnown = true;
    } else if (s.mTbpmSeen) {
        bpm = s.mTbpm;
        mSong->mBpmKnown = true;
    }
    mSong->SetTempo(bpm);
}

}  // namespace

void ResetID3ReadState(CID3Tag& state) {
    state = CID3Tag();
}

// Frees just the genre formatter and keeps the values read, unlike ResetID3ReadState, which clears
// the lot.
void ReleaseID3ReadState(CID3Tag& state) { state.mGenreFormatter.reset(); }

// Leaves the file wherever reading stopped; callers restore the position on failure. Missing "ID3"
// bytes simply return false, while a tag that is there but cannot be walked also sets
// mUnsupportedContent.
bool ParseID3v2Header(CID3Tag& state, std::FILE* file, ID3v2Header& header) {
    uint8_t b[kHeaderSize];
    if (!file || std::fread(b, 1, kHeaderSize, file) != kHeaderSize || std::memcmp(b, "ID3", 3) != 0) return false;
    // Major version in the high byte, revision in the low one: version 2.3.0 is 0x0300.
    header.version = static_cast<uint32_t>(b[3]) << 8 | b[4];
    header.flags = b[5];
    header.size = ReadSyncsafe32(b + 6);
    header.frameAreaEnd = header.size + kHeaderSize;
    // The stored size counts neither the header nor the ten-byte footer that flag 0x10 announces.
    // A size of 1000 gives a frame area ending at 1010 and, with a footer, a total length of 1020.
    header.totalLength = header.size + (header.version >= 0x0300 && (header.flags & 0x10) ? 20 : 10);
    header.firstFrame = kHeaderSize;
    if (header.flags & 0x40) {
        // In version 2.2 this flag means compression and not an extended header, so the frames
        // cannot be read.
        if (header.version < 0x0300) {
            state.mUnsupportedContent = true;
            return false;
        }
        uint8_t count[4];
        if (std::fread(count, 1, 4, file) != 4) {
            state.mUnsupportedContent = true;
            return false;
        }
        // Version 2.3 stores a plain count that leaves out its own four bytes; 2.4 stores a
        // syncsafe one that includes them. A count of 6 puts the first frame at 20 in the former
        // and at 16 in the latter. The 64-bit sum keeps a count near the 32-bit limit from
        // wrapping past the check below.
        const uint64_t extended = header.version == 0x0300 ? uint64_t{ReadBigEndian32(count)} + 4 : ReadSyncsafe32(count);
        if (extended + kHeaderSize > header.frameAreaEnd) {
            state.mUnsupportedContent = true;
            return false;
        }
        header.firstFrame = static_cast<uint32_t>(kHeaderSize + extended);
    }
    return true;
}

bool ReadID3v2Tag(CID3Tag& state, std::FILE* file, CSongInfo* song, uint32_t& consumed) {
    if (!file) return false;
    CTagReadScope scope;
    TagReader reader(state, file, song, Walk::kTag);
    return reader.Run(consumed);
}

// `offset` is purely an output: it receives the length of the tag and is left alone when there is
// none.
void ReadID3v2Picture(CID3Tag& state, std::FILE* file, CSongInfo* song, uint32_t& offset) {
    if (!file) return;
    TagReader reader(state, file, song, Walk::kPicture);
    reader.Run(offset);
}

void ReadID3v2Overview(CID3Tag& state, std::FILE* file, CSongInfo* song, uint32_t& offset) {
    if (!file) return;
    TagReader reader(state, file, song, Walk::kOverview);
    reader.Run(offset);
}

// `position` works both ways: it gives the start of the tag on entry and receives the position of
// the payload, but only when the index was found.
bool ReadID3v2FrameIndex(CID3Tag& state, std::FILE* file, CSongInfo* song, uint32_t& position) {
    if (!file || !SeekFileTo(file, position)) return false;
    TagReader reader(state, file, song, Walk::kFrameIndex);
    uint32_t consumed = 0;
    reader.Run(consumed);
    if (reader.FrameIndexFound()) position = reader.IndexPosition();
    return reader.FrameIndexFound();
}

// Returns the full length with header and footer and leaves the file behind the tag. A result of 0
// means no usable tag, with the file back where it was.
uint32_t SkipID3v2Tag(CID3Tag& state, std::FILE* file) {
    if (!file) return 0;
    const int64_t start = TellFile(file);
    if (start < 0) return 0;
    // Skipping is not reading: a refused header must not mark the song's tag as unsupported.
    CID3Tag scratch;
    ID3v2Header header;
    (void)state;
    if (!ParseID3v2Header(scratch, file, header)) {
        SeekFileTo(file, start);
        return 0;
    }
    SeekFileTo(file, start + header.totalLength);
    return header.totalLength;
}

// The file must already stand at the 128-byte block. The fields have fixed places, and the setters
// are called for blank ones too, with an empty text.
bool ReadID3v1Tag(CID3Tag& state, std::FILE* file, CSongInfo* song) {
    char block[128];
    state.mId3v1Present =
        file && std::fread(block, 1, sizeof block, file) == sizeof block && std::memcmp(block, "TAG", 3) == 0;
    if (!state.mId3v1Present || !song) return state.mId3v1Present;
    auto text = [&](size_t at, size_t length) {
        const std::string_view field(block + at, length);
        // A field ends at its first zero byte or, when it is full, at its length. In ID3v1.1 this
        // also keeps the track number, which follows a zero byte, out of the comment.
        return WideFromLatin1(field.substr(0, field.find('\0')));
    };
    song->SetTitle(text(3, 30));
    song->SetArtist(text(33, 30));
    song->SetAlbum(text(63, 30));
    song->SetYear(text(93, 4));
    song->SetComment(text(97, 30));
    char genre[8];
    // Brings the genre byte into the "(17)" form that the genre formatter is given; the longest,
    // "(255)", fits the buffer.
    std::snprintf(genre, sizeof genre, "(%d)", static_cast<unsigned char>(block[127]));
    song->SetGenre(FormatID3v1Genre(genre).value_or(std::u16string()));
    return true;
}

// Lists the frames whose first body byte is a text encoding and that Dispatch handles after its
// encoding check. Pictures and volume frames must stay out: with "APIC" listed here, Dispatch
// would read the picture as text.
bool IsKnownID3Frame(std::string_view id, uint32_t version) {
    static constexpr std::string_view kIds[] = {"TIT2", "TPE1", "TALB", "TCON", "TIT1", "TPE4", "TPUB", "TCOM", "TYER",
                                                "TDRC", "TKEY", "TRCK", "TPOS", "TBPM", "TT22", "sBPM", "sAGN", "TXXX",
                                                "COMM", "GEOB", "GEO "};
    static constexpr std::string_view kOldIds[] = {"TT2", "TP1", "TAL", "TCO", "TT1", "TP4", "TPB", "TCM", "TYE",
                                                   "TKE", "TRK", "TPA", "TBP", "sBP", "sAG", "TXX", "COM", "GEO"};
    if (version == 0x0200) return std::find(std::begin(kOldIds), std::end(kOldIds), id) != std::end(kOldIds);
    return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

// Decodes up to the first zero unit or the end of the bytes. Encoding 0 is Latin-1, 3 is UTF-8, 1
// and 2 are UTF-16; other values give an empty text.
std::u16string DecodeID3Text(int encoding, const uint8_t* bytes, size_t length) {
    if (!bytes) return {};
    if (encoding == 0 || encoding == 3) {
        size_t end = 0;
        while (end < length && bytes[end] != 0) ++end;
        const std::string_view text(reinterpret_cast<const char*>(bytes), end);
        return encoding == 0 ? WideFromLatin1(text) : WideFromUtf8(text);
    }
    if (encoding != 1 && encoding != 2) return {};
    // An odd byte count is rounded up and byteAt supplies a zero for the missing byte, so 5 bytes
    // make 3 units without reading past the end.
    const size_t units = (length + 1) / 2;
    auto byteAt = [&](size_t i) -> uint8_t { return i < length ? bytes[i] : 0; };
    auto unitAt = [&](size_t i, bool bigEndian) -> char16_t {
        const uint8_t first = byteAt(2 * i), second = byteAt(2 * i + 1);
        return static_cast<char16_t>(bigEndian ? first << 8 | second : second << 8 | first);
    };
    size_t first = 0;
    bool bigEndian = encoding == 2;
    if (units > 0) {
        // A byte order mark decides the order, even for encoding 2, and is not part of the text.
        // Read as little-endian, the bytes FE FF appear as 0xFFFE, which therefore means
        // big-endian. Without a mark, encoding 1 is taken as little-endian.
        const char16_t mark = unitAt(0, false);
        if (mark == 0xFEFF || mark == 0xFFFE) {
            bigEndian = mark == 0xFFFE;
            first = 1;
        }
    }
    std::u16string text;
    for (size_t i = first; i < units; ++i) {
        const char16_t unit = unitAt(i, bigEndian);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

double ParseBpmText(std::u16string_view text) {
    const double value = LeadingDecimal(text);
    // Values above 1000 are taken as hundredths: "12800" gives 128, while "1000" stays 1000.
    return value > 1000.0 ? value / 100.0 : value;
}

bool IsITunesCommentDescription(std::u16string_view description) {
    const std::string utf8 = Utf8FromWide(description);
    return utf8.size() >= 4 && utf8.compare(0, 4, "iTun") == 0;
}

// Reads the header and one body byte in a single step. kEmpty lets the walk go on behind the
// header; kEnd stops it, as nothing after this point can be relied on to be a frame.
ID3FrameRead ReadID3FrameHeader(std::FILE* file, uint32_t version, int64_t at, int64_t areaEnd, ID3FrameHeader& frame) {
    const bool old = version == 0x0200;
    const size_t headerSize = old ? 6 : 10;
    uint8_t b[11];
    if (!SeekFileTo(file, at) || std::fread(b, 1, headerSize + 1, file) != headerSize + 1) return ID3FrameRead::kEnd;
    // No frame id starts with a zero byte, so the padding behind the last frame begins here.
    if (b[0] == 0) return ID3FrameRead::kEnd;
    const size_t idLength = old ? 3 : 4;
    frame = ID3FrameHeader();
    frame.id.assign(reinterpret_cast<const char*>(b), idLength);
    frame.position = at;
    if (old) {
        frame.size = static_cast<uint32_t>(b[3]) << 16 | static_cast<uint32_t>(b[4]) << 8 | b[5];
    } else if (version == 0x0300) {
        frame.size = ReadBigEndian32(b + 4);
    } else {
        // A syncsafe size has the top bit of each byte clear; a set one means this is no valid
        // version 2.4 header.
        if ((b[4] | b[5] | b[6] | b[7]) & 0x80) return ID3FrameRead::kEnd;
        frame.size = ReadSyncsafe32(b + 4);
    }
    if (!old) {
        frame.flags[0] = b[8];
        frame.flags[1] = b[9];
    }
    frame.first = b[headerSize];
    if (frame.size == 0) {
        // Passed over when the extra byte can be stepped back over.
        return std::fseek(file, -1, SEEK_CUR) != 0 ? ID3FrameRead::kEnd : ID3FrameRead::kEmpty;
    }
    // A frame that reaches past the area ends the walk and is not cut to fit. With the area ending
    // at 100 and a ten-byte header at 50, 40 is the largest size accepted. The signed 64-bit
    // comparison holds even when fewer bytes than a header are left.
    if (static_cast<int64_t>(frame.size) > areaEnd - at - static_cast<int64_t>(headerSize)) return ID3FrameRead::kEnd;
    // Leaves out the byte already held in frame.first.
    frame.remaining = frame.size - 1;
    return ID3FrameRead::kFrame;
}
