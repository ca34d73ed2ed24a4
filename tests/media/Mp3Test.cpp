// MP3 songs end to end on real files made at test time with sox and lame: the stream scan and its
// properties and texts, the stored frame index of the ID3v2 tag, decoding through the buffer reader
// as a deck's load drives it (compared with libmpg123), seeking, and damaged files.
#include "../support/FuzzRegression.h"
#include "../support/TestFiles.h"
#include "MediaFixtures.h"
#include "core/MessageBus.h"
#include "deck/ScratchDynBuffer.h"
#include "media/Mp3BufferReader.h"
#include "media/Mp3Info.h"
#include "media/SongFactory.h"
#include "media/SongFrameIndex.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace media_test;

constexpr int32_t kBlockFrames = 4096;

std::string WriteFile(const std::string& name, const Bytes& bytes) {
    const std::string path = ScratchPath(name);
    WriteBytes(path, bytes);
    return path;
}

// 3 s of 44.1 kHz stereo: a sweep on each side and quiet noise; peak well below full scale.
const std::string& Signal() {
    static const std::string path = [] {
        const std::string out = ScratchPath("signal.wav");
        const std::string sweep = ScratchPath("sweep.wav");
        const std::string noise = ScratchPath("noise.wav");
        const bool made = Run("sox -n -r 44100 -c 2 -b 16 " + Quote(sweep) + " synth 3 sine 30-15000 sine 15000-30 gain -8") &&
                          Run("sox -n -r 44100 -c 2 -b 16 " + Quote(noise) + " synth 3 whitenoise gain -20") &&
                          Run("sox -m " + Quote(sweep) + " " + Quote(noise) + " -b 16 " + Quote(out));
        return made ? out : std::string();
    }();
    return path;
}

// The signal encoded by lame with the options, once per run; empty when lame failed.
std::string Lame(const std::string& name, const std::string& options) {
    static std::map<std::string, std::string> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    const std::string out = ScratchPath(name);
    const bool ok = !Signal().empty() && Run("lame --quiet " + options + " " + Quote(Signal()) + " " + Quote(out));
    return made[name] = ok ? out : std::string();
}

// The test's own reading of the standard's frame headers: each frame's offset, layer and values.
struct Frame {
    uint32_t offset = 0;
    uint32_t size = 0;
    int layer = 0;
    bool mpeg1 = false;
    int sampleRateIndex = 0;
    int channelMode = 0;
    int bitRate = 0;
};

int SampleRate(bool mpeg1, int index) {
    static const int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    return kRates[mpeg1 ? 1 : 0][index];
}

