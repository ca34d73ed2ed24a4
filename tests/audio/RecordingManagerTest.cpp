// The recorder on real files: the audio thread's producer fills the ring under the real-time guard,
// the writer thread writes the files, and sox (the reference) reads them back.
#include "../support/BusSpy.h"
#include "../support/ChildProcess.h"
#include "../support/StatusBarRig.h"
#include "../support/TestFiles.h"
#include "AudioTestSupport.h"
#include "MessageIds.h"
#include "audio/RecordingManager.h"
#include "controllers/HardwareIO.h"
#include "core/TextUtils.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "media/AiffInfo.h"
#include "media/SongInfo.h"
#include "metadata/SongWriterManager.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace audiotest;
namespace fs = std::filesystem;

namespace {

// Records the HID commands it is asked to send.
class CommandLog : public CHardwareIO {
public:
    int32_t DoHIDCommand(uint8_t command, const uint8_t* data, int32_t length, bool wait) override {
        commands.push_back({command, std::vector<uint8_t>(data, data + length), wait});
        return 0;
    }
    struct Command {
        uint8_t id;
        std::vector<uint8_t> data;
        bool wait;
    };
    std::vector<Command> commands;
};

uint32_t Le(const testfiles::Bytes& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
}

uint32_t Be(const testfiles::Bytes& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
}

// Exact samples: whole steps of the depth, so that the file must hold exactly these numbers.
std::vector<int32_t> TestSamples(int32_t frames, int32_t depth) {
    std::vector<int32_t> samples(2 * static_cast<size_t>(frames));
    const uint32_t range = depth == 24 ? 1u << 24 : 1u << 16;
    uint32_t x = 7;
    for (int32_t& s : samples) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<int32_t>((x >> 4) % range) - static_cast<int32_t>(range / 2);
    }
    return samples;
}

std::vector<float> AsFloats(const std::vector<int32_t>& samples, int32_t depth) {
    const double scale = depth == 24 ? 8388608.0 : 32768.0;
    std::vector<float> floats;
    for (int32_t s : samples) floats.push_back(static_cast<float>(s / scale));
    return floats;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The recorder with a hardware object, in a data folder of its own.
class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        mData = mFolder.Data();
        ASSERT_FALSE(mData.empty());
        mRecorder = std::make_unique<CRecordingManager>(&mHardware);
    }
    void TearDown() override {
        mRecorder.reset();
        DiscardPostedMessages();
    }

    fs::path Temp(const std::string& name) const { return mData / "Recording temp" / name; }
    fs::path Saved(const std::string& name) const { return mData / "Recording" / name; }
    std::string Log() const { return ReadText((mData / "MicManager.log").string()); }

    void MakeSaved(const std::string& name) {
        fs::create_directories(mData / "Recording");
        std::ofstream(Saved(name)) << "taken";
    }

    // What the mixer's tap does on the audio thread, in device blocks.
    void Produce(const std::vector<float>& interleaved, int32_t blockFrames = 512) {
        const int32_t frames = static_cast<int32_t>(interleaved.size() / 2);
        for (int32_t done = 0; done < frames; done += blockFrames) {
            const int32_t n = std::min(blockFrames, frames - done);
            EXPECT_TRUE(Realtime([&] { return mRecorder->ProduceFrames(interleaved.data() + 2 * done, n, 1.0f); }));
        }
    }

    // Wakes the writer as the mixer callback does and waits until the file holds `bytes`.
    bool WriterReaches(uint32_t bytes) {
        mRecorder->WakeThread();
        const auto end = std::chrono::steady_clock::now() + testfiles::TimeBound(std::chrono::milliseconds(5000));
        while (mRecorder->GetDataBytes() != bytes) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    ScopedDataFolder mFolder;
    fs::path mData;
    CommandLog mHardware;
    std::unique_ptr<CRecordingManager> mRecorder;
};

}  // namespace

