#include "controllers/MIDIManager.h"

#include "MessageIds.h"
#include "controllers/ControllerTable.h"
#include "controllers/HardwareIO.h"
#include "controllers/MIDIDeviceInputManagers.h"
#include "controllers/MIDIDeviceOutputManagers.h"
#include "controllers/MIDIDisplayManager.h"
#include "controllers/MIDIDropoutLog.h"
#include "controllers/MIDIInputManager.h"
#include "controllers/MIDIOutputManager.h"
#include "controllers/MIDIPresetFile.h"
#include "core/BuiltInData.h"
#include "core/Folders.h"
#include "core/MessageBus.h"
#include "core/MessageReceiver.h"
#include "core/Task.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "gui/GUIMIDIAssignableControl.h"
#include "platform/FileNames.h"
#include "platform/Threads.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <tinyxml2.h>

CMIDIManager* gMIDIManager = nullptr;

namespace {

std::string Narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool IsPresent(const std::vector<std::string>& present, const std::string& path) {
    return std::any_of(present.begin(), present.end(), [&](const std::string& p) { return SameTextIgnoringCase(p, path); });
}

constexpr std::u16string_view kAutoSaveName = u"AUTO_SAVE";

// AUTO_SAVE, read and parsed; null when there is none (no data folder, no file) or when it cannot be
// read or parsed, which a line says.
std::unique_ptr<tinyxml2::XMLDocument> ReadAutoSave() {
    if (midipreset::PresetFilePath(kAutoSaveName).empty()) return nullptr;
    std::string text, error;
    bool missing = false;
    auto document = std::make_unique<tinyxml2::XMLDocument>();
    if (!midipreset::ReadPresetFile(kAutoSaveName, text, &error, &missing) ||
        !midipreset::ParsePresetText(text, *document, &error)) {
        if (!missing) std::fprintf(stderr, "MIDI: AUTO_SAVE not applied, the built-in presets stay: %s\n", error.c_str());
        return nullptr;
    }
    return document;
}

// The device name of the controller whose mapping a saved preset holds; empty when it names none.
std::string SavedDeviceOf(const tinyxml2::XMLDocument& document) {
    const char* device = document.RootElement()->Attribute(midipreset::kDeviceAttribute);
    return device ? device : "";
}

}  // namespace

// The manager's task on the GUI thread: it runs the input managers' task steps (a learned message
// committed once it has stood long enough, bindings by name that a preset load on another thread
// left), and after a layout load binds every manager's named mappings to the new elements. The input
// managers are run here rather than each on its own: one that the hardware thread closes is never
// left behind in the scheduler's list.
class CMIDIMappingTask : public CTask, public CMessageReceiver {
public:
    explicit CMIDIMappingTask(CMIDIManager& manager) : mManager(manager) {
        SubscribeInternalMessage(kFinishedLoadingLayoutXML, this);
    }
    ~CMIDIMappingTask() override { UnsubscribeInternalMessage(kFinishedLoadingLayoutXML, this); }

    // Due at every tick while a controller is open (its step only looks at the managers' atomics when
    // nothing waits); with none there is nothing to step.
    float GetUrgency(uint32_t) override { return mManager.HasOpenDevices() ? 1.0f : -1.0f; }
    void Run() override { mManager.RunInputTasks(); }
    bool OnMessage(int32_t id, intptr_t, intptr_t) override {
        if (id != kFinishedLoadingLayoutXML) return false;
        mManager.ResolveControlNames();
        return false;
    }

private:
    CMIDIManager& mManager;
};

CMIDIManager::CMIDIManager()
    : mMappingTask(std::make_unique<CMIDIMappingTask>(*this)), mWake(std::make_unique<platform::Event>(false)) {
    std::fill(std::begin(mInputSlots), std::end(mInputSlots), -1);
    std::fill(std::begin(mOutputSlots), std::end(mOutputSlots), -1);
    mMappingTask->Activate();
    mWorker = std::thread([this] { WorkerLoop(); });
    mDropoutLog = std::make_unique<CMIDIDropoutLog>();
}