std::vector<Frame> WalkFrames(const Bytes& bytes) {
    static const int kMpeg1L3[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kMpeg1L2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const int kMpeg2L23[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    std::vector<Frame> frames;
    size_t i = 0;
    if (bytes.size() >= 10 && std::memcmp(bytes.data(), "ID3", 3) == 0)
        i = 10 + ((bytes[6] & 0x7Fu) << 21 | (bytes[7] & 0x7Fu) << 14 | (bytes[8] & 0x7Fu) << 7 | (bytes[9] & 0x7Fu));
    while (i + 4 <= bytes.size()) {
        const uint32_t h = uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 | uint32_t(bytes[i + 2]) << 8 |
                           bytes[i + 3];
        Frame f;
        f.mpeg1 = (h >> 19) & 1;
        f.layer = 4 - int((h >> 17) & 3);
        const int rateIndex = (h >> 12) & 15;
        f.sampleRateIndex = (h >> 10) & 3;
        if ((h >> 21) != 0x7FF || !((h >> 20) & 1) || f.layer == 4 || f.layer == 1 || rateIndex == 0 ||
            rateIndex == 15 || f.sampleRateIndex == 3) {
            ++i;
            continue;
        }
        f.channelMode = (h >> 6) & 3;
        f.bitRate = (f.mpeg1 ? (f.layer == 3 ? kMpeg1L3 : kMpeg1L2) : kMpeg2L23)[rateIndex] * 1000;
        const int padding = (h >> 9) & 1;
        f.size = uint32_t((f.layer == 3 && !f.mpeg1 ? 72 : 144) * f.bitRate / SampleRate(f.mpeg1, f.sampleRateIndex) +
                          padding);
        if (i + f.size > bytes.size()) break;
        f.offset = uint32_t(i);
        frames.push_back(f);
        i += f.size;
    }
    return frames;
}

int SamplesPerFrame(const Frame& f) { return f.layer == 3 && !f.mpeg1 ? 576 : 1152; }

std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// A song loaded the way a deck loads it: made by the format choice, its tags read, its reader made;
// the reader's thread start and scan steps are run here on the test thread, as the reader's own
// thread would run them.
class DeckLoad {
public:
    explicit DeckLoad(const std::string& path) {
        CSongInfo* made = CreateSongForPath(0, Utf16(path), false, false, false);
        song = dynamic_cast<CMp3Info*>(made);
        if (!song) {
            delete made;
            return;
        }
        song->AddRef();
        song->ReadInfo();
        reader.reset(static_cast<CMp3BufferReader*>(song->CreateBufferReader(nullptr, false)));
        reader->OnThreadStart();
        Scan();
    }
    ~DeckLoad() {
        reader.reset();
        if (song) song->Release();
        DiscardPostedMessages();
    }
    DeckLoad(const DeckLoad&) = delete;
    DeckLoad& operator=(const DeckLoad&) = delete;

    // The song's scan steps until it is ready; true when it is.
    bool Scan() {
        const bool held = song->AcquireDecodeState();
        for (int step = 0; step < 100000 && !song->mStreamReady; ++step) song->Run();
        if (held) song->ReleaseDecodeState();
        return song->mStreamReady;
    }
    bool Prepare() {
        if (!reader->PrepareScratch()) return false;
        reader->SetBlockFrames(kBlockFrames);
        return true;
    }
    // Every block of the song in order, as the reader fills a deck's blocks.
    Pcm DecodeBlocks() {
        Pcm pcm;
        pcm.channels = song->mStereo ? 2 : 1;
        if (!Prepare()) return pcm;
        const int32_t length = static_cast<int32_t>(song->mLengthFrames);
        BufferBlock block(BufferBlock::kEmpty, kBlockFrames, 16);
        for (int32_t b = 0; b * kBlockFrames < length; ++b) {
            EXPECT_TRUE(reader->ReadBlock(&block, b));
            const int32_t frames = std::min(kBlockFrames, length - b * kBlockFrames);
            for (int32_t f = 0; f < frames; ++f) {
                pcm.samples.push_back(block.left[size_t(f)]);
                if (pcm.channels == 2) pcm.samples.push_back(block.right[size_t(f)]);
            }
        }
        return pcm;
    }
    std::vector<uint32_t> IndexOffsets() const {
        CSongFrameIndex* index = song->GetFrameIndex();
        std::vector<uint32_t> offsets;
        for (uint32_t i = 0; i < index->GetCount(); ++i) offsets.push_back(index->GetFrameOffset(i));
        index->Release();
        return offsets;
    }
    bool IndexBuilt() const {
        CSongFrameIndex* index = song->GetFrameIndex();
        const bool built = index->IsBuilt();
        index->Release();
        return built;
    }
    std::u16string Field(int32_t id) const { return Text(song->GetFieldText(id)); }
    std::u16string Corrupt() const { return Text(song->GetCorruptReason()); }

    CMp3Info* song = nullptr;
    std::unique_ptr<CMp3BufferReader> reader;
};

std::u16string Wide(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return Utf16(buffer);
}

std::u16string LengthText(double seconds) {
    const int minutes = int(seconds / 60.0);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02d:%05.2f", minutes, seconds - minutes * 60.0);
    return Utf16(buffer);
}

std::vector<uint32_t> Offsets(const std::vector<Frame>& frames) {
    std::vector<uint32_t> offsets;
    for (const Frame& f : frames) offsets.push_back(f.offset);
    return offsets;
}

struct Fixture {
    const char* name;
    const char* options;
    int channelMode;
    bool mpeg1;
    int sampleRateIndex;
};

const Fixture kFixtures[] = {
    {"cbr.mp3", "-b 128 -m j", 1, true, 0},
    {"vbr.mp3", "-V 2 -m s", 0, true, 0},
    {"mono.mp3", "-m m -b 96", 3, true, 0},
    {"mpeg2.mp3", "--resample 22.05 -b 64 -m j", 1, false, 0},
    {"tagged.mp3", "-b 160 -m s --id3v2-only --tt Title", 0, true, 0},
};

// An ID3v2.3 tag holding the frame-index record for the frames, with offsets relative to the first.
Bytes StoredIndexTag(const std::vector<Frame>& frames, double bitRate, double sampleRate, uint32_t endOffset,
                     uint32_t countOverride = 0, int sampleRateByte = -1) {
    auto syncsafe = [](Bytes& b, uint32_t v) {
        for (int s = 21; s >= 0; s -= 7) b.push_back(uint8_t((v >> s) & 0x7F));
    };
    char text[40];
    std::snprintf(text, 20, "%019f", bitRate);
    std::snprintf(text + 20, 20, "%019f", sampleRate);
    Bytes payload(text, text + 40);
    syncsafe(payload, endOffset);
    syncsafe(payload, countOverride ? countOverride : uint32_t(frames.size()));
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint32_t delta = i == 0 ? 0 : frames[i].offset - frames[i - 1].offset;
        payload.push_back(uint8_t((delta >> 7) & 0x7F));
        payload.push_back(uint8_t(delta & 0x7F));
    }
    const Frame& first = frames.front();
    payload.push_back(uint8_t(first.layer));
    payload.push_back(uint8_t(sampleRateByte >= 0 ? sampleRateByte : first.sampleRateIndex));
    payload.push_back(first.mpeg1 ? 1 : 0);
    payload.push_back(first.channelMode == 3 ? 0 : 1);
    payload.push_back(uint8_t(first.channelMode));

    // Encoding, MIME type, file name, description, then the payload's own head.
    static const char kHead[] = "\0application/octet-stream\0\0Velmar Offsets_\0\1\2";
    const size_t head = sizeof kHead - 1;
    Bytes body(head + payload.size());
    std::memcpy(body.data(), kHead, head);
    std::memcpy(body.data() + head, payload.data(), payload.size());

    Bytes frame = {'G', 'E', 'O', 'B'};
    for (int s = 24; s >= 0; s -= 8) frame.push_back(uint8_t(body.size() >> s));
    frame.insert(frame.end(), {0, 0});
    frame.insert(frame.end(), body.begin(), body.end());
    frame.insert(frame.end(), 64, 0);  // padding

    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    syncsafe(tag, uint32_t(frame.size()));
    tag.insert(tag.end(), frame.begin(), frame.end());
    return tag;
}

// The file with a stored-index tag in front of its audio: the offsets shift by the tag's size.
std::string WithStoredIndex(const std::string& name, const std::string& source,
                            const std::function<void(std::vector<Frame>&)>& damage = nullptr, uint32_t count = 0,
                            int sampleRateByte = -1, double sampleRate = 44100.0) {
    const Bytes audio = ReadBytes(source);
    std::vector<Frame> frames = WalkFrames(audio);
    if (damage) damage(frames);
    const Bytes probe = StoredIndexTag(frames, 128000, sampleRate, 0, count, sampleRateByte);
    const Bytes tag =
        StoredIndexTag(frames, 128000, sampleRate, uint32_t(audio.size() + probe.size()), count, sampleRateByte);
    Bytes file = tag;
    file.insert(file.end(), audio.begin(), audio.end());
    return WriteFile(name, file);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

TEST(Mp3FileName, RecognisedByItsExtensionUnlessHiddenOrBare) {
    const std::pair<const char16_t*, bool> cases[] = {
        {u"/music/a.mp3", true}, {u"/music/SONG.MP3", true}, {u".mp3", false},    {u"/music/.hidden.mp3", false},
        {u"/music/a.wav", false}, {u"a.mp3x", false},         {u"/music/a.Mp3", true},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(IsMp3File(name), expected) << platform::FileNameToUtf8(name);
    EXPECT_EQ(IsMp3File(nullptr), false);
}

TEST(Mp3Scan, LameFilesGiveTheirStreamPropertiesTextsAndFrameIndex) {
    for (const Fixture& fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        const std::string path = Lame(fixture.name, fixture.options);
        ASSERT_FALSE(path.empty());
        const Bytes bytes = ReadBytes(path);
        const std::vector<Frame> frames = WalkFrames(bytes);
        ASSERT_GT(frames.size(), 20u);

        DeckLoad load(path);
        ASSERT_NE(load.song, nullptr);
        ASSERT_TRUE(load.song->mStreamReady);
        EXPECT_EQ(load.Corrupt(), u"");
        EXPECT_EQ(load.song->mLayer, 3);
        EXPECT_EQ(load.song->mMpeg1, fixture.mpeg1);
        EXPECT_EQ(load.song->mSampleRateIndex, fixture.sampleRateIndex);
        EXPECT_EQ(load.song->mChannelMode, fixture.channelMode);
        EXPECT_EQ(load.song->mStereo, fixture.channelMode != 3);
        EXPECT_EQ(load.song->GetSamplesPerFrame(), fixture.mpeg1 ? 1152 : 576);
        EXPECT_EQ(load.IndexOffsets(), Offsets(frames));
        EXPECT_EQ(load.song->mEndOffset, bytes.size());
        EXPECT_FLOAT_EQ(load.song->mScanProgress, 1.0f);

        double bitRateSum = 0.0;
        for (const Frame& f : frames) bitRateSum += f.bitRate;
        const double rate = SampleRate(fixture.mpeg1, fixture.sampleRateIndex);
        const double samples = double(frames.size()) * SamplesPerFrame(frames.front());
        EXPECT_EQ(load.song->mLengthFrames, samples);
        EXPECT_EQ(load.song->mSampleRate, rate);
        EXPECT_EQ(load.Field(kFieldBitrate), Wide("%.1fkbps", bitRateSum / double(frames.size()) / 1000.0));
        EXPECT_EQ(load.Field(kFieldSampleRate), Wide("%.1fk", rate / 1000.0));
        EXPECT_EQ(load.Field(kFieldLength), LengthText(samples / rate));
        EXPECT_EQ(load.Field(kFieldSize), Wide("%03.1fMB", double(bytes.size()) / 1048576.0));
        const void* byteSize = load.song->GetFieldData(kFieldByteSize);
        ASSERT_NE(byteSize, nullptr);
        EXPECT_EQ(*static_cast<const int32_t*>(byteSize), int32_t(bytes.size()));
    }
    // The CBR file's frames all have 128 kbps, its information frame included.
    DeckLoad cbr(Lame("cbr.mp3", "-b 128 -m j"));
    EXPECT_EQ(cbr.Field(kFieldBitrate), u"128.0kbps");
    EXPECT_EQ(cbr.Field(kFieldSampleRate), u"44.1k");
}

// Frames that agree but decode to nothing are no stream: a layer II file whose headers all say a
// checksum follows (none does, so none matches) is refused as not playable when its info is read;
// the file as encoded is a stream.
TEST(Mp3Scan, FramesThatAgreeButDoNotDecodeAreNoStream) {
    const std::string path = ScratchPath("layer2.mp3");
    ASSERT_TRUE(media_test::Run("ffmpeg -v error -y -i " + Quote(Signal()) + " -t 1 -c:a mp2 -b:a 128k -f mp2 " + Quote(path)));
    const Bytes good = ReadBytes(path);
    Bytes bad = good;
    const std::vector<Frame> frames = WalkFrames(good);
    ASSERT_GT(frames.size(), 20u);
    for (const Frame& frame : frames) bad[frame.offset + 1] &= 0xFE;
    const struct {
        const char* name;
        Bytes bytes;
        std::u16string text;
    } cases[] = {{"checksums that fail", bad, CMp3BufferReader::kNotPlayableText}, {"as encoded", good, u""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSongInfo* song = CreateSongForPath(0, Utf16(WriteFile("damaged-layer2.mp3", c.bytes)), false, false, false);
        ASSERT_NE(song, nullptr);
        song->AddRef();
        song->ReadInfo();
        EXPECT_EQ(song->CannotPlay(), !c.text.empty());
        EXPECT_EQ(song->GetCorruptReason() ? std::u16string(song->GetCorruptReason()) : u"", c.text);
        song->Release();
        DiscardPostedMessages();
    }
}

// A song's read takes its tags and checks its stream from one open of the file: what it makes of
// each file is what the tag read and the stream check, each opening the file itself, make of it,
// and it leaves no file open behind.
TEST(Mp3Scan, TheReadFromOneOpenGivesWhatTheTagReadAndTheStreamCheckGive) {
    const std::string tagged = Lame("tagged-read-once.mp3", "-b 128 --add-id3v2 --tt Title --ta Artist --tl Album --tg Rock --tc Words");
    const std::string plain = Lame("untagged-read-once.mp3", "-b 128");
    ASSERT_FALSE(tagged.empty());
    ASSERT_FALSE(plain.empty());
    const Bytes withTags = ReadBytes(tagged);
    const Bytes withoutTags = ReadBytes(plain);
    // Claimed checksums that the frames do not hold: a run that does not decode.
    Bytes badChecksums = withoutTags;
    for (const Frame& frame : WalkFrames(withoutTags)) badChecksums[frame.offset + 1] &= 0xFE;
    const size_t tagEnd = 10 + ((withTags[6] & 0x7Fu) << 21 | (withTags[7] & 0x7Fu) << 14 | (withTags[8] & 0x7Fu) << 7 | (withTags[9] & 0x7Fu));
    std::mt19937 random(11);
    Bytes junk(20000);
    for (auto& b : junk) b = uint8_t(random() & 0x7F);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"tagged", withTags},
        {"without tags", withoutTags},
        {"cut in half", Bytes(withTags.begin(), withTags.begin() + static_cast<std::ptrdiff_t>(withTags.size() / 2))},
        {"cut inside its tag", Bytes(withTags.begin(), withTags.begin() + static_cast<std::ptrdiff_t>(tagEnd / 2))},
        {"checksums that fail", badChecksums},
        {"no frames", junk},
        {"empty", Bytes()},
    };
    const auto openFiles = [] { return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}); };
    const auto openBefore = openFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFile("read-once.mp3", c.bytes);
        CSongInfo* once = CreateSongForPath(0, Utf16(path), false, false, false);
        auto* apart = dynamic_cast<CMp3Info*>(CreateSongForPath(0, Utf16(path), false, false, false));
        ASSERT_NE(once, nullptr);
        ASSERT_NE(apart, nullptr);
        once->AddRef();
        apart->AddRef();
        once->ReadInfo();
        apart->UpdateMissingFlag();
        apart->ReadTags();
        apart->CheckStream();
        apart->GetTitle();
        for (const int32_t field : {kFieldTitle, kFieldArtist, kFieldAlbum, kFieldGenre, kFieldComment, kFieldLength})
            EXPECT_EQ(once->CopyFieldText(field), apart->CopyFieldText(field)) << "field " << field;
        const auto reason = [](CSongInfo* song) { return song->GetCorruptReason() ? std::u16string(song->GetCorruptReason()) : u""; };
        EXPECT_EQ(reason(once), reason(apart));
        EXPECT_EQ(once->HasPlayableStream(), apart->HasPlayableStream());
        EXPECT_EQ(once->CannotPlay(), apart->CannotPlay());
        once->Release();
        apart->Release();
        DiscardPostedMessages();
    }
    // What the table should show of the files it reads, so that the two reads cannot agree on nothing.
    CSongInfo* song = CreateSongForPath(0, Utf16(tagged), false, false, false);
    song->AddRef();
    song->ReadInfo();
    EXPECT_EQ(song->CopyFieldText(kFieldArtist), u"Artist");
    EXPECT_TRUE(song->HasPlayableStream());
    song->Release();
    DiscardPostedMessages();
    EXPECT_EQ(openFiles(), openBefore);
}

