// CUserOutputController: a source of output values. The hub keeps one binding per registered
// (id, deck) and asks the controller for the current value at every poll; when the controller
// names a setting, the hub restores it at registration and writes every change of it.
//
// The poll itself (the inherited update step) arrives with the hub's output side.
#pragma once

#include <cstdint>
#include <string>

class CDeckManager;
class UserIO_MessageData;

class CUserOutputController {
public:
    virtual ~CUserOutputController() = default;

    // Fills the scratch message (or makes a new one when none is given) with the current value of
    // the id; null when there is no value now.
    virtual UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                               int32_t property) = 0;
    // The name of the setting that holds the id's value, empty for none; persist 1 or more lets
    // the hub read and write it.
    virtual std::u16string GetSettingName(int32_t id, int32_t deck, int32_t property, int32_t& persist) {
        (void)id, (void)deck, (void)property;
        persist = 0;
        return {};
    }
    // 1 float (stored as value x 10000), 0 integer, anything else boolean.
    virtual int32_t GetValueKind(int32_t id) {
        (void)id;
        return 0;
    }
    // The value used while the setting is absent.
    virtual float GetDefaultValue(int32_t id) {
        (void)id;
        return 0.0f;
    }

    int32_t mOutputDeckSet = 0;
    CDeckManager* mOutputDeckManager = nullptr;
    int32_t mPropertyCount = 1;
    int32_t mFirstProperty = 0;
};