void CMIDIManager::StopWorker() {
    mRunning.store(false);
    mWake->Set();
    if (mWorker.joinable()) mWorker.join();
    if (mDropoutLog) mDropoutLog->Stop();
}

CMIDIManager::~CMIDIManager() {
    mMappingTask->Deactivate();
    StopWorker();
    {
        CLockGuard guard(mInputLock);
        while (!mInputs.empty()) CloseInputManager(mInputs.back().get());
    }
    {
        CLockGuard guard(mOutputLock);
        while (!mOutputs.empty()) CloseOutputManager(mOutputs.back().get());
    }
    CancelPostedMessagesAbout(this);
}

// ---------------------------------------------------------------------------------------------
// Devices

std::shared_ptr<CMIDIInputManager> CMIDIManager::OpenInputDevice(int32_t portId, const char16_t* deviceName) {
    CLockGuard guard(mInputLock);
    const std::u16string_view name = deviceName ? deviceName : u"";
    for (size_t i = mInputs.size(); i-- > 0;)
        if (i < mInputs.size() && name == mInputs[i]->mDeviceName) CloseInputManager(mInputs[i].get());
    for (const auto& manager : mInputs)
        if (manager->mPortId == portId) return manager;
    const ControllerTableRow* row = FindControllerRowByDeviceName(name);
    if (!row) return nullptr;
    std::shared_ptr<CMIDIInputManager> manager = MakeMIDIInputManager(portId, deviceName, row);
    RegisterInputPort(portId);
    mInputs.push_back(manager);
    mInputCount.store(static_cast<int32_t>(mInputs.size()), std::memory_order_release);
    // Only a device that got a manager is announced: receivers look it up by the port.
    PostBusMessage(kMIDIInputDeviceConnected, portId, reinterpret_cast<intptr_t>(this));
    return manager;
}

CMIDIOutputManager* CMIDIManager::OpenOutputDevice(int32_t portId, const char16_t* deviceName) {
    CLockGuard guard(mOutputLock);
    const std::u16string_view name = deviceName ? deviceName : u"";
    for (size_t i = mOutputs.size(); i-- > 0;)
        if (i < mOutputs.size() && name == mOutputs[i]->mDeviceName) CloseOutputManager(mOutputs[i].get());
    // A manager of the port that is still open is kept: closing it here left the device without
    // one, never activated.
    if (CMIDIOutputManager* existing = FindOutputManagerByHandle(portId)) return existing;
    const ControllerTableRow* row = FindControllerRowByDeviceName(name);
    if (!row) return nullptr;
    std::shared_ptr<CMIDIOutputManager> manager = MakeMIDIOutputManager(portId, deviceName, row);
    manager->SetDisplayManager(MakeMIDIDisplayManager(row->modelMessageId, *manager));
    CMIDIOutputManager* made = manager.get();
    RegisterOutputPort(portId);
    mOutputs.push_back(std::move(manager));
    mOutputCount.store(static_cast<int32_t>(mOutputs.size()), std::memory_order_release);
    // A worker with no output to flush sleeps until one opens.
    mWake->Set();
    PostBusMessage(kMIDIOutputDeviceConnected, portId, reinterpret_cast<intptr_t>(this));
    return made;
}

