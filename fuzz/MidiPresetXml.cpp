// MIDI preset documents on any bytes: the text goes through both readers (the input manager's
// mapping tables and the output manager's mappings); what the input side took is saved, read into a
// fresh manager and saved again, and the two saved documents must be the same: a save keeps every
// mapping it can read back.
#include "userio/UserIO.h"
#include "controllers/ControllerTable.h"
#include "controllers/MIDIInputManager.h"
#include "controllers/MIDIOutputManager.h"
#include "core/MessageBus.h"
#include "platform/FileNames.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder the saves go to, one per process, and two input managers (their tables are large, so
// they are made once and cleared for each input), kept to the process's end.
struct Rig {
    Rig() : path("/tmp/velmar-fuzz-midi-preset-" + std::to_string(::getpid())) { ::mkdir(path.c_str(), 0700); }
    std::string path;
    CMIDIInputManager first{1, u"Fuzz Pad"};
    CMIDIInputManager second{1, u"Fuzz Pad"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig& rig = *new Rig();
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        CMIDIOutputManager output(2, u"Fuzz Pad");
        output.LoadOutputPreset(text.c_str());
        output.SendQueued();
    }
    rig.first.ClearAllMappings();
    rig.second.ClearAllMappings();
    if (rig.first.LoadPresetText(text.c_str())) {
        const std::string saved = rig.path + "/first.xml", again = rig.path + "/second.xml";
        if (!rig.first.SavePreset(platform::FileNameFromUtf8(saved))) __builtin_trap();
        const std::string firstText = ReadWhole(saved);
        if (!rig.second.LoadPresetText(firstText.c_str())) __builtin_trap();  // our own save must read
        if (!rig.second.SavePreset(platform::FileNameFromUtf8(again))) __builtin_trap();
        if (ReadWhole(again) != firstText) __builtin_trap();
    }
    gPlatterType.store(-1);
    DestroyUserIOHub();
    DiscardPostedMessages();
    return 0;
}
