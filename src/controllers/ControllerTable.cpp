/*
 * Keeps one table row for each DJ controller model the program knows and finds the row that fits a
 * message id, a layout mode, a USB device path or a device name. A row ties together the model's
 * ids, its names, its preset and its initialisation messages. The searches and the subscription
 * helpers reach the rows through GetControllerRows and GetControllerRowCount, so a table set for
 * testing replaces the built-in one in all of them. The searches return pointers into the table in
 * use, null when no row fits; the connected device is kept as a pointer of the same kind.
 */
#include "controllers/ControllerTable.h"

#include "MessageIds.h"
#include "core/BuiltInData.h"
#include "core/MessageBus.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <string>

namespace {

constexpr int32_t kHostApiAsio = 3;
constexpr int32_t kHostApiWdmKs = 11;

// The initialisation messages: each entry a length byte and that many bytes, in sending order.
constexpr uint8_t kIdentityRequest[] = {6, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
// One entry can carry several messages: the 27 here counts two runs from F0 to F7, of 16 and 11
// bytes. Recount the length whenever a byte is added or removed, because the lists keep only the
// address of an entry and its size is lost there.
constexpr uint8_t kN4[] = {27,   0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x47, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x54, 0x01,
                           0x00, 0xF7, 0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x47, 0x62, 0x00, 0x01, 0x01, 0xF7};
constexpr uint8_t kReloopTM[] = {12, 0xF0, 0x7E, 0x7F, 0x56, 0x44, 0x4A, 0x20, 0x69, 0x6E, 0x69, 0x74, 0xF7};
constexpr uint8_t kDenonMC[] = {6, 0xF0, 0x7E, 0xB0, 0x4A, 0x39, 0xF7};
constexpr uint8_t kMixTrackProII[] = {14, 0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x4B, 0x60, 0x00, 0x04, 0x04, 0x01, 0x00, 0x00, 0xF7};
// The seven bytes of kPioneerDDJ and then three more that lie outside the F0 to F7 run, hence 10.
// A length of 7 would drop the last three.
constexpr uint8_t kDDJWeGo[] = {10, 0xF0, 0x00, 0x20, 0x7F, 0x03, 0x01, 0xF7, 0x9C, 0x7A, 0x7F};
constexpr uint8_t kPioneerDDJ[] = {7, 0xF0, 0x00, 0x20, 0x7F, 0x03, 0x01, 0xF7};
constexpr uint8_t kReloopTM8[] = {6, 0xF0, 0x7E, 0x7F, 0x00, 0x02, 0xF7};
constexpr uint8_t kMixtrackEdge[] = {11, 0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x2A, 0x60, 0x00, 0x01, 0x01, 0xF7};
constexpr uint8_t kMixTrackQuad[] = {14, 0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x4C, 0x60, 0x00, 0x04, 0x04, 0x01, 0x00, 0x00, 0xF7};
// Eight entries of their own, not one long one. The inner size of 4 is the length byte plus the
// three bytes it counts.
constexpr uint8_t kBeatMixNote[8][4] = {{3, 0x91, 0x30, 0x00}, {3, 0x91, 0x34, 0x00}, {3, 0x91, 0x38, 0x00},
                                        {3, 0x91, 0x3C, 0x00}, {3, 0x92, 0x30, 0x00}, {3, 0x92, 0x34, 0x00},
                                        {3, 0x92, 0x38, 0x00}, {3, 0x92, 0x3C, 0x00}};
// The last six bytes are those of kIdentityRequest without its length; the 15 covers them and the
// nine bytes before them as a single entry.
constexpr uint8_t kBeatMixSysex[] = {15,   0xF7, 0xF0, 0x0A, 0x00, 0xF7, 0xF0, 0x0B, 0x00,
                                     0xF7, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
constexpr uint8_t kGeminiSlate[] = {7, 0xF0, 0x7F, 0x7B, 0x7A, 0x7B, 0x7A, 0xF7};
constexpr uint8_t kKaossDJ[] = {11, 0xF0, 0x42, 0x40, 0x00, 0x01, 0x28, 0x00, 0x1F, 0x70, 0x01, 0xF7};
constexpr uint8_t kMixTrackPro3[] = {14, 0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x35, 0x60, 0x00, 0x04, 0x04, 0x01, 0x01, 0x49, 0xF7};
constexpr uint8_t kMixTrackPlatinum[] = {14,   0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x3A, 0x60,
                                         0x00, 0x04, 0x04, 0x01, 0x00, 0x00, 0xF7};
constexpr uint8_t kJogvision[] = {3, 0xB0, 0x7F, 0x7F};
constexpr uint8_t kMC4000First[] = {11, 0xF0, 0x00, 0x02, 0x0B, 0x7F, 0x01, 0x62, 0x00, 0x01, 0x00, 0xF7};
constexpr uint8_t kMC4000Second[] = {14, 0xF0, 0x00, 0x02, 0x0B, 0x7F, 0x01, 0x60, 0x00, 0x04, 0x04, 0x01, 0x00, 0x00, 0xF7};
// Two runs of six bytes that differ only in their fifth byte, under one length of 12.
constexpr uint8_t kDJ202[] = {12, 0xF0, 0x00, 0x20, 0x7F, 0x11, 0xF7, 0xF0, 0x00, 0x20, 0x7F, 0x00, 0xF7};
constexpr uint8_t kDJ2GO2[] = {9, 0xF0, 0x00, 0x20, 0x7F, 0x00, 0xF7, 0x94, 0x00, 0x00};
// The DDJ-ERGO's stored entry has no length byte in front of its bytes; it is kept behind a length
// of 0, so that the device is sent nothing rather than whatever its first byte would count.
constexpr uint8_t kDDJErgo[] = {0, 0x96, 0x65, 0x7F, 0x96, 0x65, 0x00};

// A row stores only the address of its list, which says nothing about how many entries follow, so
// the closing null pointer marks the end; without it a reader would run past the array. Rows can
// share a list, as rows 0 and 7 share this one, so a change to it reaches each of the models that
// use it.
constexpr const uint8_t* kInitIdentityRequest[] = {kIdentityRequest, nullptr};
constexpr const uint8_t* kInitN4[] = {kN4, nullptr};
constexpr const uint8_t* kInitReloopTM[] = {kReloopTM, nullptr};
constexpr const uint8_t* kInitDenonMC[] = {kDenonMC, nullptr};
constexpr const uint8_t* kInitMixTrackProII[] = {kMixTrackProII, nullptr};
constexpr const uint8_t* kInitDDJWeGo[] = {kDDJWeGo, nullptr};
constexpr const uint8_t* kInitPioneerDDJ[] = {kPioneerDDJ, nullptr};
constexpr const uint8_t* kInitReloopTM8[] = {kReloopTM8, nullptr};
constexpr const uint8_t* kInitMixtrackEdge[] = {kMixtrackEdge, nullptr};
constexpr const uint8_t* kInitMixTrackQuad[] = {kMixTrackQuad, nullptr};
// Nine entries for rows 20 and 21: the eight short ones go first and the long one last.
constexpr const uint8_t* kInitReloopBeatMix[] = {kBeatMixNote[0], kBeatMixNote[1], kBeatMixNote[2], kBeatMixNote[3],
                                                 kBeatMixNote[4], kBeatMixNote[5], kBeatMixNote[6], kBeatMixNote[7],
                                                 kBeatMixSysex,   nullptr};
constexpr const uint8_t* kInitGeminiSlate[] = {kGeminiSlate, nullptr};
constexpr const uint8_t* kInitKaossDJ[] = {kKaossDJ, nullptr};
constexpr const uint8_t* kInitMixTrackPro3[] = {kMixTrackPro3, nullptr};
constexpr const uint8_t* kInitMixTrackPlatinum[] = {kMixTrackPlatinum, nullptr};
constexpr const uint8_t* kInitJogvision[] = {kJogvision, nullptr};
// Two separate entries, where kN4 joins its two runs into one; their order here is the order of
// sending.
constexpr const uint8_t* kInitMC4000[] = {kMC4000First, kMC4000Second, nullptr};
constexpr const uint8_t* kInitDJ202[] = {kDJ202, nullptr};
constexpr const uint8_t* kInitDJ2GO2[] = {kDJ2GO2, nullptr};
// This list is not empty: it has one entry, of length 0. That differs from the nullptr of a row
// with no list at all, such as row 1, so code that walks a list has to accept an entry without
// bytes.
constexpr const uint8_t* kInitDDJErgo[] = {kDDJErgo, nullptr};

// A row's built-in presets: the preset documents compiled in under the row's device name
// (resources/presets/<name>.xml). The blob table is constant data, there before the rows are made.
struct RowPresets {
    // Presets sets this to 1 when it finds a blob and leaves it at 0 otherwise; with one slot for
    // each row it cannot be more.
    int32_t count = 0;
    // The address of the row's slot in Presets, one step away from the blob itself; null when the
    // count is 0.
    const CBuiltInBlob* const* blobs = nullptr;
};

// Looks a preset up by name and parks the pointer to it in the slot of the given row. Each row
// calls this twice, once for the count and once for the blobs; the second call repeats the lookup
// and writes the same slot, so the two answers agree. The index must be the row's own and below
// kControllerTableRows, as it is not checked: if two rows passed the same index, they would share
// a slot and both show the preset looked up last.
RowPresets Presets(int row, const char* name) {
    // Static because the rows keep the addresses of these slots after the function has returned.
    // The slots start as null before the first call.
    static const CBuiltInBlob* sSlots[kControllerTableRows] = {};
    const CBuiltInBlob* blob = FindBuiltInBlob(BuiltInKind::kMidiPreset, name);
    // A device without a compiled-in preset gets a count of 0 and a null address, and its row is
    // still made and can be found like the others.
    if (!blob) return {};
    sSlots[row] = blob;
    return {1, &sSlots[row]};
}

}  // namespace

// The values are matched to the row's fields by position, so a new field means a change in every
// row. The number above a row must equal the index in both of its Presets calls, and the narrow
// text there repeats the device name. The rows are not sorted by model id (845, 848, 850, 851,
// then 846), so a lookup has to scan them. In each row the first number is the third plus 835, as
// 845 and 10 in row 0. Presets runs at start-up to fill the table, so static initialisers in other
// files must not depend on it.
const ControllerTableRow gControllerTable[kControllerTableRows] = {
    // 0
    {845, -1, 10, 0x1aa1, 0x0121, 0x0121, 0, nullptr, u"TYPHOON DJ-Controller", u"TYPHOON DJ-Controller", u"TYPHOON DJ-Controller",
     Presets(0, "TYPHOON DJ-Controller").count, Presets(0, "TYPHOON DJ-Controller").blobs, kHostApiWdmKs, 5, "TYPHOON", 0, 0, 0,
     kInitIdentityRequest, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 300, 2, {1, 1, 1, 1, 1, 1, 1, 0}, 0, 0},
    // 1
    {848, -1, 13, 0x15e4, 0x0077, 0x0077, 0, nullptr, u"MixTrack Pro", u"MixTrack Pro", u"MixTrack Pro",
     Presets(1, "MixTrack Pro").count, Presets(1, "MixTrack Pro").blobs, kHostApiWdmKs, 5, "MixTrack Pro", 0, 0, 0,
     nullptr, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 596, 2, {1, 1, 1, 1, 1, 1, 0, 0}, 0, 0},
    // 2
    {850, -1, 15, 0x15e4, 0x0042, 0x0042, 0, nullptr, u"MixDeck Express", u"MixDeck Express", u"MixDeck Express",
     Presets(2, "MixDeck Express").count, Presets(2, "MixDeck Express").blobs, kHostApiWdmKs, 5, "MixDeck Express", 0, 0, 0,
     nullptr, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 600, 2, {0, 1, 1, 1, 1, 1, 0, 0}, 0, 0},
    // 3
    {851, -1, 16, 0x15e4, 0x0040, 0x0040, 0, nullptr, u"Numark MIXDECK", u"Numark MIXDECK", u"Numark MIXDECK",
     Presets(3, "Numark MIXDECK").count, Presets(3, "Numark MIXDECK").blobs, kHostApiAsio, 5, "mixdeck", 0, 0, 0,
     nullptr, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 600, 2, {0, 1, 1, 1, 1, 1, 0, 0}, 0, 0},
    // 4
    {846, -1, 11, 0x1aa1, 0x0220, 0x0220, 0, nullptr, u"VCI-100MKII DJ-Controller", u"VCI-100MKII DJ-Controller", u"VCI-100MKII DJ-Controller",
     Presets(4, "VCI-100MKII DJ-Controller").count, Presets(4, "VCI-100MKII DJ-Controller").blobs, kHostApiWdmKs, 5, "VCI-100MKII", 0, 0, 0,
     nullptr, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 2352, 2, {1, 1, 1, 1, 1, 1, 1, 0}, 0, 0},
    // 5
    {853, -1, 18, 0x15e4, 0x0047, 0x0047, 0, nullptr, u"N4", u"N4", u"N4",
     Presets(5, "N4").count, Presets(5, "N4").blobs, kHostApiWdmKs, 5, "N4", 0, 0, 0,
     kInitN4, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 600, 2, {1, 0, 0, 1, 1, 0, 0, 0}, 0, 0},
    // 6
    {855, -1, 20, 0x08e4, 0x0161, 0x0161, 0, nullptr, u"PIONEER DDJ-ERGO", u"PIONEER DDJ-ERGO", u"PIONEER DDJ-ERGO",
     Presets(6, "PIONEER DDJ-ERGO").count, Presets(6, "PIONEER DDJ-ERGO").blobs, kHostApiAsio, 5, "Pioneer DDJ ASIO", 0, 0, 0,
     kInitDDJErgo, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 2430, 2, {1, 1, 1, 1, 1, 1, 1, 0}, 0, 0},
    // 7
    {854, -1, 19, 0x1aa1, 0x0231, 0x0231, 0, nullptr, u"Vestax VCI-400", u"Vestax VCI-400", u"Vestax VCI-400",
     Presets(7, "Vestax VCI-400").count, Presets(7, "Vestax VCI-400").blobs, kHostApiWdmKs, 5, "VCI-400", 0, 0, 0,
     kInitIdentityRequest, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 2352, 2, {1, 0, 0, 0, 1, 1, 1, 0}, 0, 0},
    // 8
    {856, -1, 21, 0x200c, 0x102f, 0x102f, 0, nullptr, u"Terminal Mix 4", u"Terminal Mix 4", u"Terminal Mix 4",
     Presets(8, "Terminal Mix 4").count, Presets(8, "Terminal Mix 4").blobs, kHostApiAsio, 5, "Reloop ASIO", 0, 0, 0,
     kInitReloopTM, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 800, 2, {1, 0, 0, 0, 1, 1, 1, 0}, 0, 0},
    // 9
    {857, -1, 22, 0x26ad, 0x629c, 0x629c, 0, nullptr, u"Terminal Mix 2", u"Terminal Mix 2", u"Terminal Mix 2",
     Presets(9, "Terminal Mix 2").count, Presets(9, "Terminal Mix 2").blobs, kHostApiAsio, 5, "Reloop ASIO", 0, 0, 0,
     kInitReloopTM, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 800, 2, {1, 0, 0, 0, 1, 1, 1, 0}, 0, 0},
    // 10
    {858, -1, 23, 0x154e, 0x5019, 0x5019, 0, nullptr, u"MC2000", u"MC2000", u"MC2000",
     Presets(10, "MC2000").count, Presets(10, "MC2000").blobs, kHostApiAsio, 5, "DENON DJ ASIO for DJ Controller", 0, 0, 0,
     kInitDenonMC, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 600, 2, {1, 0, 0, 1, 1, 1, 1, 0}, 0, 0},
    // 11
    {860, -1, 25, 0x15e4, 0x004b, 0x004b, 0, nullptr, u"MixTrack Pro II", u"MixTrack Pro II", u"MixTrack Pro II",
     Presets(11, "MixTrack Pro II").count, Presets(11, "MixTrack Pro II").blobs, kHostApiWdmKs, 5, "MixTrack Pro II", 0, 0, 0,
     kInitMixTrackProII, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 596, 2, {1, 0, 0, 1, 1, 1, 1, 0}, 0, 0},
    // 12
    {852, -1, 17, 0x15e4, 0x0043, 0x0043, 0, nullptr, u"MIXDECK QUAD", u"MIXDECK QUAD", u"MIXDECK QUAD",
     Presets(12, "MIXDECK QUAD").count, Presets(12, "MIXDECK QUAD").blobs, kHostApiWdmKs, 5, "MixDeck ASIO Driver", 0, 0, 0,
     nullptr, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 600, 2, {0, 1, 0, 0, 1, 1, 0, 0}, 0, 0},
    // 13
    {861, -1, 26, 0x08e4, 0x016f, 0x016f, 0, nullptr, u"PIONEER DDJ-WeGO", u"PIONEER DDJ-WeGO", u"PIONEER DDJ-WeGO",
     Presets(13, "PIONEER DDJ-WeGO").count, Presets(13, "PIONEER DDJ-WeGO").blobs, kHostApiAsio, 5, "Pioneer DDJ_WeGO ASIO", 0, 0, 0,
     kInitDDJWeGo, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 480, 2, {1, 0, 0, 0, 1, 1, 1, 0}, 0, 0},
    // 14
    {864, -1, 29, 0x154e, 0x5021, 0x5021, 0, nullptr, u"MC6000MK2", u"MC6000MK2", u"MC6000MK2",
     Presets(14, "MC6000MK2").count, Presets(14, "MC6000MK2").blobs, kHostApiAsio, 5, "DENON DJ ASIO for DJ Controller", 0, 0, 0,
     kInitDenonMC, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 599, 2, {1, 0, 0, 0, 0, 0, 1, 0}, 0, 0},
    // 15
    {865, -1, 30, 0x08e4, 0x0190, 0x0190, 0, nullptr, u"PIONEER DDJ-SB", u"PIONEER DDJ-SB", u"PIONEER DDJ-SB",
     Presets(15, "PIONEER DDJ-SB").count, Presets(15, "PIONEER DDJ-SB").blobs, kHostApiWdmKs, 5, "Pioneer DDJ_SB ASIO", 0, 0, 0,
     kInitPioneerDDJ, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 720, 2, {1, 0, 0, 0, 1, 1, 1, 0}, 0, 0},
    // 16
    {866, -1, 31, 0x2b73, 0x0001, 0x0001, 0, nullptr, u"DDJ-SB2", u"DDJ-SB2", u"DDJ-SB2",
     Presets(16, "DDJ-SB2").count, Presets(16, "DDJ-SB2").blobs, kHostApiAsio, 5, "Pioneer DJ DDJ_SB2 ASIO", 0, 0, 0,
     kInitPioneerDDJ, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 720, 4, {1, 0, 0, 0, 1, 1, 1, 0}, 0, 0},
    // 17
    {867, -1, 32, 0x26ad, 0x6df4, 0x6df4, 0, nullptr, u"Terminal Mix 8", u"Terminal Mix 8", u"Terminal Mix 8",
     Presets(17, "Terminal Mix 8").count, Presets(17, "Terminal Mix 8").blobs, kHostApiAsio, 5, "Reloop ASIO", 0, 0, 0,
     kInitReloopTM8, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 800, 2, {1, 0, 0, 0, 1, 1, 1, 0}, 0, 0},
    // 18
    {868, -1, 33, 0x15e4, 0x002a, 0x002a, 0, nullptr, u"Mixtrack Edge", u"Mixtrack Edge", u"Mixtrack Edge",
     Presets(18, "Mixtrack Edge").count, Presets(18, "Mixtrack Edge").blobs, kHostApiWdmKs, 5, "Mixtrack Edge", 0, 0, 0,
     kInitMixtrackEdge, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 800, 2, {1, 0, 0, 0, 1, 1, 1, 0}, 0, 0},
    // 19
    {849, -1, 14, 0x15e4, 0x004c, 0x004c, 0, nullptr, u"MixTrack Quad", u"MixTrack Quad", u"MixTrack Quad",
     Presets(19, "MixTrack Quad").count, Presets(19, "MixTrack Quad").blobs, kHostApiWdmKs, 5, "MixTrack Quad", 0, 0, 0,
     kInitMixTrackQuad, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 596, 4, {1, 0, 0, 1, 1, 1, 1, 0}, 0, 0},
    // 20
    {869, -1, 34, 0x26ad, 0x726f, 0x726f, 0, nullptr, u"BeatMix2", u"BeatMix2", u"BeatMix2",
     Presets(20, "BeatMix2").count, Presets(20, "BeatMix2").blobs, kHostApiAsio, 5, "Reloop ASIO", 0, 0, 0,
     kInitReloopBeatMix, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 800, 2, {1, 0, 0, 0, 1, 1, 1, 0}, 2000, 3},
    // 21
    {870, -1, 35, 0x26ad, 0x7270, 0x7270, 0, nullptr, u"BeatMix4", u"BeatMix4", u"BeatMix4",
     Presets(21, "BeatMix4").count, Presets(21, "BeatMix4").blobs, kHostApiAsio, 5, "Reloop ASIO", 0, 0, 0,
     kInitReloopBeatMix, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 800, 4, {1, 0, 0, 0, 1, 1, 1, 0}, 2000, 3},
    // 22
    {862, -1, 27, 0x08e4, 0x01a0, 0x01a0, 0, nullptr, u"PIONEER DDJ-WeGO3", u"PIONEER DDJ-WeGO3", u"PIONEER DDJ-WeGO3",
     Presets(22, "PIONEER DDJ-WeGO3").count, Presets(22, "PIONEER DDJ-WeGO3").blobs, kHostApiWdmKs, 5, "PIONEER DDJ-WeGO3 Audio Out", 0, 0, 0,
     kInitPioneerDDJ, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 420, 2, {1, 0, 0, 0, 1, 1, 1, 0}, 0, 0},
    // 23
    {875, -1, 40, 0x23c7, 0x0468, 0x0468, 0, nullptr, u"SLATE", u"SLATE", u"SLATE",
     Presets(23, "SLATE").count, Presets(23, "SLATE").blobs, kHostApiAsio, 5, "Gemini ASIO", 0, 0, 0,
     kInitGeminiSlate, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 240, 2, {1, 0, 0, 0, 1, 1, 1, 0}, 0, 2},
    // 24
    {876, -1, 41, 0x23c7, 0x0467, 0x0467, 0, nullptr, u"SLATE4", u"SLATE4", u"SLATE4",
     Presets(24, "SLATE4").count, Presets(24, "SLATE4").blobs, kHostApiAsio, 5, "Gemini ASIO", 0, 0, 0,
     kInitGeminiSlate, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 240, 4, {1, 0, 0, 0, 1, 1, 1, 0}, 0, 2},
    // 25
    {871, -1, 36, 0x0944, 0x0301, 0x0301, 0, nullptr, u"KAOSS DJ", u"KAOSS DJ", u"KAOSS DJ",
     Presets(25, "KAOSS DJ").count, Presets(25, "KAOSS DJ").blobs, kHostApiAsio, 5, "KORG 4ch Audio Device", 0, 0, 0,
     kInitKaossDJ, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 180, 2, {1, 0, 0, 0, 1, 0, 1, 0}, 0, 10},
    // 26
    {872, -1, 37, 0x15e4, 0x0035, 0x0035, 0, nullptr, u"MixTrack Pro 3", u"MixTrack Pro 3", u"MixTrack Pro 3",
     Presets(26, "MixTrack Pro 3").count, Presets(26, "MixTrack Pro 3").blobs, kHostApiWdmKs, 5, "MixTrack Pro 3", 0, 0, 0,
     kInitMixTrackPro3, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 1000, 2, {1, 0, 0, 1, 1, 1, 1, 0}, 2500, 2},
    // 27
    {873, -1, 38, 0x15e4, 0x003a, 0x003a, 0, nullptr, u"MixTrack Platinum", u"MixTrack Platinum", u"MixTrack Platinum",
     Presets(27, "MixTrack Platinum").count, Presets(27, "MixTrack Platinum").blobs, kHostApiWdmKs, 5, "MixTrack Platinum", 0, 0, 0,
     kInitMixTrackPlatinum, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 1000, 4, {1, 0, 0, 1, 1, 1, 1, 0}, 2000, 0},
    // 28
    {874, -1, 39, 0x06f8, 0xb11c, 0xb11c, 0, nullptr, u"DJControl Jogvision", u"DJControl Jogvision", u"DJControl Jogvision",
     Presets(28, "DJControl Jogvision").count, Presets(28, "DJControl Jogvision").blobs, kHostApiAsio, 5, "Jogvision ASIO", 44100, 0, 0,
     kInitJogvision, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 500, 2, {1, 0, 0, 1, 1, 1, 1, 0}, 0, 2},
    // 29
    {859, -1, 24, 0x15e4, 0x8001, 0x8001, 0, nullptr, u"MC4000", u"MC4000", u"MC4000",
     Presets(29, "MC4000").count, Presets(29, "MC4000").blobs, kHostApiAsio, 5, "MC4000", 0, 0, 0,
     kInitMC4000, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 600, 2, {1, 0, 0, 1, 1, 1, 1, 0}, 3000, 0},
    // 30
    {877, -1, 42, 0x0582, 0x0205, 0x0205, 0, nullptr, u"DJ-202", u"DJ-202", u"DJ-202",
     Presets(30, "DJ-202").count, Presets(30, "DJ-202").blobs, kHostApiAsio, 5, "DJ-202 ASIO", 0, 0, 0,
     kInitDJ202, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 720, 4, {1, 0, 0, 1, 1, 1, 1, 0}, 0, 0},
    // 31
    {878, -1, 43, 0x15e4, 0x004e, 0x004e, 0, nullptr, u"DJ2GO2", u"DJ2GO2", u"DJ2GO2",
     Presets(31, "DJ2GO2").count, Presets(31, "DJ2GO2").blobs, kHostApiWdmKs, 5, "DJ2GO2", 0, 0, 0,
     kInitDJ2GO2, 0, 0, {0, 0}, 0, kPlatterTypeVCI100, 200, 2, {1, 0, 0, 1, 1, 1, 1, 0}, 2000, 0},
};

std::atomic<int32_t> gPlatterType{-1};

namespace {
// Null selects the built-in table. The rows are not copied, so a test's array must stay alive
// until the table is set back.
std::atomic<const ControllerTableRow*> sTestRows{nullptr};
// Read only while sTestRows is set; the built-in table has its own constant count.
std::atomic<int32_t> sTestRowCount{0};

// The first row, in table order, that the test accepts; null when none does.
template <class Test>
const ControllerTableRow* FindRow(Test test) {
    // The rows and the count come from separate loads, so the table must not be replaced during a
    // search: one table's rows could then be walked with the other's count.
    const ControllerTableRow* rows = GetControllerRows();
    for (int32_t i = 0, n = GetControllerRowCount(); i < n; ++i)
        if (test(rows[i])) return &rows[i];
    return nullptr;
}
}  // namespace

// Loads the pointer once and tests that copy, so a test table withdrawn in between cannot turn the
// result into null.
const ControllerTableRow* GetControllerRows() {
    const ControllerTableRow* rows = sTestRows.load();
    return rows ? rows : gControllerTable;
}

// The pointer decides, not the count: a test table of 0 rows is an empty table, in which nothing
// is found, and does not fall back to the built-in rows.
int32_t GetControllerRowCount() { return sTestRows.load() ? sTestRowCount.load() : kControllerTableRows; }

// Points at a row and does not own it. With a test table in use, it has to be cleared before that
// table's rows go away.
std::atomic<const ControllerTableRow*> gConnectedDeviceRow{nullptr};

// Gives 1, not 0, while no device is connected.
int32_t GetConnectedDeviceDeckCount() {
    // One load into a local, so the row that was tested for null is the row that is read, even if
    // another thread clears the pointer meanwhile.
    const ControllerTableRow* row = gConnectedDeviceRow.load();
    return row ? row->deckCount : 1;
}

// A model id of 0 marks a row without one, so 0 is turned away first; otherwise asking for 0 would
// return such a row. When several rows name the same id, the first in table order wins.
const ControllerTableRow* FindControllerRowByModelId(int32_t modelMessageId) {
    if (modelMessageId == 0) return nullptr;
    return FindRow([&](const ControllerTableRow& row) { return row.modelMessageId == modelMessageId; });
}

// Differs from FindControllerRowByModelId only when two rows share an id: with the ids 900, 901,
// 900 this gives the third row and the other the first. The built-in rows each have an id of their
// own, so there both return the same row.
const ControllerTableRow* FindLastControllerRowByModelId(int32_t modelMessageId) {
    if (modelMessageId == 0) return nullptr;
    const ControllerTableRow* rows = GetControllerRows();
    // Walks from the end, so the first hit is the last such row; an empty table starts at -1 and
    // skips the loop.
    for (int32_t i = GetControllerRowCount() - 1; i >= 0; --i)
        if (rows[i].modelMessageId == modelMessageId) return &rows[i];
    return nullptr;
}

// Rows with a model id of 0 are passed over even if their layout index matches, so the row
// returned here can also be found by its model id.
const ControllerTableRow* FindControllerRowByLayoutMode(int32_t layoutModeIndex) {
    return FindRow([&](const ControllerTableRow& row) {
        return row.modelMessageId != 0 && row.layoutModeIndex == layoutModeIndex;
    });
}

// A vendor id of 0 means the row has no USB identity. Without that check the row would be searched
// for as vid_0000 and could claim a path that contains it.
const ControllerTableRow* FindControllerRowByDevicePath(std::string_view devicePath) {
    return FindRow([&](const ControllerTableRow& row) {
        return row.usbVendorId != 0 && DevicePathMatchesVidPid(devicePath, row.usbVendorId, row.usbProductId);
    });
}

// Compares the whole name, with case. A match on the beginning would give MixTrack Pro II the row
// of MixTrack Pro, which comes earlier in the table. The null check comes first because a string
// view cannot be compared with a null pointer.
const ControllerTableRow* FindControllerRowByDeviceName(std::u16string_view deviceName) {
    return FindRow([&](const ControllerTableRow& row) { return row.deviceName && deviceName == row.deviceName; });
}

// False for 0, and it follows the test table while one is set.
bool IsControllerTableId(int32_t id) { return FindControllerRowByModelId(id) != nullptr; }

namespace {
// Every row's model id that the bus knows; an id named by two rows is visited twice, which the
// receiver lists take as one subscription.
template <class Visit>
void ForEachRowMessage(Visit visit) {
    const ControllerTableRow* rows = GetControllerRows();
    for (int32_t i = 0, n = GetControllerRowCount(); i < n; ++i)
        if (rows[i].modelMessageId > 0 && rows[i].modelMessageId < kNumMessages) visit(rows[i].modelMessageId);
}
}  // namespace

// Returns the ids subscribed to, each once and in table order, so the caller can recognise these
// messages later. Rows with the ids 845, 848, 845 lead to three subscribe calls and the result
// 845, 848.
std::vector<int32_t> SubscribeToControllerMessages(CMessageReceiver* receiver) {
    std::vector<int32_t> ids;
    ForEachRowMessage([&](int32_t id) {
        SubscribeInternalMessage(id, receiver);
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    });
    return ids;
}

// Walks the table again instead of taking the list that SubscribeToControllerMessages returned.
// The same table must therefore be in use for both calls, or ids found only in the earlier table
// stay subscribed.
void UnsubscribeFromControllerMessages(CMessageReceiver* receiver) {
    ForEachRowMessage([receiver](int32_t id) { UnsubscribeInternalMessage(id, receiver); });
}

// Null rows bring the built-in table back, whatever count is passed. Call it only while no search
// is running and no receiver is subscribed through the table being replaced.
void SetControllerTableForTesting(const ControllerTableRow* rows, int32_t count) {
    // Stored before the pointer, so a reader that sees a test table set from the built-in state
    // also finds its count and not the old 0.
    sTestRowCount.store(rows ? count : 0);
    sTestRows.store(rows);
}

// Looks for both ids as text anywhere in the path: 0x15e4 and 0x0077 become vid_15e4 and pid_0077,
// and both must occur, in either order. An empty path never matches.
bool DevicePathMatchesVidPid(std::string_view devicePath, int32_t vendorId, int32_t productId) {
    char vid[16], pid[16];
    // The mask keeps the number to 16 bits, so exactly four digits are printed, with leading zeros
    // as in 0077; a negative value would otherwise print eight. The text takes nine bytes with its
    // terminator and fits the buffer.
    std::snprintf(vid, sizeof vid, "vid_%04x", static_cast<unsigned>(vendorId) & 0xFFFFu);
    std::snprintf(pid, sizeof pid, "pid_%04x", static_cast<unsigned>(productId) & 0xFFFFu);
    std::string path(devicePath);
    // The ids are printed with small hex letters, so the path is lowered to match: VID_15E4 in a
    // path would otherwise be missed. The parameter is an unsigned char because tolower is
    // undefined for negative values, which a plain char above 127 can have.
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    return path.find(vid) != std::string::npos && path.find(pid) != std::string::npos;
}