TEST_F(RecorderTest, OneSecondInEachFormatHasItsHeaderAndSamplesAsSoxReadsThem) {
    struct Case {
        int32_t format, bitDepthChoice, depth;
        const char* name;
    };
    const Case cases[] = {
        {CRecordingManager::kFormatWave, 1, 16, "Velmar Recording 1.wav"},
        {CRecordingManager::kFormatAiff, 1, 16, "Velmar Recording 1.aif"},
        {CRecordingManager::kFormatAiff, 2, 24, "Velmar Recording 1.aif"},
        {CRecordingManager::kFormatWave, 2, 24, "Velmar Recording 1.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.depth));
        fs::remove_all(mData / "Recording temp");
        mRecorder->mFormat.store(c.format);
        mRecorder->SetRecordSource(c.bitDepthChoice, 0);
        BusSpy spy({kStartedRecording, kStoppedRecording});
        mRecorder->StartRecording();
        ASSERT_TRUE(mRecorder->IsRecording());
        const fs::path file = Temp(c.name);
        ASSERT_TRUE(fs::exists(file));
        // Created with its sizes 0.
        const testfiles::Bytes created = testfiles::ReadBytes(file.string());
        ASSERT_EQ(created.size(), c.format == CRecordingManager::kFormatWave ? 44u : 54u);
        for (size_t at : c.format == CRecordingManager::kFormatWave ? std::vector<size_t>{4, 40} : std::vector<size_t>{4, 22, 42})
            EXPECT_EQ(Le(created, at, 4), 0u) << at;

        const std::vector<int32_t> samples = TestSamples(44100, c.depth);
        Produce(AsFloats(samples, c.depth));
        mRecorder->StopRecording();
        EXPECT_FALSE(mRecorder->IsRecording());
        EXPECT_EQ(spy.Ids(), (std::vector<int32_t>{kStartedRecording, kStoppedRecording}));
        const uint32_t data = 44100u * 2 * static_cast<uint32_t>(c.depth / 8);
        EXPECT_EQ(mRecorder->GetDataBytes(), data);

        const testfiles::Bytes bytes = testfiles::ReadBytes(file.string());
        if (c.format == CRecordingManager::kFormatWave) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
            EXPECT_EQ(Le(bytes, 4, 4), data + 36);
            EXPECT_EQ(Le(bytes, 24, 4), 44100u);
            EXPECT_EQ(Le(bytes, 34, 2), static_cast<uint32_t>(c.depth));
            EXPECT_EQ(Le(bytes, 40, 4), data);
            EXPECT_EQ(bytes.size(), 44u + data);
        } else {
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "FORM");
            EXPECT_EQ(Be(bytes, 22, 4), 44100u);
            EXPECT_EQ(Be(bytes, 26, 2), static_cast<uint32_t>(c.depth));
            EXPECT_EQ(Be(bytes, 42, 4), data + 8);
            const testfiles::Bytes rate(bytes.begin() + 28, bytes.begin() + 38);
            EXPECT_EQ(rate, (testfiles::Bytes{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
            // The "ID3 " chunk follows the data; the FORM counts it, and its pad byte when the tag
            // is odd, as every other chunk.
            const size_t id3 = 54 + data;
            ASSERT_GT(bytes.size(), id3 + 8);
            EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(id3), bytes.begin() + static_cast<long>(id3) + 4), "ID3 ");
            const uint32_t tag = Be(bytes, id3 + 4, 4);
            EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(id3) + 8, bytes.begin() + static_cast<long>(id3) + 11), "ID3");
            EXPECT_EQ(bytes.size(), id3 + 8 + tag + tag % 2);
            EXPECT_EQ(Be(bytes, 4, 4), bytes.size() - 8);
            if (c.depth == 16) {
                EXPECT_EQ(Be(bytes, 4, 4), 176446u + 8 + tag + tag % 2);
            }
        }
        if (c.depth == 16) {
            EXPECT_EQ(data, 176400u);
        }
        // The reference reads the recorded numbers back, in the file's own byte order.
        EXPECT_EQ(SoxSamples(file.string(), c.depth), samples);
    }
}