TEST(Mp3Scan, DamagedStreamsGiveTheirTexts) {
    const std::string cbrPath = Lame("cbr.mp3", "-b 128 -m j");
    ASSERT_FALSE(cbrPath.empty());
    const Bytes cbr = ReadBytes(cbrPath);
    const std::vector<Frame> frames = WalkFrames(cbr);
    ASSERT_GT(frames.size(), 40u);

    // A frame of layer II in the middle: its header with the layer bits changed to layer II and the
    // bit-rate index to layer II's 128 kbps, so that the frame keeps its length.
    Bytes strayLayer2 = cbr;
    strayLayer2[frames[20].offset + 1] = uint8_t((strayLayer2[frames[20].offset + 1] & ~0x06) | 0x04);
    strayLayer2[frames[20].offset + 2] = uint8_t((strayLayer2[frames[20].offset + 2] & 0x0F) | 0x80);
    // Junk between two frames.
    Bytes gap(cbr.begin(), cbr.begin() + frames[30].offset);
    gap.insert(gap.end(), 100, 0x55);
    gap.insert(gap.end(), cbr.begin() + frames[30].offset, cbr.end());
    // Junk that holds a lone frame header (one whose frame leads nowhere), before the stream and
    // between two of its frames: no run starts there, and its "frame" is no frame.
    Bytes lone(100, 0x55);
    std::copy_n(cbr.begin() + frames[10].offset, 4, lone.begin() + 40);
    Bytes loneBefore = lone;
    loneBefore.insert(loneBefore.end(), cbr.begin(), cbr.end());
    Bytes loneBetween(cbr.begin(), cbr.begin() + frames[30].offset);
    loneBetween.insert(loneBetween.end(), lone.begin(), lone.end());
    loneBetween.insert(loneBetween.end(), cbr.begin() + frames[30].offset, cbr.end());
    // Cut in the middle of the last frame, and cut 2 bytes short of the end.
    const Bytes cutMid(cbr.begin(), cbr.begin() + frames.back().offset + frames.back().size / 2);
    const Bytes cutShort(cbr.begin(), cbr.end() - 2);
    // A trailing ID3v1 block.
    Bytes withId3v1 = cbr;
    Bytes v1(128, 0);
    std::memcpy(v1.data(), "TAG", 3);
    withId3v1.insert(withId3v1.end(), v1.begin(), v1.end());
    std::mt19937 random(7);
    Bytes junk(20000);
    for (auto& b : junk) b = uint8_t(random() & 0x7F);  // no sync byte anywhere

    struct Case {
        const char* name;
        Bytes bytes;
        std::u16string text;
        int layer;
        size_t frameCount;
        uint32_t endOffset;
    };
    const Case cases[] = {
        {"stray layer II frame", strayLayer2, CMp3Info::kMultipleLayersText, 3, frames.size(), uint32_t(cbr.size())},
        {"junk between frames", gap, CMp3Info::kInvalidAudioDataText, 3, frames.size(), uint32_t(gap.size())},
        {"junk with a header before the stream", loneBefore, u"", 3, frames.size(), uint32_t(loneBefore.size())},
        {"junk with a header between frames", loneBetween, CMp3Info::kInvalidAudioDataText, 3, frames.size(),
         uint32_t(loneBetween.size())},
        {"cut mid-frame", cutMid, u"", 3, frames.size() - 1, frames.back().offset},
        {"cut two bytes short", cutShort, u"", 3, frames.size() - 1, frames.back().offset},
        {"trailing ID3v1", withId3v1, u"", 3, frames.size(), uint32_t(withId3v1.size() - 3)},
        {"junk only", junk, CMp3Info::kNoValidFramesText, 3, 0, uint32_t(junk.size() - 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckLoad load(WriteFile("damaged.mp3", c.bytes));
        ASSERT_TRUE(load.song->mStreamReady);
        EXPECT_EQ(load.Corrupt(), c.text);
        EXPECT_EQ(load.song->mLayer, c.layer);
        EXPECT_TRUE(load.IndexBuilt());
        EXPECT_EQ(load.IndexOffsets().size(), c.frameCount);
        EXPECT_EQ(load.song->mEndOffset, c.endOffset);
        if (c.frameCount == 0) {
            EXPECT_EQ(load.Field(kFieldLength), u"00:00.00");
        }
        // Whatever the scan made of it, the reader delivers whole blocks without a crash.
        const Pcm pcm = load.DecodeBlocks();
        EXPECT_EQ(pcm.samples.size(), size_t(load.song->mLengthFrames) * size_t(pcm.channels));
    }
}

// What a deck plays of a damaged file is what its frames hold, against libmpg123: a file cut in its
// last frame plays the frames before it and no more; across junk that holds a lone header, the
// decoder is moved to the next indexed frame and never decodes the junk, so nothing louder than
// the song's own frames comes out.
TEST(Mp3Decode, ADamagedFilePlaysNoMoreThanItsFramesHold) {
    const std::string cbrPath = Lame("cbr.mp3", "-b 128 -m j");
    ASSERT_FALSE(cbrPath.empty());
    const Bytes cbr = ReadBytes(cbrPath);
    const std::vector<Frame> frames = WalkFrames(cbr);
    ASSERT_GT(frames.size(), 40u);
    const Bytes cut(cbr.begin(), cbr.begin() + frames.back().offset + frames.back().size / 2);
    Bytes lone(cbr.begin(), cbr.begin() + frames[30].offset);
    Bytes junk(300, 0x55);
    std::copy_n(cbr.begin() + frames[10].offset, 4, junk.begin() + 40);
    lone.insert(lone.end(), junk.begin(), junk.end());
    lone.insert(lone.end(), cbr.begin() + frames[30].offset, cbr.end());

    const Pcm whole = ReferenceDecode(cbrPath);
    ASSERT_GT(whole.samples.size(), 0u);
    auto peakOf = [](const std::vector<float>& samples) {
        float peak = 0.0f;
        for (float v : samples) peak = std::max(peak, std::fabs(v));
        return peak;
    };
    const struct {
        const char* name;
        Bytes bytes;
        // The frames between which the reference runs on undisturbed (after the information frame).
        size_t matchingFrames;
    } cases[] = {{"cut in its last frame", cut, frames.size() - 2}, {"a lone header in junk", lone, 29}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFile("damaged-play.mp3", c.bytes);
        DeckLoad load(path);
        ASSERT_TRUE(load.song->mStreamReady);
        Pcm ours = load.DecodeBlocks();
        const Pcm reference = ReferenceDecode(path);
        ASSERT_EQ(ours.channels, 2);
        // Our stream keeps the information frame as one frame of silence.
        const size_t info = size_t(load.song->GetSamplesPerFrame()) * 2;
        ASSERT_GE(ours.samples.size(), info);
        ours.samples.erase(ours.samples.begin(), ours.samples.begin() + long(info));
        // As long as the whole frames the file holds, no more.
        EXPECT_EQ(load.IndexOffsets().size(), c.bytes.size() == cut.size() ? frames.size() - 1 : frames.size());
        EXPECT_EQ(ours.samples.size(), (load.IndexOffsets().size() - 1) * info);
        // The frames before the damage are the reference decoder's, and nothing played is louder
        // than the song's frames decoded whole.
        const size_t matching = c.matchingFrames * info;
        const DecodedDifference d = CompareDecoded(ours.samples, reference.samples, 0, matching);
        EXPECT_LT(d.peak, kPeakLimit);
        EXPECT_GT(d.snrDb, kSnrFloorDb);
        EXPECT_LE(peakOf(ours.samples), peakOf(whole.samples) + float(kPeakLimit));
    }
}

TEST(Mp3Scan, StepsAreBoundedAndTheFinishedScanIsPublishedByTheNextRun) {
    const std::string path = Lame("cbr.mp3", "-b 128 -m j");
    const size_t frames = WalkFrames(ReadBytes(path)).size();
    ASSERT_GT(frames, 20u);
    ASSERT_LT(frames, 220u);
    CSongInfo* made = CreateSongForPath(0, Utf16(path), false, false, false);
    auto* song = dynamic_cast<CMp3Info*>(made);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    CSongFrameIndex* index = song->GetFrameIndex();
    // Without a reader a step counts 20 frames.
    song->Run();
    EXPECT_EQ(song->mFramesCounted, CMp3Info::kIdleScanStepFrames);
    EXPECT_GT(song->mScanProgress, 0.0f);
    EXPECT_LT(song->mScanProgress, 1.0f);
    EXPECT_FALSE(index->IsBuilt());
    EXPECT_EQ(song->mOpenFileCount.load(), 1) << "the scan file stays open between steps";
    // With one, up to 200: the rest of this file; the scan ends, the file is closed and the index
    // is complete, but the song is published by the next run.
    song->mBeingRead = true;
    song->Run();
    song->mBeingRead = false;
    EXPECT_EQ(size_t(song->mFramesCounted), frames);
    EXPECT_TRUE(index->IsBuilt());
    EXPECT_EQ(index->GetCount(), frames);
    EXPECT_EQ(song->mOpenFileCount.load(), 0);
    EXPECT_FALSE(song->mStreamReady);
    EXPECT_TRUE(song->mWriteAfterScan);
    song->Run();
    EXPECT_TRUE(song->mStreamReady);
    EXPECT_FLOAT_EQ(song->mScanProgress, 1.0f);
    EXPECT_FALSE(song->mWriteAfterScan);
    EXPECT_EQ(size_t(song->mFramesCounted), frames);

    // A restart forgets the index and scans again from the start.
    song->RestartScan();
    EXPECT_TRUE(song->mRescanRequested);
    EXPECT_FALSE(song->mStreamReady);
    EXPECT_FALSE(index->IsBuilt());
    for (int step = 0; step < 100 && !song->mStreamReady; ++step) song->Run();
    EXPECT_TRUE(song->mStreamReady);
    EXPECT_FALSE(song->mRescanRequested);
    EXPECT_EQ(index->GetCount(), frames);
    index->Release();
    song->Release();
    DiscardPostedMessages();
}

// A song made for the library has no frame index until it is first scanned; the index its scan
// builds then stays with the song between steps and after them, with nobody else holding it.
TEST(Mp3Scan, TheFrameIndexIsMadeByTheFirstScanAndKeptByTheSong) {
    const std::string path = Lame("cbr.mp3", "-b 128 -m j");
    const size_t frames = WalkFrames(ReadBytes(path)).size();
    ASSERT_GT(frames, 20u);
    CSongInfo* made = CreateSongForPath(0, Utf16(path), false, false, false);
    auto* song = dynamic_cast<CMp3Info*>(made);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    EXPECT_EQ(song->HoldFrameIndex(), nullptr);
    for (int step = 0; step < 100 && !song->mStreamReady; ++step) song->Run();
    EXPECT_TRUE(song->mStreamReady);
    CSongFrameIndex* index = song->HoldFrameIndex();
    ASSERT_NE(index, nullptr);
    EXPECT_TRUE(index->IsBuilt());
    EXPECT_EQ(index->GetCount(), frames);
    index->Release();
    song->Release();
    DiscardPostedMessages();
}

TEST(Mp3Scan, BytesWithoutAFrameEndTheScanInStepsOfBoundedLength) {
    const size_t size = 3 * CMp3Info::kScanStepBytes + 1000;
    std::string text;
    while (text.size() < size) text += "No frame header in here. ";
    const Bytes files[] = {Bytes(size, 0), Bytes(text.begin(), text.begin() + std::ptrdiff_t(size))};
    for (const Bytes& bytes : files) {
        CSongInfo* made = CreateSongForPath(0, Utf16(WriteFile("noframes.mp3", bytes)), false, false, false);
        auto* song = dynamic_cast<CMp3Info*>(made);
        ASSERT_NE(song, nullptr);
        song->AddRef();
        // Each step passes over one step's worth of bytes and gives way; the fourth reaches the end.
        song->mBeingRead = true;
        for (int step = 1; step <= 3; ++step) {
            song->Run();
            EXPECT_NEAR(song->mScanProgress, double(step * CMp3Info::kScanStepBytes) / double(size), 1e-6);
            EXPECT_FALSE(song->IsCorrupt());
        }
        song->Run();
        ASSERT_TRUE(song->GetCorruptReason());
        EXPECT_EQ(std::u16string(song->GetCorruptReason()), CMp3Info::kNoValidFramesText);
        EXPECT_FALSE(song->mWriteAfterScan) << "no index of no frame is stored in the file";
        song->Run();
        EXPECT_TRUE(song->mStreamReady);
        EXPECT_EQ(song->mLengthFrames, 0.0);
        EXPECT_EQ(song->mSampleRate, 0.0) << "a stream without a frame has no rate";
        EXPECT_EQ(song->mOpenFileCount.load(), 0);
        song->Release();
        DiscardPostedMessages();
    }
}

TEST(Mp3Decode, BlocksMatchTheReferenceDecoder) {
    for (const Fixture& fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        const std::string path = Lame(fixture.name, fixture.options);
        ASSERT_FALSE(path.empty());
        DeckLoad load(path);
        ASSERT_TRUE(load.song->mStreamReady);
        Pcm ours = load.DecodeBlocks();
        const Pcm reference = ReferenceDecode(path);
        ASSERT_EQ(ours.channels, reference.channels);
        // Our stream keeps lame's information frame as one frame of silence; the reference skips it.
        const size_t info = size_t(load.song->GetSamplesPerFrame()) * size_t(ours.channels);
        ASSERT_GE(ours.samples.size(), info);
        EXPECT_TRUE(std::all_of(ours.samples.begin(), ours.samples.begin() + long(info), [](float v) { return v == 0.0f; }));
        ours.samples.erase(ours.samples.begin(), ours.samples.begin() + long(info));
        ASSERT_EQ(ours.samples.size(), reference.samples.size());
        const DecodedDifference d = CompareDecoded(ours.samples, reference.samples);
        EXPECT_LT(d.rms, kRmsLimit);
        EXPECT_LT(d.peak, kPeakLimit);
        EXPECT_GT(d.snrDb, kSnrFloorDb);
        EXPECT_EQ(load.Corrupt(), u"");
    }
}

// Where a position of our stream lies in the song as it went into the encoder (libmpg123's gapless
// output): behind the information frame's one frame of silence, the encoder's delay that its LAME tag
// names and the decoder's delay of 529 samples. Cue points and beat grids are positions in our stream,
// so this offset is what lies between them and a gapless player's positions.
TEST(Mp3Decode, TheGaplessSongStartsBehindTheInformationFrameAndTheTwoDelays) {
    constexpr size_t kDecoderDelay = 529;
    ASSERT_FALSE(Signal().empty());
    for (const Fixture& fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        const std::string path = Lame(fixture.name, fixture.options);
        ASSERT_FALSE(path.empty());
        const Bytes bytes = ReadBytes(path);
        const std::vector<Frame> frames = WalkFrames(bytes);
        ASSERT_FALSE(frames.empty());
        // The LAME tag in the information frame: 12 bits of delay and 12 of padding, 21 bytes after
        // its "LAME" mark.
        const auto first = bytes.begin() + frames[0].offset;
        const auto mark = std::search(first, first + frames[0].size, std::begin("LAME"), std::end("LAME") - 1);
        ASSERT_NE(mark, first + frames[0].size);
        const size_t at = size_t(mark - bytes.begin()) + 21;
        const size_t delay = size_t(bytes[at]) << 4 | bytes[at + 1] >> 4;
        const size_t padding = size_t(bytes[at + 1] & 0x0F) << 8 | bytes[at + 2];

        DeckLoad load(path);
        ASSERT_TRUE(load.song->mStreamReady);
        const Pcm ours = load.DecodeBlocks();
        const Pcm gapless = ReferenceDecode(path, true);
        ASSERT_EQ(ours.channels, gapless.channels);
        const size_t channels = size_t(ours.channels);
        const size_t perFrame = size_t(load.song->GetSamplesPerFrame());
        const double rate = fixture.mpeg1 ? 44100.0 : 22050.0;
        EXPECT_EQ(gapless.samples.size() / channels, size_t(3.0 * rate)) << "the gapless song is the encoded one";
        const size_t lead = perFrame + delay + kDecoderDelay;
        EXPECT_EQ(ours.samples.size() / channels, lead + gapless.samples.size() / channels + padding - kDecoderDelay);
        ASSERT_GE(ours.samples.size(), lead * channels + gapless.samples.size());
        const std::vector<float> aligned(ours.samples.begin() + long(lead * channels),
                                         ours.samples.begin() + long(lead * channels + gapless.samples.size()));
        const DecodedDifference d = CompareDecoded(aligned, gapless.samples);
        EXPECT_LT(d.peak, kPeakLimit);
        EXPECT_GT(d.snrDb, kSnrFloorDb);
        // Off by one frame the sweep no longer matches.
        const std::vector<float> shifted(ours.samples.begin() + long((lead + 1) * channels),
                                         ours.samples.begin() + long((lead + 1) * channels + gapless.samples.size()));
        EXPECT_GT(CompareDecoded(shifted, gapless.samples).peak, kPeakLimit);
    }
}

// The analysers read without a deck: InitScratchBuffer, SetBlockFrames, ReadBlock. The MP3 reader
// must open its decoder on that path too, or every block is silence counted as delivered.
TEST(Mp3Decode, ReaderDrivenAsAnAnalyserDoesGivesTheDecodedAudio) {
    const std::string path = Lame("cbr.mp3", "-b 128 -m j");
    DeckLoad load(path);
    ASSERT_TRUE(load.song->mStreamReady);
    load.reader->InitScratchBuffer();
    load.reader->SetBlockFrames(kBlockFrames);
    ASSERT_EQ(load.reader->GetChannelCount(), 2);
    BufferBlock block(BufferBlock::kEmpty, kBlockFrames, 16);
    const int32_t index = 3;
    ASSERT_TRUE(load.reader->ReadBlock(&block, index));
    EXPECT_EQ(block.validFrames, kBlockFrames);
    // Song frame f is the reference's frame f - 1152 (our stream keeps the information frame).
    const Pcm reference = ReferenceDecode(path);
    std::vector<float> ours;
    for (int32_t f = 0; f < kBlockFrames; ++f) {
        ours.push_back(block.left[size_t(f)]);
        ours.push_back(block.right[size_t(f)]);
    }
    const size_t from = (size_t(index) * kBlockFrames - 1152) * 2;
    const std::vector<float> expected(reference.samples.begin() + long(from),
                                      reference.samples.begin() + long(from + ours.size()));
    const DecodedDifference d = CompareDecoded(ours, expected);
    EXPECT_LT(d.peak, kPeakLimit);
    EXPECT_GT(d.snrDb, kSnrFloorDb);
}

TEST(Mp3Seek, RequestsThatFollowNeedNoSeekAndOthersLandOnTheirFrame) {
    const std::string path = Lame("cbr.mp3", "-b 128 -m j");
    DeckLoad load(path);
    ASSERT_TRUE(load.Prepare());
    const Pcm whole = [&] {
        DeckLoad other(path);
        return other.DecodeBlocks();
    }();
    // Reads `count` samples from `first`; the samples from `from` on must be those of the whole
    // song read in order, within the decoder's accuracy (the synthesis filter restarts from rest at
    // a seek, so its rounding differs from the run that went on).
    auto read = [&](int32_t first, int32_t count, int32_t from) {
        std::vector<float> left(size_t(count), 9.0f), right(size_t(count), 9.0f);
        EXPECT_EQ(load.reader->ReadFrames(left.data(), right.data(), first, count), count);
        int mismatches = 0;
        for (int32_t i = std::max(0, from - first); i < count; ++i) {
            if (std::fabs(left[size_t(i)] - whole.samples[size_t(2 * (first + i))]) >= kPeakLimit) ++mismatches;
            if (std::fabs(right[size_t(i)] - whole.samples[size_t(2 * (first + i) + 1)]) >= kPeakLimit) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0) << "request at " << first;
    };
    // The decoder opens at frame 0: requests from there on go on without a seek.
    read(0, 1000, 0);
    read(1000, 1000, 0);
    EXPECT_EQ(load.reader->GetSeekCount(), 0);
    // Sample 20 x 1152 + 1 is frame 20's second sample: one seek, to frame 20, decoded whole, so
    // that the stream stands at frame 21's header. A seek starts without the bit reservoir and the
    // filter history (the base class pre-rolls before a jump): from four frames on, the samples are
    // those of the song read in order.
    const std::vector<uint32_t> offsets = load.IndexOffsets();
    read(20 * 1152 + 1, 1000, INT32_MAX);
    EXPECT_EQ(load.reader->GetSeekCount(), 1);
    EXPECT_EQ(load.reader->GetDecoder().GetHeaderPosition(), offsets[21]);
    read(20 * 1152 + 1001, 8000, 24 * 1152);
    EXPECT_EQ(load.reader->GetSeekCount(), 1);
    // Back to an earlier place: a seek.
    read(5 * 1152 + 7, 6 * 1152, 9 * 1152);
    EXPECT_EQ(load.reader->GetSeekCount(), 2);
    EXPECT_EQ(load.Corrupt(), u"");
}

TEST(Mp3Seek, PastTheEndOfTheIndexGoesToTheLastIndexedFrame) {
    DeckLoad load(Lame("cbr.mp3", "-b 128 -m j"));
    ASSERT_TRUE(load.Prepare());
    const std::vector<uint32_t> offsets = load.IndexOffsets();
    ASSERT_FALSE(offsets.empty());
    const int32_t end = int32_t(load.song->mLengthFrames);
    std::vector<float> left(4096, 9.0f), right(4096, 9.0f);
    EXPECT_EQ(load.reader->ReadFrames(left.data(), right.data(), end + 5000, 4096), 4096);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](float v) { return v == 0.0f; }));
    // The stream stands at the last frame (its next header not found), not back at the start.
    EXPECT_EQ(load.reader->GetDecoder().GetHeaderPosition(), offsets.back());
    EXPECT_TRUE(load.reader->GetDecoder().IsInErrorState());
    EXPECT_EQ(load.Corrupt(), u"");
    // Reading from the start again works.
    EXPECT_EQ(load.reader->ReadFrames(left.data(), right.data(), 10 * 1152, 4096), 4096);
    EXPECT_FALSE(std::all_of(left.begin(), left.end(), [](float v) { return v == 0.0f; }));
}

