// Firmware versions and updates: the models' replies and version answers on the setup page's
// elements, the AHDX command with its checksum, the image files of the "Firmware" folder (refused
// whole before any byte goes out), a Twitch that never answers, and the Twitch's update dialogue
// against a stand-in unit on the in-memory ports, unplugged halfway and started again.

#include "../support/BusSpy.h"
#include "DeviceManagersRig.h"
#include "MIDIRig.h"
#include "StandInTwitch.h"
#include "MessageIds.h"
#include "controllers/Firmware.h"
#include "controllers/MIDIDeviceInputManagers.h"
#include "controllers/MIDIDeviceOutputManagers.h"
#include "core/Folders.h"
#include "gui/GUIButton.h"
#include "gui/panels/GUIProgressBar.h"
#include "gui/panels/MessageBox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using devicerig::DeviceManagersTest;
using devicerig::WaitFor;
using namespace std::chrono_literals;
using Stream = std::vector<uint8_t>;

// The tests look elements up by these ids, so a changed id here has to change in the look-ups too.
constexpr std::string_view kPage = R"(<CGUIVerticalFlowContainer id="Base Panel">
  <CGUIMessageBox id="Firmware Status" min_width="200" min_height="18"/>
  <CGUIButton id="Firmware Update Button" event="kEnterFirmwareUpdateMode"/>
  <CGUIMessageBox id="Firmware Version" min_width="200" min_height="18"/>
  <CGUIMessageBox id="H8 Firmware Version" min_width="200" min_height="18"/>
  <CGUIMessageBox id="Firmware Update Message" min_width="400" min_height="18"/>
  <CGUIMessageBox id="Firmware Update Message 3" min_width="400" min_height="18"/>
  <CGUIMessageBox id="Firmware Error Code" min_width="200" min_height="18"/>
  <CGUIProgressBar id="Firmware Update Progress" min_width="200" min_height="8"/>
  <CGUIButton id="Firmware Update Yes" event="kFirmwareUpdateYes"/>
  <CGUIButton id="Firmware Update No" event="kFirmwareUpdateNo"/>
</CGUIVerticalFlowContainer>)";