TEST_F(RecorderTest, AFinishedAiffRecordingIsTitledAfterItsFileAndCommented) {
    for (int n = 1; n <= 11; ++n) MakeSaved("Velmar Recording " + std::to_string(n) + ".aif");
    mRecorder->mFormat.store(CRecordingManager::kFormatAiff);
    mRecorder->StartRecording();
    Produce(Sine(4410, 440.0, 0.5));
    mRecorder->StopRecording();
    ASSERT_NE(mRecorder->GetLastRecording(), nullptr);
    EXPECT_EQ(mRecorder->GetLastRecording()->GetPath(),
              platform::FileNameFromUtf8(Temp("Velmar Recording 12.aif").string()));

    // Read back from the file's own tag.
    CAiffInfo* song = new CAiffInfo(0, platform::FileNameFromUtf8(Temp("Velmar Recording 12.aif").string()), false);
    song->AddRef();
    song->ReadInfo();
    EXPECT_EQ(std::u16string(song->GetFieldText(kFieldTitle)), u"Velmar Recording 12");
    const char16_t* comment = song->GetFieldText(kFieldComment);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(std::u16string(comment).rfind(u"Recorded ", 0), 0u);
    song->Release();
}

TEST_F(RecorderTest, NumbersAreTheFirstFreeAndAnUnsavedFileIsNeverOverwritten) {
    // Nothing saved: number 1.
    EXPECT_EQ(mRecorder->MakeRecordingName(), u"Velmar Recording 1");
    MakeSaved("Velmar Recording 1.wav");
    MakeSaved("Velmar Recording 2.wav");
    MakeSaved("Velmar Recording 4.wav");
    EXPECT_EQ(mRecorder->MakeRecordingName(), u"Velmar Recording 3");
    // The AIFF names are counted apart.
    mRecorder->mFormat.store(CRecordingManager::kFormatAiff);
    EXPECT_EQ(mRecorder->MakeRecordingName(), u"Velmar Recording 1");
    mRecorder->mFormat.store(CRecordingManager::kFormatWave);

    // A finished recording 3 that was never saved stays as it is: the next start takes 5.
    fs::create_directories(mData / "Recording temp");
    std::ofstream(Temp("Velmar Recording 3.wav")) << "unsaved take";
    mRecorder->StartRecording();
    EXPECT_EQ(mRecorder->GetFileName(), platform::FileNameFromUtf8(Temp("Velmar Recording 5.wav").string()));
    mRecorder->StopRecording();
    EXPECT_EQ(ReadText(Temp("Velmar Recording 3.wav").string()), "unsaved take");
}

TEST_F(RecorderTest, WithAll499NamesTakenNothingStarts) {
    for (int n = 1; n <= 499; ++n) MakeSaved("Velmar Recording " + std::to_string(n) + ".wav");
    EXPECT_EQ(mRecorder->MakeRecordingName(), u"");
    BusSpy spy({kStartedRecording});
    mRecorder->StartRecording();
    EXPECT_FALSE(mRecorder->IsRecording());
    EXPECT_FALSE(mRecorder->HasThread());
    EXPECT_EQ(spy.Count(kStartedRecording), 0);
    EXPECT_FALSE(fs::exists(Temp("Velmar Recording 500.wav")));
}