void CMIDIManager::CloseInputManager(CMIDIInputManager* manager) {
    CLockGuard guard(mInputLock);
    auto found = std::find_if(mInputs.begin(), mInputs.end(), [&](const auto& m) { return m.get() == manager; });
    if (found == mInputs.end()) return;
    const ControllerTableRow* rows = GetControllerRows();
    for (int32_t i = 0, n = GetControllerRowCount(); i < n; ++i)
        if (rows[i].extraMessageId != -1 && rows[i].deviceName && std::u16string_view(rows[i].deviceName) == manager->mDeviceName)
            PostBusMessage(rows[i].extraMessageId, 0, reinterpret_cast<intptr_t>(this));
    PostBusMessage(kMIDIInputDeviceDisconnected, manager->mPortId, reinterpret_cast<intptr_t>(this));
    std::printf("\nDestroying MIDI Input Manager %s\n%s\n", Narrow(manager->mDeviceName).c_str(), manager->mInterfacePath.c_str());
    UnregisterInputPort(manager->mPortId);
    // The port's own reference may keep it a little longer, until the port is closed.
    mInputs.erase(found);
    mInputCount.store(static_cast<int32_t>(mInputs.size()), std::memory_order_release);
}

void CMIDIManager::CloseOutputManager(CMIDIOutputManager* manager) {
    CLockGuard guard(mOutputLock);
    auto found = std::find_if(mOutputs.begin(), mOutputs.end(), [&](const auto& m) { return m.get() == manager; });
    if (found == mOutputs.end()) return;
    PostBusMessage(kMIDIOutputDeviceDisconnected, manager->mPortId, reinterpret_cast<intptr_t>(this));
    UnregisterOutputPort(manager->mPortId);
    mOutputs.erase(found);
    mOutputCount.store(static_cast<int32_t>(mOutputs.size()), std::memory_order_release);
}

bool CMIDIManager::RegisterPort(int32_t (&slots)[kRegistrationSlots], int32_t& last, int32_t portId, const char* what) {
    int32_t free = -1;
    for (int32_t i = 0; i < kRegistrationSlots; ++i) {
        if (slots[i] == portId) {
            std::printf("Can't have 2 of the same %s device\n", what);
            return false;
        }
        if (free < 0 && slots[i] == -1) free = i;
    }
    if (free < 0) return false;
    slots[free] = portId;
    last = free;
    return true;
}

void CMIDIManager::RegisterInputPort(int32_t portId) {
    CLockGuard guard(mInputLock);
    RegisterPort(mInputSlots, mLastInputSlot, portId, "input");
}

void CMIDIManager::RegisterOutputPort(int32_t portId) {
    CLockGuard guard(mOutputLock);
    RegisterPort(mOutputSlots, mLastOutputSlot, portId, "output");
}

void CMIDIManager::UnregisterInputPort(int32_t portId) {
    CLockGuard guard(mInputLock);
    for (int32_t& slot : mInputSlots)
        if (slot == portId) slot = -1;
}

void CMIDIManager::UnregisterOutputPort(int32_t portId) {
    CLockGuard guard(mOutputLock);
    for (int32_t& slot : mOutputSlots)
        if (slot == portId) slot = -1;
}

void CMIDIManager::ResetMIDIRegistrations() {
    CLockGuard input(mInputLock);
    CLockGuard output(mOutputLock);
    std::fill(std::begin(mInputSlots), std::end(mInputSlots), -1);
    std::fill(std::begin(mOutputSlots), std::end(mOutputSlots), -1);
    mLastInputSlot = 0;
    mLastOutputSlot = 0;
}

bool CMIDIManager::IsInputPortRegistered(int32_t portId) {
    CLockGuard guard(mInputLock);
    return std::find(std::begin(mInputSlots), std::end(mInputSlots), portId) != std::end(mInputSlots);
}

CMIDIInputManager* CMIDIManager::FindInputManagerByHandle(int32_t portId) {
    for (const auto& manager : mInputs)
        if (manager->mPortId == portId) return manager.get();
    return nullptr;
}

CMIDIInputManager* CMIDIManager::FindInputManagerByName(std::u16string_view name) {
    for (const auto& manager : mInputs)
        if (name == manager->mDeviceName) return manager.get();
    return nullptr;
}

CMIDIOutputManager* CMIDIManager::FindOutputManagerByHandle(int32_t portId) {
    for (const auto& manager : mOutputs)
        if (manager->mPortId == portId) return manager.get();
    return nullptr;
}