TEST(Mp3StoredIndex, StoredIndexReplacesTheScanAndDecodesAlike) {
    const std::string plain = Lame("cbr.mp3", "-b 128 -m j");
    const std::vector<Frame> frames = WalkFrames(ReadBytes(plain));
    const std::string stored = WithStoredIndex("stored.mp3", plain);
    const uint32_t tagSize = uint32_t(ReadBytes(stored).size() - ReadBytes(plain).size());

    DeckLoad load(stored);
    ASSERT_TRUE(load.song->mStreamReady);
    EXPECT_FALSE(load.song->mRescanRequested);
    EXPECT_EQ(load.song->mFramesCounted, 0) << "no scan step ran";
    std::vector<uint32_t> expected;
    for (const Frame& f : frames) expected.push_back(f.offset + tagSize);
    EXPECT_EQ(load.IndexOffsets(), expected);
    EXPECT_EQ(load.song->mLayer, 3);
    EXPECT_TRUE(load.song->mMpeg1);
    EXPECT_EQ(load.song->mChannelMode, 1);
    EXPECT_TRUE(load.song->mStereo);
    EXPECT_EQ(load.song->mLengthFrames, double(frames.size() * 1152));
    EXPECT_EQ(load.Field(kFieldBitrate), u"128.0kbps");
    EXPECT_EQ(load.Field(kFieldSampleRate), u"44.1k");
    EXPECT_EQ(load.Field(kFieldLength), LengthText(double(frames.size() * 1152) / 44100.0));
    EXPECT_EQ(load.Field(kFieldSize), u"") << "the size texts are not set on this road";

    DeckLoad scanned(plain);
    const Pcm a = load.DecodeBlocks();
    const Pcm b = scanned.DecodeBlocks();
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(load.Corrupt(), u"");
}

