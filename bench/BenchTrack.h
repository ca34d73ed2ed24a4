// The 5-minute MP3 the analysis benchmarks work on, made with sox and lame in a temporary folder that
// is removed when the object goes: a 125 BPM kick and off-beat hi-hat over a tremolo chord and pink
// noise, 320 kbit/s joint stereo, 44.1 kHz. Copies of it may be asked for, one file each.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class BenchTrack {
public:
    // `pattern` names the temporary folder (mkdtemp, ending in XXXXXX); `copies` files are made.
    BenchTrack(const char* pattern, int copies) {
        std::string folder = (std::filesystem::temp_directory_path() / pattern).string();
        if (!mkdtemp(folder.data())) return;
        mFolder = folder;
        const std::string f = "'" + mFolder + "/";
        // One beat of 0.48 s (21168 frames): a falling sine kick, then a short high-passed noise
        // hat half a beat later; 625 beats are 300 s exactly. The chord bed runs the same length.
        const std::string make =
            "sox -R -n -r 44100 -c 2 -b 16 " + f + "kick.wav' synth 0.16 sine 150:45 fade q 0.002 0.16 0.14 "
            "gain -3 pad 0 0.08 && "
            "sox -R -n -r 44100 -c 2 -b 16 " + f + "hat.wav' synth 0.04 whitenoise gain -14 highpass 6000 "
            "fade q 0.001 0.04 0.035 pad 0 0.2 && "
            "sox " + f + "kick.wav' " + f + "hat.wav' " + f + "beat.wav' && "
            "sox " + f + "beat.wav' " + f + "drums.wav' repeat 624 && "
            "sox -R -n -r 44100 -c 2 -b 16 " + f + "bed.wav' synth 300 sine 110 sine 165 tremolo 4 40 gain -22 && "
            "sox -R -n -r 44100 -c 2 -b 16 " + f + "noise.wav' synth 300 pinknoise gain -30 && "
            "sox -m " + f + "drums.wav' " + f + "bed.wav' " + f + "noise.wav' " + f + "mix.wav' && "
            "lame --quiet -b 320 -m j " + f + "mix.wav' " + f + "track.mp3'";
        if (std::system(("(" + make + ") >/dev/null 2>&1").c_str()) != 0) return;
        for (int i = 0; i < copies; ++i) {
            const std::string path = mFolder + "/track" + std::to_string(i) + ".mp3";
            std::error_code error;
            if (!std::filesystem::copy_file(mFolder + "/track.mp3", path, error)) return;
            mPaths.push_back(path);
        }
    }
    ~BenchTrack() {
        std::error_code error;
        if (!mFolder.empty()) std::filesystem::remove_all(mFolder, error);
    }
    BenchTrack(const BenchTrack&) = delete;
    BenchTrack& operator=(const BenchTrack&) = delete;

    // The first copy; empty when the track could not be made.
    std::string Path() const { return mPaths.empty() ? std::string() : mPaths.front(); }
    // Every copy; fewer than asked for when they could not be made.
    const std::vector<std::string>& Paths() const { return mPaths; }

private:
    std::string mFolder;
    std::vector<std::string> mPaths;
};