CMIDIOutputManager* CMIDIManager::FindOutputManagerByName(std::u16string_view name) {
    for (const auto& manager : mOutputs)
        if (name == manager->mDeviceName) return manager.get();
    return nullptr;
}

std::shared_ptr<CMIDIInputManager> CMIDIManager::GetInputManagerOfPort(int32_t portId) {
    CLockGuard guard(mInputLock);
    for (const auto& manager : mInputs)
        if (manager->mPortId == portId) return manager;
    return nullptr;
}

int32_t CMIDIManager::CountInputManagers() {
    CLockGuard guard(mInputLock);
    return static_cast<int32_t>(mInputs.size());
}

int32_t CMIDIManager::CountOutputManagers() {
    CLockGuard guard(mOutputLock);
    return static_cast<int32_t>(mOutputs.size());
}

int32_t CMIDIManager::CountHardwareInputManagers() {
    CLockGuard guard(mInputLock);
    return static_cast<int32_t>(std::count_if(mInputs.begin(), mInputs.end(), [](const auto& m) { return m->mHardware; }));
}

int32_t CMIDIManager::CountHardwareOutputManagers() {
    CLockGuard guard(mOutputLock);
    return static_cast<int32_t>(std::count_if(mOutputs.begin(), mOutputs.end(), [](const auto& m) { return m->mHardware; }));
}

void CMIDIManager::CloseHardwareInputManagers() {
    CLockGuard guard(mInputLock);
    for (int32_t guardCount = 0; guardCount < 256; ++guardCount) {
        auto last = std::find_if(mInputs.rbegin(), mInputs.rend(), [](const auto& m) { return m->mHardware; });
        if (last == mInputs.rend()) break;
        CloseInputManager(last->get());
    }
}

void CMIDIManager::CloseHardwareOutputManagers() {
    CLockGuard guard(mOutputLock);
    for (int32_t guardCount = 0; guardCount < 256; ++guardCount) {
        auto last = std::find_if(mOutputs.rbegin(), mOutputs.rend(), [](const auto& m) { return m->mHardware; });
        if (last == mOutputs.rend()) break;
        CloseOutputManager(last->get());
    }
}

void CMIDIManager::CloseMissingInputManagers(const std::vector<std::string>& present) {
    CLockGuard guard(mInputLock);
    for (size_t i = mInputs.size(); i-- > 0;)
        if (mInputs[i]->mHardware && !IsPresent(present, mInputs[i]->mInterfacePath)) CloseInputManager(mInputs[i].get());
}

void CMIDIManager::CloseMissingOutputManagers(const std::vector<std::string>& present) {
    CLockGuard guard(mOutputLock);
    for (size_t i = mOutputs.size(); i-- > 0;)
        if (mOutputs[i]->mHardware && !IsPresent(present, mOutputs[i]->mInterfacePath)) CloseOutputManager(mOutputs[i].get());
}

std::vector<int32_t> CMIDIManager::CollectHardwarePortIds(bool outputs) {
    std::vector<int32_t> ids;
    if (outputs) {
        CLockGuard guard(mOutputLock);
        for (const auto& m : mOutputs)
            if (m->mHardware && ids.size() < 5) ids.push_back(m->mPortId);
    } else {
        CLockGuard guard(mInputLock);
        for (const auto& m : mInputs)
            if (m->mHardware && ids.size() < 5) ids.push_back(m->mPortId);
    }
    return ids;
}

// ---------------------------------------------------------------------------------------------
// Activation