class FirmwareTest : public DeviceManagersTest {
protected:
    // The base class goes first: it installs the test rows, creates the MIDI manager and throws
    // away messages left in the queue, and only then is the page built.
    void SetUp() override {
        DeviceManagersTest::SetUp();
        UseLayout(kPage);
    }
    // A missing element, or one of another type, gives "(missing)", so a comparison fails with
    // readable text. UpdateButtonShown and Progress dereference their element directly and need it
    // on the page.
    std::u16string Text(std::u16string_view name) {
        auto* box = dynamic_cast<CGUIMessageBox*>(mLayout->FindElement(name));
        return box ? box->GetText() : u"(missing)";
    }
    bool UpdateButtonShown() { return mLayout->FindElement(u"Firmware Update Button")->IsVisible(); }
    float Progress() { return dynamic_cast<CGUIProgressBar*>(mLayout->FindElement(u"Firmware Update Progress"))->GetProgress(); }
    // Yes pressed on the page, as the button does.
    void ClickYes() {
        // The button is on before the message goes out, so a receiver that looks at it while
        // handling the broadcast finds it pressed.
        dynamic_cast<CGUIButton*>(mLayout->FindElement(u"Firmware Update Yes"))->SetOn(true);
        BroadcastMessage(kFirmwareUpdateYes, 1);
    }
    std::string FirmwareFolder() {
        std::u16string data;
        EXPECT_TRUE(GetAppDataFolder(data));
        // Each UTF-16 unit is narrowed to one char, so the folder's path has to be plain ASCII.
        const std::string folder = std::string(data.begin(), data.end()) + "/Firmware";
        std::filesystem::create_directories(folder);
        return folder;
    }
    void WriteImageFile(const std::string& name, const Stream& bytes) {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the next step reads it. Opening it empties an existing file, so a later image
        // replaces an earlier one.
        std::ofstream(FirmwareFolder() + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // A Twitch image of `blocks` 19-byte blocks, each byte telling its block and place.
    static Stream TwitchImage(int blocks) {
        Stream image;
        // Block 1 starts with 7 and block 18 with 126; block 19 would start with 133, which the
        // mask turns into 5. The mask keeps each value in seven bits, as data inside a system
        // exclusive message must be.
        for (int b = 0; b < blocks; ++b)
            for (int i = 0; i < 19; ++i) image.push_back(static_cast<uint8_t>((b * 7 + i) & 0x7F));
        return image;
    }
};

MIDIOutRecord Record(const Stream& bytes) { return MIDIOutRecord::Of(bytes.data(), bytes.size()); }

TEST_F(FirmwareTest, RepliesGiveTheVersionAndTheAnswer) {
    midirig::TestClock clock;
    // Twitch: bytes 8 and 9; 32 is current.
    std::shared_ptr<CMIDIInputManager> input = gMIDIManager->OpenInputDevice(1, u"Twitch");
    struct TwitchCase {
        uint8_t byte8, byte9;
        uint32_t version;
        const char16_t* answer;
    };
    // Byte 9 alone gives 32 and 31, the two sides of the limit. A 1 in byte 8 is worth 65536, so
    // the third case is current although its byte 9 is 0.
    for (const TwitchCase& c : {TwitchCase{0, 0x20, 32, u"Up To Date"}, TwitchCase{0, 0x1F, 31, u"Update Available"},
                                TwitchCase{1, 0x00, 65536, u"Up To Date"}}) {
        EXPECT_EQ(firmware::ParseTwitchVersion(Record({0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0x05, 0x00, c.byte8, c.byte9, 0xF7})), c.version);
        // Each case gets a new output manager, so a version learned in the case before cannot
        // satisfy the checks.
        CMIDIOutputManagerTwitch fresh(2, u"Twitch");
        fresh.Activate();
        fresh.RunTask();  // the first request arms the capture
        // The reply enters through the input manager, while the output manager asked for it. The
        // page is read only after the output manager's next RunTask.
        midirig::Feed(*input, {0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0x05, 0x00, c.byte8, c.byte9, 0xF7});
        fresh.RunTask();
        EXPECT_TRUE(fresh.IsVersionKnown());
        EXPECT_EQ(Text(u"Firmware Status"), c.answer);
        EXPECT_EQ(UpdateButtonShown(), c.version < 32);
    }
    // Same layout, but byte 5 is 0x71 instead of 0x70, so this is not a version reply and yields
    // no value.
    EXPECT_FALSE(firmware::ParseTwitchVersion(Record({0xF0, 0x00, 0x20, 0x29, 0x00, 0x71, 0x05, 0x00, 0x00, 0x20, 0xF7})));
    // A block request names its block in two 7-bit bytes.
    EXPECT_EQ(firmware::ParseTwitchBlockRequest(Record({0xF0, 0x00, 0x20, 0x29, 0x00, 0x72, 0x03, 0x01, 0xF7})), 131);
    // The low seven bits come first: 0x03, 0x01 above is 3 + 1 * 128 = 131. Here 0x9D has its top
    // bit set, so the request is refused rather than masked to a block number.
    EXPECT_FALSE(firmware::ParseTwitchBlockRequest(Record({0xF0, 0x00, 0x20, 0x29, 0x00, 0x72, 0x03, 0x9D, 0xF7})));

    // DDJ-S1: four decimal digits; above 99 is current.
    EXPECT_EQ(firmware::ParseDDJS1Version(Record({0xF0, 0x19, 0x00, 0x01, 0x00, 0x05, 0xF7})), 105u);
    // Each byte is one digit, so 0, 0, 9, 9 reads as 99, the highest version that is not yet
    // current.
    EXPECT_EQ(firmware::ParseDDJS1Version(Record({0xF0, 0x19, 0x00, 0x00, 0x09, 0x09, 0xF7})), 99u);
    // Byte 1 is 0x18 where the accepted replies have 0x19.
    EXPECT_FALSE(firmware::ParseDDJS1Version(Record({0xF0, 0x18, 0x00, 0x01, 0x00, 0x05, 0xF7})));

    // AHDX: every channel-1 control change is the version, shown on the GUI thread.
    CMIDIInputManagerAHDX ahdx(3, u"Allen&Heath Xone:DX");
    struct AHDXCase {
        uint8_t major, minor;
        const char16_t* text;
        const char16_t* answer;
    };
    // The limit lies between 1.10 and 1.11. The other two cases show that the major number decides
    // first: 2.0 is current despite its minor 0, and 0.99 is not despite its 99. The minor number
    // is printed without padding.
    for (const AHDXCase& c : {AHDXCase{1, 10, u"1.10", u"Update Available"}, AHDXCase{1, 11, u"1.11", u"Up To Date"},
                              AHDXCase{2, 0, u"2.0", u"Up To Date"}, AHDXCase{0, 99, u"0.99", u"Update Available"}}) {
        midirig::Feed(ahdx, {0xB0, c.major, c.minor});
        // Feeding only leaves work pending, which shows as an urgency above zero; the page is
        // checked after Run has done that work.
        ASSERT_GT(ahdx.GetUrgency(clock.Now()), 0.0f);
        ahdx.Run();
        EXPECT_EQ(Text(u"Firmware Version"), c.text);
        EXPECT_EQ(Text(u"Firmware Status"), c.answer);
    }

    // NS7: an error number up to 14 is shown; a larger one changes nothing.
    CMIDIInputManagerNS7 ns7(4, u"Numark NS7");
    BusSpy spy({kNS7FirmwareUpdateMode, kFirmwareUpdateError});
    // 20 is above 14, so no work may become pending and the urgency must not rise above zero.
    midirig::Feed(ns7, {0xB0, 0x70, 20});
    EXPECT_LE(ns7.GetUrgency(clock.Now()), 0.0f);
    midirig::Feed(ns7, {0xB0, 0x70, 7});
    ns7.Run();
    // Posted messages reach their receivers only when dispatched, so this precedes the reading of
    // the page and the counts.
    DispatchPostedMessages();
    EXPECT_EQ(Text(u"Firmware Error Code"), u"ERROR #: 7");
    EXPECT_EQ(spy.Count(kNS7FirmwareUpdateMode, 3), 1);
    EXPECT_EQ(spy.Count(kFirmwareUpdateError, 1), 1);
}

TEST_F(FirmwareTest, AHDXCommandCarriesItsChecksumDigits) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(firmware::Crc16Xmodem(check, sizeof check), 0x31C3);  // the standard check value
    // The parameter 0x1234 travels as 01 02 03 04, one hex digit per byte, highest first. The
    // checksum fills the next four bytes in the same one-digit form, which keeps everything
    // between 0xF0 and 0xF7 below 0x80.
    const std::array<uint8_t, 12> command = firmware::AHDXCommand(3, 0x1234);
    EXPECT_EQ(command, (std::array<uint8_t, 12>{0xF0, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04, 0x0E, 0x03, 0x0D, 0x01, 0xF7}));
}

TEST_F(FirmwareTest, DDJS1VersionRequestLeavesAsOneSystemExclusiveMessage) {
    Plug("PIONEER DDJ-S1");
    ASSERT_TRUE(WaitFor([&] { return gMIDIManager->CountOutputManagers() == 1; }));
    // Clears what was sent so far, so that front() below is the first message after the broadcast.
    mPorts.ClearSent();
    BroadcastMessage(kGetHardwareState);
    CMIDIOutputManager* output = nullptr;
    {
        // The hardware thread can change the device lists, so the search holds the output lock.
        // The inner block releases it before the wait below, whose task runs need the lists free.
        CLockGuard guard(gMIDIManager->mOutputLock);
        output = gMIDIManager->FindOutputManagerByName(u"PIONEER DDJ-S1");
    }
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(WaitFor([&] {
        gMIDIManager->RunInputTasks();
        return !mPorts.Sent("PIONEER DDJ-S1").empty();
    }));
    // Comparing the first message, not the joined stream, proves that the three bytes left
    // together.
    EXPECT_EQ(mPorts.Sent("PIONEER DDJ-S1").front(), (Stream{0xF0, 0x20, 0xF7}));
}

// First calls the parser directly on good and damaged images, then puts the Twitch cases through
// the update dialogue, where a refusal must show a sentence and leave the port without update
// messages.
TEST_F(FirmwareTest, ImagesAreCheckedWholeAndABadOneSendsNothing) {
    const Stream good = TwitchImage(3);
    std::string error;
    const Stream file = firmware::BuildImage(firmware::kModelTwitch, good);
    const std::optional<firmware::Image> parsed = firmware::ParseImage(file.data(), file.size(), firmware::kModelTwitch, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->bytes, good);

    Stream badCrc = file;
    // One flipped bit leaves the length as it was, so the size cannot give this file away.
    badCrc[20] ^= 0x01;
    Stream truncated(file.begin(), file.end() - 9);
    // 56 bytes are two blocks of 19 and 18 bytes over. BuildImage makes the container for exactly
    // these bytes, so it is the block rule that has to refuse them.
    Stream partBlock = firmware::BuildImage(firmware::kModelTwitch, Stream(good.begin(), good.end() - 1));
    // The first message is complete; the second, 0xF0 0x03 0x04, has no 0xF7.
    const Stream nsfxOpen = firmware::BuildImage(firmware::kModelNSFX, {0xF0, 0x01, 0x02, 0xF7, 0xF0, 0x03, 0x04});
    Stream nsfxLong = {0xF0};
    // The resize counts the 0xF0 already there, giving 1000 bytes; the closing 0xF7 makes 1001,
    // one more than the limit.
    nsfxLong.resize(1000, 0x11);
    nsfxLong.push_back(0xF7);
    const Stream nsfxTooLong = firmware::BuildImage(firmware::kModelNSFX, nsfxLong);
    struct Case {
        const char* what;
        Stream bytes;
        int32_t model;
    };
    // The model in each case is the one the image is parsed for. "another model" is built for the
    // AHDX and read as a Twitch image.
    const Case cases[] = {
        {"wrong checksum", badCrc, firmware::kModelTwitch},
        {"another model", firmware::BuildImage(firmware::kModelAHDX, good), firmware::kModelTwitch},
        {"truncated", truncated, firmware::kModelTwitch},
        {"not whole blocks", partBlock, firmware::kModelTwitch},
        {"NSFX message without its end", nsfxOpen, firmware::kModelNSFX},
        {"NSFX message over 1000 bytes", nsfxTooLong, firmware::kModelNSFX},
        {"no container", Stream{'h', 'e', 'l', 'l', 'o'}, firmware::kModelTwitch},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so a sentence left by the previous one cannot pass as this one's.
        error.clear();
        EXPECT_FALSE(firmware::ParseImage(c.bytes.data(), c.bytes.size(), c.model, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // The counterpart to the refusals: two messages, each with its start and end, are accepted.
    const Stream nsfxGood = firmware::BuildImage(firmware::kModelNSFX, {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x03, 0xF7});
    EXPECT_TRUE(firmware::ParseImage(nsfxGood.data(), nsfxGood.size(), firmware::kModelNSFX, error)) << error;

    // Through the dialogue: no file, each bad file and a 100 MB file are refused with a sentence and
    // nothing reaches the port.
    Plug("Twitch");
    ASSERT_TRUE(WaitFor([&] { return gMIDIManager->CountInputManagers() == 1; }));
    // Only the version query and the start message may reach the unit: no update message.
    const auto updateBytes = [&] {
        int count = 0;
        // The version query is seven bytes with 0x70 at byte 5, so it is not counted. The size is
        // tested first because shorter messages have no byte 5 to read.
        for (const auto& m : mPorts.Sent("Twitch")) count += m.size() > 6 && m[0] == 0xF0 && m[5] >= 0x71;
        return count;
    };
    // That nothing was sent cannot be waited for, so the five task runs and the pause give a
    // wrongly started update time to reach the port. rfind from position 0 gives 0 only if the
    // text begins with the sentence.
    const auto refused = [&](const char* what) {
        ClickYes();
        for (int i = 0; i < 5; ++i) gMIDIManager->RunInputTasks();
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(updateBytes(), 0) << what;
        EXPECT_EQ(Text(u"Firmware Update Message").rfind(u"The firmware update cannot start: ", 0), 0u) << what;
    };
    // This has to be the first refusal, since the loop below creates Twitch.fw.
    refused("no file");
    for (const Case& c : cases) {
        // Only a Twitch is plugged in, so the NSFX images have no unit to be offered to.
        if (c.model != firmware::kModelTwitch) continue;
        WriteImageFile("Twitch.fw", c.bytes);
        refused(c.what);
    }
    {
        // Stretches the last bad file to 104857600 bytes instead of writing that much data.
        std::filesystem::resize_file(FirmwareFolder() + "/Twitch.fw", 100u << 20);
        refused("100 MB");
    }
}

// The unit never answers the version query. After five requests the dialogue is offered once, and
// then the requests stop; since nobody presses Yes, no update message may go out.
TEST_F(FirmwareTest, ASilentTwitchIsOfferedTheDialogueAndNoUpdateByteGoesOut) {
    Plug("Twitch");
    ASSERT_TRUE(WaitFor([&] { return gMIDIManager->CountOutputManagers() == 1 && !mPorts.Sent("Twitch").empty(); }));
    midirig::TestClock clock;
    // A good image is in place, so a missing file cannot be the reason that no update byte is
    // sent.
    WriteImageFile("Twitch.fw", firmware::BuildImage(firmware::kModelTwitch, TwitchImage(2)));
    BusSpy spy({kEnterFirmwareUpdateMode, kFirmwareUpdateYes, kFirmwareUpdateScreen});
    const Stream request = {0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0xF7};
    const auto requests = [&] {
        int count = 0;
        for (const auto& m : mPorts.Sent("Twitch")) count += m == request;
        return count;
    };
    // The first bytes go out while the hardware thread still holds the device lists to finish the
    // activation, and a GUI tick that finds the lists busy runs nothing: the test clock moves on
    // only once the first request is out, then one second per tick until the dialogue is offered.
    ASSERT_TRUE(WaitFor([&] {
        gMIDIManager->RunInputTasks();
        return requests() == 1;
    }));
    std::vector<uint32_t> requestTimes = {clock.Now()};
    ASSERT_TRUE(WaitFor([&] {
        clock.Advance(1000);
        gMIDIManager->RunInputTasks();
        if (requests() > static_cast<int>(requestTimes.size())) requestTimes.push_back(clock.Now());
        // More than five requests also end the wait, so a manager that never stops asking fails on
        // the count below instead of running into the time limit.
        return spy.Count(kEnterFirmwareUpdateMode) > 0 || requests() > 5;
    }));
    const uint32_t offeredAt = clock.Now();
    // Ten more seconds on the test clock give a sixth request or a second offer the chance to
    // appear.
    for (int step = 0; step < 10; ++step) {
        clock.Advance(1000);
        gMIDIManager->RunInputTasks();
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(requests(), 5);
    // The offer counts as one more point in time, so the fifth request too must have been given
    // its full interval before the dialogue came.
    requestTimes.push_back(offeredAt);
    for (size_t i = 1; i < requestTimes.size(); ++i)
        EXPECT_GT(requestTimes[i] - requestTimes[i - 1], CMIDIOutputManagerTwitch::kRequestIntervalMs) << i;
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kEnterFirmwareUpdateMode), 1);
    EXPECT_EQ(spy.Count(kFirmwareUpdateScreen), 1);
    // The dialogue may open by itself, but the update must not be confirmed for the user.
    EXPECT_EQ(spy.Count(kFirmwareUpdateYes), 0);
    EXPECT_EQ(Text(u"Firmware Update Message"), u"Audio output will stop while updating the firmware and Twitch will restart");
    for (const auto& m : mPorts.Sent("Twitch")) EXPECT_FALSE(m.size() > 6 && m[5] >= 0x71);
}

// Runs the whole dialogue twice. The first attempt is cut by pulling the device after at least ten
// of 40 blocks, and the second must deliver the full image from the start, with nothing carried
// over.
TEST_F(FirmwareTest, TwitchUpdateSendsEveryBlockAndStartsOverAfterAnUnplug) {
    const Stream image = TwitchImage(40);
    WriteImageFile("Twitch.fw", firmware::BuildImage(firmware::kModelTwitch, image));
    BusSpy spy({kFirmwareUpdateError, kMainScreen, kDisconnectAudio});
    Plug("Twitch");
    ASSERT_TRUE(WaitFor([&] { return gMIDIManager->CountInputManagers() == 1 && !mPorts.Sent("Twitch").empty(); }));
    // The unit reports version 31: the page offers the update.
    ASSERT_TRUE(WaitFor([&] {
        gMIDIManager->RunInputTasks();
        // Waits until the newest message is seven bytes long, the length of a version request. The
        // reply must not come earlier, because the request is what arms its capture.
        return !mPorts.Sent("Twitch").empty() && mPorts.Sent("Twitch").back().size() == 7;
    }));
    // Byte 9 is 0x1F, version 31, one below the current 32.
    mPorts.Receive("Twitch", {0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0x05, 0x00, 0x00, 0x1F, 0xF7});
    mPorts.WaitForDelivery();
    ASSERT_TRUE(WaitFor([&] {
        gMIDIManager->RunInputTasks();
        return Text(u"Firmware Status") == u"Update Available";
    }));
    EXPECT_TRUE(UpdateButtonShown());

    standin::StandInTwitch unit(mPorts);
    unit.Forget();
    // Unplugged after ten blocks: the error shows and the page stays.
    ClickYes();
    EXPECT_EQ(Text(u"Firmware Update Message"), u"Updating the Firmware.");
    // Each pass lets the manager take a step and then the unit answer it, until 190 of the 760
    // image bytes have arrived.
    ASSERT_TRUE(WaitFor([&] {
        gMIDIManager->RunInputTasks();
        unit.Answer();
        return unit.Image().size() >= 10 * 19;
    }));
    mPorts.Unplug("Twitch");
    ASSERT_TRUE(WaitFor([&] { return gMIDIManager->CountInputManagers() == 0 && spy.Count(kFirmwareUpdateError, 1) == 1; }));
    // The main screen is requested only when an update completes, so a count of 0 means that the
    // page stayed open with its error.
    EXPECT_EQ(spy.Count(kMainScreen), 0);
    // Both ports gone before the unit comes back (the scan closes the output after the input).
    ASSERT_TRUE(WaitFor([&] { return gMIDIManager->CountOutputManagers() == 0; }));

    // Plugged back, Yes starts from the first step and completes.
    Plug("Twitch");
    // The unit's managers are new after the replug, so the test waits for them again before Yes is
    // pressed.
    ASSERT_TRUE(WaitFor([&] { return gMIDIManager->CountInputManagers() == 1 && !mPorts.Sent("Twitch").empty(); }));
    unit.Forget();
    ClickYes();
    ASSERT_TRUE(WaitFor([&] {
        gMIDIManager->RunInputTasks();
        return unit.Answer();
    })) << [&] { const std::u16string t = Text(u"Firmware Update Message"); return std::string(t.begin(), t.end()); }() << " " << mPorts.Sent("Twitch").size() << " " << unit.Image().size();
    // After the unit's last answer the manager still needs task runs to finish and ask for the
    // main screen.
    ASSERT_TRUE(WaitFor([&] {
        gMIDIManager->RunInputTasks();
        return spy.Count(kMainScreen, 1) == 1;
    }));
    // Equality with the whole image shows that no block was missed, repeated or kept from the
    // broken attempt.
    EXPECT_EQ(unit.Image(), image);
    EXPECT_FLOAT_EQ(Progress(), 1.0f);
    // The spy lives through both attempts, and each press of Yes disconnects the audio once.
    EXPECT_EQ(spy.Count(kDisconnectAudio, 0), 2);
}

}  // namespace

namespace {

TEST_F(FirmwareTest, AHDXUpdateWalksItsStepsAndTheLastBlockFinishesIt) {
    // An image of the first 4096 bytes and two blocks of 256.
    WriteImageFile("AHDX.fw", firmware::BuildImage(firmware::kModelAHDX, Stream(4096 + 512, 0x11)));
    // No device is plugged in here: the input manager is opened by hand and the output manager
    // captures its bytes, so the test decides when each step runs.
    std::shared_ptr<CMIDIInputManager> input = gMIDIManager->OpenInputDevice(1, u"Allen&Heath Xone:DX");
    ASSERT_TRUE(input);
    midirig::Capturing<CMIDIOutputManagerAHDX> ahdx(2, u"Allen&Heath Xone:DX");
    BusSpy spy({kFirmwareUpdateComplete, kFirmwareUpdateError});
    const auto command = [](uint8_t cc, uint16_t parameter) {
        const auto c = firmware::AHDXCommand(cc, parameter);
        return Stream(c.begin(), c.end());
    };
    // Feeds the unit's reply first, then runs the task that acts on it, then collects what that
    // task queued. A length of 4 makes a short acknowledgement, F0 05 05 F7, and 300 makes a reply
    // that carries a block.
    const auto step = [&](bool reply, size_t replyLength = 4) {
        if (reply) {
            Stream r(replyLength, 0x05);
            r.front() = 0xF0;
            r.back() = 0xF7;
            input->OnMIDIMessage(Record(r));
        }
        ahdx.RunTask();
        ahdx.SendQueued();
        return ahdx.Take();
    };
    ClickYes();
    EXPECT_EQ(ahdx.UpdateState(), 1);
    ahdx.SendQueued();
    EXPECT_EQ(ahdx.Take(), midirig::Bytes{command(6, 0)});
    EXPECT_EQ(step(true), midirig::Bytes{command(5, 0)});  // erase
    EXPECT_TRUE(step(true).empty());                         // ready for the first block
    EXPECT_EQ(ahdx.UpdateState(), 3);
    // The parameter is the byte offset halved: 4096 gives 2048, and the next block at 4352 gives
    // 2176. A block reply by itself triggers no command; the next block is asked for after another
    // short reply.
    EXPECT_EQ(step(true), midirig::Bytes{command(3, 4096 / 2)});
    EXPECT_TRUE(step(true, 300).empty());
    EXPECT_EQ(step(true), midirig::Bytes{command(3, (4096 + 256) / 2)});
    step(true, 300);  // the block at the image's end
    DispatchPostedMessages();
    // The second block ends at 4096 + 512 = 4608, the size of the image, so the update finishes
    // and returns to state 0 without a further request.
    EXPECT_EQ(ahdx.UpdateState(), 0);
    EXPECT_EQ(spy.Count(kFirmwareUpdateComplete, 1), 1);
    EXPECT_FLOAT_EQ(Progress(), 1.0f);

    // A refusal stops the update with the error, and Yes starts again from its first step.
    ClickYes();
    ahdx.SendQueued();
    EXPECT_EQ(ahdx.Take(), midirig::Bytes{command(6, 0)});
    // As long as the acknowledgement accepted above, but with zeros in place of the 0x05 bytes.
    input->OnMIDIMessage(Record({0xF0, 0x00, 0x00, 0xF7}));
    ahdx.RunTask();
    DispatchPostedMessages();
    EXPECT_EQ(ahdx.UpdateState(), 6);
    EXPECT_EQ(spy.Count(kFirmwareUpdateError, 1), 1);
    // State 6 must not block a new start: command 6 goes out again, as on the first press.
    ClickYes();
    ahdx.SendQueued();
    EXPECT_EQ(ahdx.Take(), midirig::Bytes{command(6, 0)});
}

TEST_F(FirmwareTest, NSFXStreamsItsCheckedImageMessageByMessage) {
    // Three messages of 4, 3 and 5 bytes, 12 in all.
    const Stream image = {0xF0, 0x01, 0x02, 0xF7, 0xF0, 0x03, 0xF7, 0xF0, 0x04, 0x05, 0x06, 0xF7};
    Plug("Numark NSFX");
    // Plugging in makes the manager send at least 19 bytes. They have to be out before the
    // clearing below, or they would mix with the streams compared later.
    ASSERT_TRUE(WaitFor([&] { return SentStream("Numark NSFX").size() >= 19; }));
    mPorts.ClearSent();
    // A message without its end: refused, nothing sent.
    WriteImageFile("NSFX.fw", firmware::BuildImage(firmware::kModelNSFX, {0xF0, 0x01, 0x02}));
    ClickYes();
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(mPorts.Sent("Numark NSFX").empty());
    EXPECT_EQ(Text(u"Firmware Update Message").rfind(u"The firmware update cannot start: ", 0), 0u);

    WriteImageFile("NSFX.fw", firmware::BuildImage(firmware::kModelNSFX, image));
    ClickYes();
    EXPECT_EQ(Text(u"Firmware Update Message"), u"Updating the Firmware.");
    const Stream request = {0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x76, 0x75, 0x00, 0x01, 0x04, 0x01, 0x0F, 0x0F, 0x0F, 0x00, 0xF7};
    // Only this request may go out after Yes; the image waits until the unit accepts it.
    ASSERT_TRUE(WaitFor([&] { return SentStream("Numark NSFX") == request; }));
    // The unit says it takes the image: one message per step.
    mPorts.ClearSent();
    BroadcastMessage(kNS7FirmwareUpdateMode, 2);
    ASSERT_TRUE(WaitFor([&] {
        gMIDIManager->RunInputTasks();
        return SentStream("Numark NSFX").size() >= image.size();
    }));
    EXPECT_EQ(SentStream("Numark NSFX"), image);
    // The joined stream above would look the same however it was cut. Three sends for three
    // messages show that it was split at each 0xF7.
    EXPECT_EQ(mPorts.Sent("Numark NSFX").size(), 3u);
}

}  // namespace