TEST(Mp3StoredIndex, RefusedPayloadsAreRebuiltByAScan) {
    const std::string plain = Lame("cbr.mp3", "-b 128 -m j");
    const std::vector<Frame> frames = WalkFrames(ReadBytes(plain));
    struct Case {
        const char* name;
        uint32_t count;
        int sampleRateByte;
        double sampleRate = 44100.0;
    };
    const Case cases[] = {
        {"frame count beyond the payload", uint32_t(frames.size() + 1000), -1},
        {"sampling-frequency index 3", 0, 3},
        {"sampling-frequency index 4", 0, 4},
        // Rate texts no reader takes: the length text would divide by them.
        {"rate text 0", 0, -1, 0.0},
        {"rate text 1", 0, -1, 1.0},
        {"rate text 10^9", 0, -1, 1e9},
        {"rate text not a number", 0, -1, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            WithStoredIndex("refused.mp3", plain, nullptr, c.count, c.sampleRateByte, c.sampleRate);
        const uint32_t tagSize = uint32_t(ReadBytes(path).size() - ReadBytes(plain).size());
        DeckLoad load(path);
        ASSERT_TRUE(load.song->mStreamReady);
        EXPECT_EQ(size_t(load.song->mFramesCounted), frames.size()) << "the stream was scanned";
        std::vector<uint32_t> expected;
        for (const Frame& f : frames) expected.push_back(f.offset + tagSize);
        EXPECT_EQ(load.IndexOffsets(), expected);
        EXPECT_EQ(load.song->mSampleRateIndex, 0);
        EXPECT_EQ(load.Corrupt(), u"");
    }
}

TEST(Mp3StoredIndex, IndexThatNoLongerMatchesLosesSynchronisationAndIsRebuilt) {
    const std::string plain = Lame("cbr.mp3", "-b 128 -m j");
    const std::vector<Frame> frames = WalkFrames(ReadBytes(plain));
    // From frame 50 on the stored offsets are 7 bytes off.
    const std::string path = WithStoredIndex("mismatch.mp3", plain, [](std::vector<Frame>& f) {
        for (size_t i = 50; i < f.size(); ++i) f[i].offset += 7;
    });
    DeckLoad load(path);
    ASSERT_TRUE(load.song->mStreamReady);
    ASSERT_TRUE(load.Prepare());

    // Reading in order plays until the request that would go past frame 49.
    std::vector<float> left(1152), right(1152);
    int32_t first = 0;
    int32_t lostAt = -1;
    for (; first < 60 * 1152; first += 1152) {
        if (load.reader->ReadFrames(left.data(), right.data(), first, 1152) == 0) {
            lostAt = first / 1152;
            break;
        }
    }
    EXPECT_EQ(lostAt, 50) << "the request that would decode frame 50 finds the stream elsewhere";
    EXPECT_EQ(load.Corrupt(), CMp3BufferReader::kLostSyncText);
    EXPECT_FALSE(load.song->mStreamReady);
    EXPECT_TRUE(load.song->mRescanRequested);
    EXPECT_FALSE(load.reader->IsStreamValid());
    EXPECT_EQ(load.song->mOpenFileCount.load(), 0);

    // The new scan rebuilds the index; the stream reopens and plays.
    ASSERT_TRUE(load.Scan());
    const uint32_t tagSize = uint32_t(ReadBytes(path).size() - ReadBytes(plain).size());
    std::vector<uint32_t> expected;
    for (const Frame& f : frames) expected.push_back(f.offset + tagSize);
    EXPECT_EQ(load.IndexOffsets(), expected);
    ASSERT_TRUE(load.Prepare());
    EXPECT_EQ(load.reader->ReadFrames(left.data(), right.data(), 60 * 1152, 1152), 1152);
    EXPECT_EQ(load.reader->ReadFrames(left.data(), right.data(), 61 * 1152, 1152), 1152);
    EXPECT_TRUE(load.reader->IsStreamValid());
}

TEST(Mp3Robustness, RandomBytesAndCutFilesNeverCrash) {
    const Bytes cbr = ReadBytes(Lame("cbr.mp3", "-b 128 -m j"));
    std::mt19937 random(11);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        Bytes bytes;
        if (round % 3 == 0) {
            bytes.resize(4000 + random() % 20000);
            for (auto& b : bytes) b = uint8_t(random());
        } else {
            // A cut of the real file with bytes overwritten here and there.
            bytes.assign(cbr.begin(), cbr.begin() + long(random() % cbr.size()));
            for (int k = 0; k < 40 && !bytes.empty(); ++k) bytes[random() % bytes.size()] = uint8_t(random());
        }
        DeckLoad load(WriteFile("random.mp3", bytes));
        ASSERT_TRUE(load.song->mStreamReady);
        const Pcm pcm = load.DecodeBlocks();
        EXPECT_EQ(pcm.samples.size(), size_t(load.song->mLengthFrames) * size_t(pcm.channels));
    }
}