void CMIDIManager::ActivateMIDIDevices() {
    // AUTO_SAVE is the whole input mapping as the user left a controller: its built-in presets with
    // what was learned on them (a learned binding replaces the built-in one of its message and of
    // its control), or the preset the preset page loaded, or the page's emptied mapping. For that
    // controller it takes the built-in presets' place on the input side; the output side keeps them.
    // It is read and parsed here, before any lock, when some controller waits to be activated.
    bool waiting = false;
    {
        CLockGuard guard(mInputLock);
        for (const auto& m : mInputs) waiting = waiting || IsInputPortRegistered(m->mPortId);
    }
    const std::unique_ptr<tinyxml2::XMLDocument> autoSave = waiting ? ReadAutoSave() : nullptr;
    const std::string savedDevice = autoSave ? SavedDeviceOf(*autoSave) : std::string();

    const ControllerTableRow* rows = GetControllerRows();
    for (int32_t i = 0, n = GetControllerRowCount(); i < n; ++i) {
        const ControllerTableRow& row = rows[i];
        if (!row.deviceName || !*row.deviceName) continue;
        mInputLock.Lock();
        mOutputLock.Lock();
        CMIDIInputManager* input = FindInputManagerByName(row.deviceName);
        CMIDIOutputManager* output = FindOutputManagerByName(row.deviceName);
        if (!input || !output || !IsInputPortRegistered(input->mPortId)) {
            mOutputLock.Unlock();
            mInputLock.Unlock();
            continue;
        }
        if (row.prepareDeviceFlag && !mPrepared.load()) {
            mOutputLock.Unlock();
            mInputLock.Unlock();
            output->PrepareDevice();
            mPrepared.store(true);
            return;
        }
        const std::string device = Utf8FromWide(row.deviceName);
        const bool saved = autoSave && savedDevice == device;
        if (autoSave && !saved && savedDevice.empty())
            std::printf("MIDI: AUTO_SAVE names no controller: the built-in presets stay\n");
        else if (autoSave && !saved)
            std::printf("MIDI: AUTO_SAVE holds the mapping of \"%s\", not of \"%s\": the built-in presets stay\n",
                        savedDevice.c_str(), device.c_str());
        for (int32_t p = 0; p < row.builtInPresetCount && row.builtInPresets; ++p) {
            const CBuiltInBlob* blob = row.builtInPresets[p];
            if (!blob) continue;
            std::string text, error;
            if (!DecipherBuiltInText(*blob, text, error)) {
                std::fprintf(stderr, "MIDI: the built-in preset \"%s\": %s\n", blob->name, error.c_str());
                continue;
            }
            std::string copy = text;
            if (!saved) input->LoadPresetText(copy.c_str());
            output->LoadOutputPreset(copy.c_str());
            std::fill(copy.begin(), copy.end(), '\0');
            std::fill(text.begin(), text.end(), '\0');
        }
        if (saved) input->LoadPreset(*autoSave);
        gPlatterType.store(row.platterType);
        PostBusMessage(kChangeModeRequest, row.modelMessageId, 0);
        if (row.extraMessageId != -1) PostBusMessage(row.extraMessageId, 1, reinterpret_cast<intptr_t>(this));
        // These two models' outputs are activated by the audio engine when the audio connects.
        if (row.modelMessageId != 859 && row.modelMessageId != 878) output->Activate();
        UnregisterInputPort(input->mPortId);
        UnregisterOutputPort(output->mPortId);
        mOutputLock.Unlock();
        mInputLock.Unlock();
    }
}

// ---------------------------------------------------------------------------------------------
// List-wide operations

void CMIDIManager::StartMIDILearn(CGUIMIDIAssignableControl* target, int32_t modifierWord) {
    CLockGuard guard(mInputLock);
    for (const auto& m : mInputs) m->StartLearning(target, modifierWord);
}

void CMIDIManager::CancelMIDILearn() {
    CLockGuard guard(mInputLock);
    for (const auto& m : mInputs) m->CancelLearning();
}

// Like a learned binding, a removed or reversed one is kept in AUTO_SAVE for the next start.
void CMIDIManager::UnassignMIDIControl(CGUIMIDIAssignableControl* control, int32_t modifierWord) {
    CLockGuard guard(mInputLock);
    for (const auto& m : mInputs) m->UnassignControlMappings(control, modifierWord);
    SavePresets(std::u16string(kAutoSaveName));
}