TEST_F(RecorderTest, SavingMovesTheFileIntoTheLibraryUnderItsNameAndNeverReplacesOne) {
    gCrateManager = new CCrateManager();
    gDatabaseManager = new CDatabaseManager();
    gSongWriterManager = new CSongWriterManager();
    struct Case {
        const char* given;
        const char* file;
    };
    const Case cases[] = {{"Mix", "Mix.wav"}, {"Loud.WAV", "Loud.WAV"}, {"Other.aif", "Other.aif"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        mRecorder->StartRecording();
        const std::u16string temp = mRecorder->GetFileName();
        Produce(Sine(4410, 440.0, 0.5));
        // Not while it records.
        EXPECT_EQ(mRecorder->SaveRecordingFile(platform::FileNameFromUtf8(c.given).c_str()), nullptr);
        mRecorder->StopRecording();
        EXPECT_EQ(mRecorder->SaveRecordingFile(u""), nullptr);
        EXPECT_EQ(mRecorder->SaveRecordingFile(nullptr), nullptr);

        CSongInfo* song = mRecorder->SaveRecordingFile(platform::FileNameFromUtf8(c.given).c_str());
        ASSERT_NE(song, nullptr);
        EXPECT_TRUE(fs::exists(Saved(c.file)));
        EXPECT_FALSE(platform::PathOrPatternExists(temp));
        EXPECT_EQ(song->GetPath(), platform::FileNameFromUtf8(Saved(c.file).string()));
        EXPECT_EQ(gDatabaseManager->FindSong(song->GetPath().c_str()), song);
        EXPECT_TRUE(gDatabaseManager->IsInRecordedCrate(song));
        EXPECT_EQ(std::u16string(song->GetFieldText(kFieldTitle)), platform::FileNameFromUtf8(c.given));
        EXPECT_TRUE(IsSongQueuedForWriting(song));
        EXPECT_EQ(mRecorder->GetLastRecording(), song);
        EXPECT_EQ(mRecorder->GetFileName(), song->GetPath());
        // Saved once: no data waits any more.
        EXPECT_EQ(mRecorder->GetDataBytes(), 0u);
        EXPECT_EQ(mRecorder->SaveRecordingFile(u"Again"), nullptr);
    }

    // A name that is taken refuses the save: both files stay as they were.
    mRecorder->StartRecording();
    const std::u16string temp = mRecorder->GetFileName();
    Produce(Sine(4410, 440.0, 0.5));
    mRecorder->StopRecording();
    const testfiles::Bytes kept = testfiles::ReadBytes(Saved("Mix.wav").string());
    EXPECT_EQ(mRecorder->SaveRecordingFile(u"Mix"), nullptr);
    EXPECT_EQ(testfiles::ReadBytes(Saved("Mix.wav").string()), kept);
    EXPECT_TRUE(platform::PathOrPatternExists(temp));
    EXPECT_NE(mRecorder->SaveRecordingFile(u"Mix 2"), nullptr);

    mRecorder.reset();
    delete gSongWriterManager;
    gSongWriterManager = nullptr;
    delete gDatabaseManager;
    gDatabaseManager = nullptr;
    delete gCrateManager;
    gCrateManager = nullptr;
}

TEST_F(RecorderTest, AFileBeyondTheSplitSizeIsSavedAndTheRecordingGoesOnInTheNext) {
    // The split at 40000 bytes takes the same path as the one at three hours.
    mRecorder->mSplitBytes.store(40000);
    mRecorder->StartRecording();
    const std::vector<int32_t> samples = TestSamples(10002, 16);
    const std::vector<float> floats = AsFloats(samples, 16);
    // Exactly the split size: no split.
    Produce(std::vector<float>(floats.begin(), floats.begin() + 20000), 500);
    ASSERT_TRUE(WriterReaches(40000));
    // One frame more goes into the same file; the next pass finds it over the size and splits.
    Produce(std::vector<float>(floats.begin() + 20000, floats.begin() + 20002));
    ASSERT_TRUE(WriterReaches(40004));
    EXPECT_FALSE(fs::exists(Saved("Velmar Recording 1.wav")));
    Produce(std::vector<float>(floats.begin() + 20002, floats.end()));
    ASSERT_TRUE(WriterReaches(4));
    EXPECT_TRUE(mRecorder->IsRecording());
    EXPECT_EQ(mRecorder->GetFileName(), platform::FileNameFromUtf8(Temp("Velmar Recording 2.wav").string()));
    mRecorder->StopRecording();

    const std::vector<int32_t> first = SoxSamples(Saved("Velmar Recording 1.wav").string(), 16);
    const std::vector<int32_t> second = SoxSamples(Temp("Velmar Recording 2.wav").string(), 16);
    EXPECT_EQ(first, std::vector<int32_t>(samples.begin(), samples.begin() + 20002));
    EXPECT_EQ(second, std::vector<int32_t>(samples.begin() + 20002, samples.end()));
}

TEST_F(RecorderTest, AnOddCountOfWaitingBytesIsWrittenWholeAndLogged) {
    mRecorder->mFormat.store(CRecordingManager::kFormatAiff);
    mRecorder->SetRecordSource(CRecordingManager::kBitDepthChoice24, 0);
    mRecorder->StartRecording();
    uint8_t bytes[25];
    for (int i = 0; i < 25; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    ASSERT_TRUE(Realtime([&] { return mRecorder->AppendToRing(bytes, 25); }));
    mRecorder->StopRecording();
    EXPECT_EQ(mRecorder->GetDataBytes(), 25u);

    const testfiles::Bytes file = testfiles::ReadBytes(Temp("Velmar Recording 1.aif").string());
    ASSERT_GE(file.size(), 54u + 26 + 8);
    // Eight 24-bit samples turned big-endian; the 25th byte as it came.
    for (int s = 0; s < 8; ++s)
        for (int b = 0; b < 3; ++b) EXPECT_EQ(file[54 + 3 * s + b], bytes[3 * s + 2 - b]) << s << " " << b;
    EXPECT_EQ(file[54 + 24], 25);
    // The odd data length gets a pad byte, so the tag's chunk starts on an even offset.
    EXPECT_EQ(std::string(file.begin() + 80, file.begin() + 84), "ID3 ");
    EXPECT_NE(Log().find("Incorrect mulitple of bytes left to process: num bytes = 25, bit depth = 24 - at "), std::string::npos);
}

TEST_F(RecorderTest, TheLogHasEveryStartAndEveryStopButTheFirst) {
    mRecorder->StartRecording();
    mRecorder->StopRecording();
    mRecorder->StartRecording();
    mRecorder->StopRecording();
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "\nRecording started at "), 2);
    // The program's first stop writes no line.
    EXPECT_EQ(CountOf(log, "Recording ended at "), 1);
    mRecorder.reset();
    EXPECT_EQ(CountOf(Log(), "Recording ended at "), 2);
}

