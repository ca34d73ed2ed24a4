// Firmware image files and the controllers' replies on any bytes: the container reader for each
// model (a file it accepts holds exactly the image its checksum covers, and an NSFX image splits into
// whole messages), and each model's reply parser. Nothing may be read past the bytes given.
#include "controllers/Firmware.h"
#include "controllers/MIDIOutRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int32_t model : {firmware::kModelTwitch, firmware::kModelNSFX, firmware::kModelAHDX}) {
        std::string error;
        const std::optional<firmware::Image> image = firmware::ParseImage(data, size, model, error);
        if (!image) {
            if (error.empty()) std::abort();
            continue;
        }
        // What it accepted is what a container of those bytes holds.
        if (firmware::BuildImage(model, image->bytes) != std::vector<uint8_t>(data, data + size)) std::abort();
        if (model == firmware::kModelNSFX) {
            for (size_t at = 0; at < image->bytes.size();) {
                const size_t length = firmware::NextNSFXMessage(image->bytes, at);
                if (length == 0 || length > firmware::kNSFXChunkBytes) std::abort();
                at += length;
            }
        }
    }
    // The replies arrive as one record of at most its size.
    const MIDIOutRecord reply = MIDIOutRecord::Of(data, size);
    (void)firmware::ParseTwitchVersion(reply);
    if (const std::optional<int32_t> block = firmware::ParseTwitchBlockRequest(reply); block && (*block < 0 || *block > 127 * 129))
        std::abort();
    (void)firmware::ParseDDJS1Version(reply);
    return 0;
}