void CMIDIManager::ToggleMappingReversed(CGUIMIDIAssignableControl* control, int32_t modifierWord) {
    CLockGuard guard(mInputLock);
    // A control that learns each message kind (a jog wheel) reverses its turn, not its touch.
    const int32_t eventType = control && control->LearnsEachMessageKind() ? kMIDIControlChange : -1;
    for (const auto& m : mInputs) {
        CLockGuard mapping(m->mMappingLock);
        if (MIDIInputMapping* entry = m->FindControlMappingRecord(control, modifierWord, eventType))
            entry->reversed = !entry->reversed;
    }
    SavePresets(std::u16string(kAutoSaveName));
}

CMIDIInputManager::MappingDescription CMIDIManager::FindControlMapping(CGUIMIDIAssignableControl* control, int32_t modifierWord,
                                                                       int32_t eventType) {
    CLockGuard guard(mInputLock);
    for (const auto& m : mInputs) {
        const CMIDIInputManager::MappingDescription description = m->DescribeControlMapping(control, modifierWord, eventType);
        if (description.status != 0) return description;
    }
    return {};
}

void CMIDIManager::ClearMappingsAndAutoSave() {
    CLockGuard guard(mInputLock);
    for (const auto& m : mInputs) m->ClearAllMappings();
    SavePresets(std::u16string(kAutoSaveName));
}

bool CMIDIManager::SavePresets(const std::u16string& name) {
    CLockGuard guard(mInputLock);
    if (mInputs.empty()) return false;
    const std::u16string path = midipreset::PresetFilePath(name);
    if (path.empty()) return false;
    for (const auto& m : mInputs)
        if (m->SavePreset(path)) return true;
    return false;
}

bool CMIDIManager::LoadPresetFileIntoInputs(const std::u16string& name) {
    // The file is read before any lock is taken.
    std::string text, error;
    if (!midipreset::ReadPresetFile(name, text, &error)) {
        std::fprintf(stderr, "MIDI preset not loaded: %s\n", error.c_str());
        return false;
    }
    CLockGuard guard(mInputLock);
    bool any = false;
    for (const auto& m : mInputs) any = m->LoadPresetText(text.c_str()) || any;
    return any;
}

void CMIDIManager::ForgetControl(CGUIMIDIAssignableControl* input, CMIDIOutCapableControl* output) {
    if (input) {
        CLockGuard guard(mInputLock);
        for (const auto& m : mInputs) m->ForgetControl(input);
    }
    if (output) {
        CLockGuard guard(mOutputLock);
        for (const auto& m : mOutputs) m->ForgetControl(output);
    }
}

void CMIDIManager::ResolveControlNames() {
    {
        CLockGuard guard(mInputLock);
        for (const auto& m : mInputs) m->ResolveControlNames();
    }
    CLockGuard guard(mOutputLock);
    for (const auto& m : mOutputs) m->ResolveControlNames();
}

bool CMIDIManager::RunInputTasks() {
    // The GUI thread never waits for the hardware thread here: a busy list is tried next tick.
    std::vector<std::shared_ptr<CMIDIInputManager>> due;
    if (!mInputLock.TryLock()) return false;
    const uint32_t now = platform::MillisecondClock();
    for (const auto& m : mInputs)
        if (m->GetUrgency(now) > 0.0f) due.push_back(m);
    mInputLock.Unlock();
    // Run outside the list lock: a learn commit saves the preset through the list.
    for (const auto& m : due) m->Run();
    bool outputsDue = false;
    std::vector<std::shared_ptr<CMIDIOutputManager>> devicesDue;
    if (mOutputLock.TryLock()) {
        for (const auto& m : mOutputs) {
            outputsDue = m->HasNamesPending() || outputsDue;
            if (m->GetTaskUrgency(now) > 0.0f) devicesDue.push_back(m);
        }
        mOutputLock.Unlock();
    }
    // A device's own step runs outside the list lock (it may ask for a capture, which takes the input
    // lock first); its reference keeps a manager the hardware thread closes meanwhile.
    for (const auto& m : devicesDue) m->RunTask();
    if (outputsDue) {
        CLockGuard guard(mOutputLock);
        for (const auto& m : mOutputs) m->ResolveControlNames();
    }
    return !due.empty() || outputsDue || !devicesDue.empty();
}