TEST(Mp3Robustness, FuzzRegressionFilesReplay) {
    for (const auto& [name, bytes] : testfiles::FuzzRegressionInputs("Mp3ScanDecode")) {
        SCOPED_TRACE(name);
        DeckLoad load(WriteFile("replay.mp3", bytes));
        ASSERT_TRUE(load.song->mStreamReady);
        load.DecodeBlocks();
    }
}

// A tag cut short or filled with random bytes in front of the audio: the tags read what they can and
// the audio is still found and decoded whole.
TEST(Mp3Robustness, DamagedTagsLeaveTheAudioPlayable) {
    const Bytes audio = ReadBytes(Lame("tagged-source.mp3", "-b 128"));
    const std::vector<Frame> frames = WalkFrames(audio);
    std::mt19937 random(11);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // A 2.3 header whose size covers the damaged frames that follow it.
        Bytes tag = {'I', 'D', '3', 3, 0, uint8_t(round % 2 ? 0x80 : 0), 0, 0, 2, 0};
        for (int i = 0; i < 256; ++i) tag.push_back(uint8_t(round < 3 ? "TIT2\0\0\xFF\xFF\0\0"[i % 10] : random()));
        Bytes file = tag;
        file.insert(file.end(), audio.begin(), audio.end());
        DeckLoad load(WriteFile("damaged-tag.mp3", file));
        ASSERT_TRUE(load.song->mStreamReady);
        EXPECT_EQ(load.IndexOffsets().size(), frames.size());
        const Pcm pcm = load.DecodeBlocks();
        EXPECT_EQ(pcm.samples.size(), size_t(load.song->mLengthFrames) * size_t(pcm.channels));
    }
}

