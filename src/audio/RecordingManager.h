// CRecordingManager: the recorder, global gRecordingManager. It writes what the record-source taps
// of the mixer hand it to a WAV or AIFF file in the data folder's "Recording temp" folder, completes
// the file's header when the recording stops (an AIFF file also gets an "ID3 " chunk with its
// title), saves a finished file into the "Recording" folder and the library under a name, cuts a
// very long recording into several files, keeps the chosen record source (telling a connected
// interface about it) and writes a few lines into "MicManager.log".
//
// Threads: the producer (AppendToRing, ProduceFrames) runs on the audio thread and takes no lock;
// it owns the ring's write index and never writes past the read index: a block that does not fit is
// dropped whole and counted, and the writer shows the loss in the status bar. The writer thread,
// woken by the mixer callback every tenth block, owns the read index: it puts the waiting bytes into
// the file's byte order in place and writes them under the file lock, which it only tries. Start,
// stop, finalising and saving run on the GUI thread under the same lock; the stop joins the writer
// before it finalises, and waits for a producer call in flight before the ring is reused.
#pragma once

#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "core/ThreadedTask.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class CHardwareIO;
class CSongInfo;

class CRecordingManager : public CThreadedTask, public CMessageReceiver {
public:
    static constexpr uint32_t kRingBytes = 660000;
    // Three hours of 16-bit stereo at 44100 Hz: a file that holds more is finished and the recording
    // goes on in a new one.
    static constexpr uint32_t kSplitBytes = 1905120000u;
    static constexpr uint32_t kNearFullMargin = 24;
    static constexpr int32_t kMaxRecordingNumber = 499;
    static constexpr int32_t kFormatAiff = 1;
    static constexpr int32_t kFormatWave = 2;
    static constexpr int32_t kBitDepthChoice24 = 2;
    static constexpr uint32_t kWaveHeaderBytes = 44;
    static constexpr uint32_t kAiffHeaderBytes = 54;

    explicit CRecordingManager(CHardwareIO* hardware = nullptr);
    ~CRecordingManager() override;
    CRecordingManager(const CRecordingManager&) = delete;
    CRecordingManager& operator=(const CRecordingManager&) = delete;

    // kGetRecordSource: the record source goes into the 32-bit integer the first argument points to.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // The controller hardware whose interface takes the record source (null: none), as the central
    // controller hands it over and takes it back before it deletes it. Without it no recording
    // starts; one running goes on. GUI thread.
    void SetHardwareIO(CHardwareIO* hardware) { mHardwareIO = hardware; }
    CHardwareIO* GetHardwareIO() const { return mHardwareIO; }

    // What a start came to: a file open and the writer running, or why nothing started.
    enum class StartResult { kStarted, kNoHardware, kNoDataFolder, kNoFreeName, kFileNotMade };
    // GUI thread.
    StartResult StartRecording();
    void StopRecording();
    void SetRecordSource(int32_t bitDepthChoice, int32_t source);
    // "Velmar Recording N" with the first N whose file of the current format is not in the
    // "Recording" folder; empty when there is no data folder or all 499 are taken.
    std::u16string MakeRecordingName();
    // Moves the finished file into the "Recording" folder under the name (the format's extension
    // added unless it ends in ".wav" or ".aif"), into the library and the crate "Recorded", and
    // queues its tags; the saved song (the recorder keeps a reference), or null with the file left
    // where it was. Never replaces a file.
    CSongInfo* SaveRecordingFile(const char16_t* name);
    std::u16string GetFileName();
    // Stops a running recording through the recording panel, then loads the last finished
    // recording on the deck.
    void LoadRecordingOnDeck(int32_t deck);
    // The recorder marks no levels of its own.
    bool TakeMeterLevels(float*, float*, float*) { return false; }

    // Audio thread: tells the writer that new audio waits. Never blocks.
    void WakeThread() {
        mWakes.fetch_add(1, std::memory_order_relaxed);
        Wake();
    }

    // Audio thread. Appends whole frames (already at the file's depth, little-endian) to the ring
    // while a recording runs; false, with nothing written, when the bytes do not fit or no
    // recording takes them.
    bool AppendToRing(const uint8_t* bytes, uint32_t count);
    // Audio thread: interleaved stereo float frames times the gain, clamped and cut to the current
    // file's depth, appended as one piece.
    bool ProduceFrames(const float* interleaved, int32_t frames, float gain);

    // The writer's pass: the waiting bytes into the file (or dropped without one).
    void DoWork() override { WriteRecording(); }
    void OnThreadEnd() override { WriteRecording(); }
    void WriteRecording();

    bool IsRecording() const { return mRecording.load(); }
    int32_t GetRecordSource() const { return mRecordSource.load(); }
    int32_t GetBitDepthChoice() const { return mBitDepthChoice.load(); }
    uint32_t GetDataBytes() const { return mDataBytes.load(); }
    // The length of what the current or last file holds, in ms. GUI thread.
    double GetRecordedMs() const;
    int32_t GetBitDepth() const { return mBitDepth; }
    // The most recently finished or saved recording (no reference added), or null.
    CSongInfo* GetLastRecording() const { return mLastRecording; }
    // Blocks the producer dropped because the ring was full, since the start.
    uint32_t GetDroppedBlocks() const { return mDroppedBlocks.load(); }

    // Written by the recording panel: kFormatAiff or kFormatWave.
    std::atomic<int32_t> mFormat{kFormatWave};
    // The split size; tests make it small to reach the split through the same path.
    std::atomic<uint32_t> mSplitBytes{kSplitBytes};
    std::atomic<int32_t> mWakes{0};

private:
    StartResult OpenRecordingFile(int32_t sampleRate);
    void FinalizeRecordingFile();
    // The header's sizes for that many data bytes; the file position back at its end. Under the file
    // lock.
    void WriteHeaderSizes(uint32_t data);
    void SetLastRecording(CSongInfo* song);
    // The first number from 1 whose name is free in the "Recording" folder and, when asked, in
    // "Recording temp" as well; 0 when none is.
    int32_t FindFreeNumber(const std::u16string& dataFolder, const char16_t* extension, bool alsoTemp);
    const char16_t* Extension() const;
    void PutInFileOrder(uint32_t from, uint32_t count);

    std::atomic<int32_t> mBitDepthChoice{0};
    std::atomic<int32_t> mRecordSource{0};
    std::FILE* mFile = nullptr;
    std::u16string mPath;
    CSongInfo* mLastRecording = nullptr;
    std::atomic<uint32_t> mDataBytes{0};
    int32_t mBitDepth = 16;
    int32_t mChannels = 2;
    int32_t mSampleRate = 44100;
    int32_t mFileFormat = kFormatWave;  // the format of the open file
    std::atomic<bool> mRecording{false};
    // The first stop after start-up (the one before the first start) writes no log line. There is
    // one recorder in the program, so this is the program's first stop.
    bool mFirstStop = true;

    std::unique_ptr<uint8_t[]> mRing;
    std::atomic<uint32_t> mWriteIndex{0};
    std::atomic<uint32_t> mReadIndex{0};
    // Bytes per frame the producer writes (4 or 6), 0 while no file takes them.
    std::atomic<uint32_t> mProducerFrameBytes{0};
    std::atomic<bool> mProducerBusy{false};
    std::atomic<uint32_t> mDroppedBlocks{0};
    std::atomic<uint32_t> mDroppedShown{0};

    CLock mFileLock;
    CHardwareIO* mHardwareIO = nullptr;
};

// Not null while the recorder exists.
extern CRecordingManager* gRecordingManager;