void CMIDIManager::LoadPresetTextIntoInputs(const char* text) {
    CLockGuard guard(mInputLock);
    for (const auto& m : mInputs) m->LoadPresetText(text);
}

void CMIDIManager::DispatchSysex(int32_t portId, const MIDIOutRecord& packet) {
    std::shared_ptr<CMIDIInputManager> manager = GetInputManagerOfPort(portId);
    if (manager) manager->OnMIDIMessage(packet);
}

uint8_t* CMIDIManager::GetSysexBuffer(int32_t portId) {
    CLockGuard guard(mInputLock);
    CMIDIInputManager* m = FindInputManagerByHandle(portId);
    return m ? m->SysexBuffer() : nullptr;
}

int32_t CMIDIManager::GetSysexLength(int32_t portId) {
    CLockGuard guard(mInputLock);
    CMIDIInputManager* m = FindInputManagerByHandle(portId);
    return m ? m->mSysexLength.load() : 0;
}

void CMIDIManager::SetSysexLength(int32_t portId, int32_t length) {
    CLockGuard guard(mInputLock);
    if (CMIDIInputManager* m = FindInputManagerByHandle(portId)) m->mSysexLength.store(length);
}

void CMIDIManager::RequestSysexCapture(std::u16string_view name) {
    CLockGuard guard(mInputLock);
    if (CMIDIInputManager* m = FindInputManagerByName(name)) m->RequestSysexCapture();
}

bool CMIDIManager::IsSysexCaptured(std::u16string_view name) {
    CLockGuard guard(mInputLock);
    CMIDIInputManager* m = FindInputManagerByName(name);
    return m && m->IsSysexCaptured();
}

MIDIOutRecord CMIDIManager::TakeCapturedSysex(std::u16string_view name) {
    CLockGuard guard(mInputLock);
    CMIDIInputManager* m = FindInputManagerByName(name);
    return m ? m->TakeCapturedSysex() : MIDIOutRecord{};
}

// ---------------------------------------------------------------------------------------------
// Output side

void CMIDIManager::FlushOutputs(bool force) {
    CLockGuard guard(mOutputLock);
    if (mClosing.load()) return;
    const uint32_t now = platform::MillisecondClock();
    for (const auto& m : mOutputs) {
        if (!force && !m->IsFlushDue(now)) continue;
        m->UpdateDisplay();
        m->SendQueued();
    }
}

void CMIDIManager::DeactivateAllMIDIOutputs() {
    CLockGuard guard(mOutputLock);
    mClosing.store(true);
    for (const auto& m : mOutputs) m->Deactivate();
}

void CMIDIManager::QueueBytesToOutput(std::u16string_view name, const uint8_t* bytes, size_t length) {
    CLockGuard guard(mOutputLock);
    if (CMIDIOutputManager* m = FindOutputManagerByName(name)) m->QueueBytes(bytes, length);
}

void CMIDIManager::SetDeviceOutputMode(std::u16string_view name, bool suspended) {
    CLockGuard guard(mOutputLock);
    if (CMIDIOutputManager* m = FindOutputManagerByName(name)) m->mSuspended.store(suspended);
}

void CMIDIManager::ActivateOutput(std::u16string_view name) {
    CLockGuard guard(mOutputLock);
    if (CMIDIOutputManager* m = FindOutputManagerByName(name)) m->Activate();
}