TEST(Mp3Reader, SongOnADeckBufferIsScannedOnTheReadersThreadAndFillsBlocks) {
    const std::string path = Lame("mono.mp3", "-m m -b 96");
    CSongInfo* song = CreateSongForPath(0, Utf16(path), false, false, false);
    song->AddRef();
    song->ReadInfo();
    {
        BlockGeometry geometry;
        geometry.blockCount = 64;
        geometry.framesPerBlock = kBlockFrames;
        geometry.recordsPerBlock = 16;
        geometry.timeWindowMs = 64 * 93;
        geometry.blockDuration = 0.093f;
        CScratchDynBuffer buffer(geometry);
        buffer.SetSong(song);
        buffer.SetReader(song->CreateBufferReader(&buffer, false));
        testfiles::WaitUntil(
            [&] {
                buffer.GetReader()->Wake();
                return buffer.FindBlock(3) != nullptr;
            },
            std::chrono::seconds(5), std::chrono::milliseconds(10));
        EXPECT_TRUE(song->mStreamReady);
        const BufferBlock* block = buffer.FindBlock(3);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->validFrames, kBlockFrames);
        EXPECT_EQ(block->left, block->right);
        EXPECT_FALSE(std::all_of(block->left.begin(), block->left.end(), [](float v) { return v == 0.0f; }));
        buffer.SetReader(nullptr);
    }
    EXPECT_EQ(song->mOpenFileCount.load(), 0);
    song->Release();
    DiscardPostedMessages();
}