TEST_F(RecorderTest, AFullRingDropsWholeBlocksAndTheUserIsTold) {
    StatusBarRig statusBar;

    mRecorder->StartRecording();
    // The writer is not woken: 660000 bytes hold 164999 frames and a frame's gap.
    const std::vector<float> block = Sine(4096, 440.0, 0.5);
    int32_t accepted = 0;
    for (int i = 0; i < 41; ++i) accepted += Realtime([&] { return mRecorder->ProduceFrames(block.data(), 4096, 1.0f); });
    EXPECT_EQ(accepted, 40);
    EXPECT_EQ(mRecorder->GetDroppedBlocks(), 1u);
    const std::vector<float> rest = Sine(164999 - 40 * 4096, 440.0, 0.5);
    EXPECT_TRUE(Realtime([&] { return mRecorder->ProduceFrames(rest.data(), static_cast<int32_t>(rest.size() / 2), 1.0f); }));
    EXPECT_FALSE(Realtime([&] { return mRecorder->ProduceFrames(rest.data(), 1, 1.0f); }));

    ASSERT_TRUE(WriterReaches(164999u * 4));
    gStatusBarManager->Run();
    EXPECT_EQ(statusBar.Element()->GetText(), u"Warning: The recording lost audio: the disk did not keep up");
    const std::string log = Log();
    EXPECT_NE(log.find("Circular buffer overrun: 2 blocks lost - at "), std::string::npos);
    EXPECT_NE(log.find("Circular buffer is within 24 of being maxed out - at "), std::string::npos);
    // Nothing was written twice or out of place: sox reads every accepted frame.
    mRecorder->StopRecording();
    EXPECT_EQ(SoxSamples(Temp("Velmar Recording 1.wav").string(), 16).size(), 2u * 164999);
}