void CMIDIManager::SendClockMessages(const MIDIOutRecordList& records) {
    if (records.empty()) return;
    {
        std::lock_guard<std::mutex> clock(mClockMutex);
        if (!mClock || !mClock->IsRunning()) return;
    }
    CLockGuard guard(mOutputLock);
    if (!gDeckManager || gDeckManager->mMIDIClockOutput.load() == 0) return;
    for (const auto& m : mOutputs) m->SendNow(records);
}

std::shared_ptr<CMIDIClock> CMIDIManager::GetSharedMIDIClock() {
    std::lock_guard<std::mutex> guard(mClockMutex);
    if (!mClock) {
        platform::Event* wake = mWake.get();
        mClock = std::make_shared<CMIDIClock>([wake] { wake->Set(); });
    }
    return mClock;
}

void CMIDIManager::WorkerLoop() {
    using platform::MillisecondClock;
    // MIDI clock is due to the millisecond: the worker runs before the machine's ordinary threads,
    // under real-time scheduling where it is permitted (on a busy machine a nice value still left it
    // waking later than its send-ahead), but after the audio threads. At that priority a loop that
    // never waited would hold a processor from every ordinary thread: a pass that does not wait
    // leaves the next one a clock or beat to send (which moves the next due time on by its
    // interval) or a flush (which moves the next flush on by at least 5 ms).
    platform::SetCurrentThreadPriority(platform::ThreadPriority::RealTimeBelowAudio);
    // The first flush is due at once, whichever half of its 32 bits the millisecond clock is in.
    mNextFlushTime = MillisecondClock();
    while (mRunning.load()) {
        const double t0 = CMIDIClock::NowMicroseconds();
        const uint32_t now = MillisecondClock();
        const bool flushDue = static_cast<int32_t>(now - mNextFlushTime) >= 0;
        if (flushDue) FlushOutputs(false);
        std::shared_ptr<CMIDIClock> clock;
        {
            std::lock_guard<std::mutex> guard(mClockMutex);
            clock = mClock;
        }
        // Where the ports hold a message until its time, a clock goes ahead of it: a worker that
        // wakes late still puts it on time.
        const double ahead = clock && gHardwareIO.load() ? CHardwareIO::MIDISendAheadMicroseconds() : 0.0;
        if (clock) {
            const MIDIOutRecordList due = clock->CollectDueMessages(CMIDIClock::NowMicroseconds(), ahead);
            if (!due.empty()) SendClockMessages(due);
        }
        const double t1 = CMIDIClock::NowMicroseconds();
        const double remaining = 10000.0 - (t1 - t0);
        if (flushDue) mNextFlushTime = MillisecondClock() + static_cast<uint32_t>(std::max(remaining, 5000.0) / 1000.0);
        double waitUs = std::max(remaining, 0.0);
        if (clock && clock->IsRunning()) waitUs = std::min(waitUs, clock->NextDueTime() - ahead - t1);
        const int64_t untilFlush = static_cast<int32_t>(mNextFlushTime - MillisecondClock());
        waitUs = std::min(waitUs, static_cast<double>(std::max<int64_t>(untilFlush, 0)) * 1000.0);
        bool idle = !clock || !clock->IsRunning();
        if (idle) {
            CLockGuard guard(mOutputLock);
            idle = mOutputs.empty();
        }
        // Whole milliseconds on the wake event; the last part of a wait for a clock precisely,
        // rounded up: a wait under a microsecond would not sleep at all. With no output to flush
        // and no clock to send, nothing is due until an output opens or the clock starts, and
        // either wakes it.
        if (idle)
            mWake->Wait(platform::kInfinite);
        else if (waitUs >= 1000.0)
            mWake->Wait(static_cast<uint32_t>(waitUs / 1000.0));
        else if (waitUs > 0.0)
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(std::ceil(waitUs))));
    }
}