// velmar-inspect on MP3 files, the reader path a deck uses: `decode` gives the reference decoder's
// samples once aligned (the stream keeps lame's information frame as a frame of silence; lame's
// encoder delay and padding are in both), a mono file on both channels, and `tags` gives the
// stream's length, bit rate and sample rate.
TEST(Mp3InspectTool, DecodeMatchesTheReferenceAndTagsGiveTheStreamProperties) {
    const std::string tool = Quote(VELMAR_INSPECT_PATH);
    for (const Fixture& fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        const std::string path = Lame(fixture.name, fixture.options);
        ASSERT_FALSE(path.empty());
        const std::vector<Frame> frames = WalkFrames(ReadBytes(path));
        ASSERT_GT(frames.size(), 20u);
        const size_t frameSamples = size_t(SamplesPerFrame(frames.front()));
        const int rate = SampleRate(fixture.mpeg1, fixture.sampleRateIndex);

        const std::string output = ScratchPath("inspect-decode.wav");
        std::filesystem::remove(output);
        ASSERT_EQ(RunStatus(tool + " decode " + Quote(path) + " " + Quote(output)), 0);
        uint32_t wavRate = 0;
        Decoded decoded;
        ASSERT_TRUE(ReadFloatWave(output, wavRate, decoded));
        EXPECT_EQ(wavRate, uint32_t(rate));
        ASSERT_EQ(decoded.left.size(), frames.size() * frameSamples);
        EXPECT_TRUE(std::all_of(decoded.left.begin(), decoded.left.begin() + long(frameSamples),
                                [](float v) { return v == 0.0f; }));
        const Pcm reference = ReferenceDecode(path);
        ASSERT_EQ(reference.channels, fixture.channelMode == 3 ? 1 : 2);
        std::vector<float> ours;
        for (size_t i = frameSamples; i < decoded.left.size(); ++i) {
            ours.push_back(decoded.left[i]);
            if (reference.channels == 2) ours.push_back(decoded.right[i]);
        }
        if (reference.channels == 1) {
            EXPECT_EQ(decoded.left, decoded.right);
        }
        ASSERT_EQ(ours.size(), reference.samples.size());
        const DecodedDifference d = CompareDecoded(ours, reference.samples);
        std::printf("[ figures  ] inspect decode %-12s difference rms %.2g peak %.2g  SNR %.1f dB\n", fixture.name,
                    d.rms, d.peak, d.snrDb);
        EXPECT_LT(d.rms, kRmsLimit);
        EXPECT_LT(d.peak, kPeakLimit);
        EXPECT_GT(d.snrDb, kSnrFloorDb);

        std::map<std::string, std::string> tags;
        if (std::FILE* pipe = ::popen((tool + " tags " + Quote(path) + " 2>/dev/null").c_str(), "r")) {
            char line[4096];
            while (std::fgets(line, sizeof line, pipe)) {
                std::string text(line);
                if (!text.empty() && text.back() == '\n') text.pop_back();
                if (const size_t colon = text.find(": "); colon != std::string::npos)
                    tags[text.substr(0, colon)] = text.substr(colon + 2);
            }
            ::pclose(pipe);
        }
        double bitRateSum = 0.0;
        for (const Frame& f : frames) bitRateSum += f.bitRate;
        EXPECT_EQ(Utf16(tags["length"]), LengthText(double(frames.size() * frameSamples) / rate));
        EXPECT_EQ(Utf16(tags["bitrate"]), Wide("%.1fkbps", bitRateSum / double(frames.size()) / 1000.0));
        EXPECT_EQ(Utf16(tags["sample rate"]), Wide("%.1fk", rate / 1000.0));
        EXPECT_EQ(tags["corrupt"], "no");
    }
}