TEST_F(RecorderTest, TheRecordSourceEndsARecordingAndReachesTheInterface) {
    struct Case {
        int32_t kind;
        bool commanded;
    };
    const Case cases[] = {{0, false}, {2, true}, {3, true}, {4, false}};
    int32_t source = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        mHardware.commands.clear();
        mHardware.mInterfaceKind.store(c.kind);
        mRecorder->StartRecording();
        BusSpy spy({kRecordSourceChanged, kStoppedRecording});
        mRecorder->SetRecordSource(2, ++source);
        EXPECT_FALSE(mRecorder->IsRecording());
        EXPECT_EQ(spy.Ids(), (std::vector<int32_t>{kStoppedRecording, kRecordSourceChanged}));
        EXPECT_EQ(spy.Count(kRecordSourceChanged, source), 1);
        EXPECT_EQ(mHardware.mRecordSource.load(), source);
        EXPECT_EQ(mRecorder->GetBitDepthChoice(), 2);
        ASSERT_EQ(mHardware.commands.size(), c.commanded ? 1u : 0u);
        if (c.commanded) {
            EXPECT_EQ(mHardware.commands[0].id, 0x12);
            EXPECT_EQ(mHardware.commands[0].data, (std::vector<uint8_t>{0x12, static_cast<uint8_t>(source)}));
            EXPECT_FALSE(mHardware.commands[0].wait);
        }
        int32_t asked = -1;
        EXPECT_TRUE(BroadcastMessage(kGetRecordSource, reinterpret_cast<intptr_t>(&asked), 0));
        EXPECT_EQ(asked, source);
    }
}

TEST_F(RecorderTest, WithoutTheHardwareObjectNothingStarts) {
    CRecordingManager recorder(nullptr);
    recorder.StartRecording();
    EXPECT_FALSE(recorder.IsRecording());
    EXPECT_FALSE(fs::exists(mData / "Recording temp"));
}

// A save killed at any moment, the finish of the recording included, leaves the recording whole:
// still in "Recording temp", or saved in "Recording". The header counts what was written at every
// pass of the writer, so even a kill inside the finish leaves a file that reads whole.
TEST_F(RecorderTest, ASaveKilledAtAnyMomentLeavesTheRecordingWholeInOneOfItsFolders) {
#if defined(__SANITIZE_THREAD__)
    // The child starts the recorder's writer thread, and ThreadSanitizer cannot start threads in a
    // child forked from a process that runs threads of its own (the MIDI ports' input thread runs
    // for the whole test process). The other builds run this test.
    GTEST_SKIP() << "ThreadSanitizer runs no threads in a forked child";
#endif
    const std::vector<int32_t> samples = TestSamples(44100, 16);
    mRecorder.reset();
    for (int32_t round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(mData / "Recording");
        fs::remove_all(mData / "Recording temp");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = testprocess::Fork([&] {
            ::close(ready[0]);
            mRecorder = std::make_unique<CRecordingManager>(&mHardware);
            mRecorder->StartRecording();
            Produce(AsFloats(samples, 16));
            if (!WriterReaches(44100u * 4)) ::_exit(2);
            const char go = 1;
            if (::write(ready[1], &go, 1) != 1) ::_exit(3);
            // The save as the recording panel makes it: the recording finished, then moved.
            mRecorder->StopRecording();
            mRecorder->SaveRecordingFile(u"Kept");
            for (;;) ::pause();
        });
        ASSERT_GT(child, 0);
        ::close(ready[1]);
        char go = 0;
        const bool started = testprocess::ReadByte(ready[0], go);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(150 * round));
        ::kill(child, SIGKILL);
        EXPECT_EQ(testprocess::Wait(child), 128 + SIGKILL);
        ASSERT_TRUE(started) << "the child did not record";

        const fs::path temp = Temp("Velmar Recording 1.wav"), saved = Saved("Kept.wav");
        ASSERT_NE(fs::exists(temp), fs::exists(saved)) << "in exactly one of the folders";
        EXPECT_EQ(SoxSamples((fs::exists(saved) ? saved : temp).string(), 16), samples);
    }
}
