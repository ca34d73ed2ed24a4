// A private PulseAudio server whose only output is a null sink, for the benchmarks and tests that
// play through the real sound output on a machine without a sound card: the server runs for the
// object's life in a folder of its own (no other session's server or settings are touched), and a program
// given Environment() plays through it (PortAudio's ALSA default device goes to PulseAudio when a
// server answers). The server clocks the stream as a sound card would and throws the sound away.
#pragma once

#include "VirtualScreen.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace virtualscreen {

class NullSink {
public:
    NullSink() {
        char folder[] = "/tmp/velmar-null-sink-XXXXXX";
        if (!mkdtemp(folder)) return;
        mFolder = folder;
        const std::string socket = mFolder + "/native";
        mPid = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                      "--disable-shm=yes", "-L", "module-null-sink sink_name=velmar_null", "-L",
                      "module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                     {"HOME=" + mFolder, "XDG_RUNTIME_DIR=" + mFolder, "PULSE_RUNTIME_PATH=" + mFolder},
                     mFolder + "/server.log");
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (mPid > 0 && Clock::now() < end) {
            if (std::filesystem::exists(socket)) {
                mServer = "unix:" + socket;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~NullSink() {
        EndProcess(mPid);
        if (!mFolder.empty()) {
            std::error_code error;
            std::filesystem::remove_all(mFolder, error);
        }
    }
    NullSink(const NullSink&) = delete;
    NullSink& operator=(const NullSink&) = delete;

    bool Ok() const { return !mServer.empty(); }
    // The server's address, as PULSE_SERVER takes it.
    const std::string& Server() const { return mServer; }
    std::string Log() const { return ReadText(mFolder + "/server.log"); }
    // What a program needs in its environment to play through this server.
    std::vector<std::string> Environment() const {
        return {"PULSE_SERVER=" + mServer};
    }
    // The streams playing into the server now (its sink inputs); -1 when it cannot be asked.
    int Streams() const {
        const std::string command = "PULSE_SERVER='" + mServer + "' pactl list short sink-inputs 2>/dev/null";
        std::FILE* out = ::popen(command.c_str(), "r");
        if (!out) return -1;
        int lines = 0;
        for (int c; (c = std::fgetc(out)) != EOF;)
            if (c == '\n') ++lines;
        return ::pclose(out) == 0 ? lines : -1;
    }

private:
    std::string mFolder;
    std::string mServer;
    pid_t mPid = -1;
};

}  // namespace virtualscreen
