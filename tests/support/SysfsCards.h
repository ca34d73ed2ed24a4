// A sysfs tree of the test's own, for the life of the object, with sound cards laid out as the
// kernel lays them out: /class/sound/cardN leads to the card below its device, whose "device" link
// leads back to that device, and a USB card's device is an interface of the USB device that carries
// the ids.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class SysfsCards {
public:
    explicit SysfsCards(const std::string& name)
        : mRoot(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(mRoot / "class/sound");
    }
    ~SysfsCards() {
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }
    SysfsCards(const SysfsCards&) = delete;
    SysfsCards& operator=(const SysfsCards&) = delete;

    std::string Root() const { return mRoot.string(); }

    // Card N with its id, on interface 1.0 of a USB device with the ids (hexadecimal as sysfs
    // writes them).
    void AddUsbCard(int card, const std::string& id, const std::string& vendor, const std::string& product) {
        const std::filesystem::path device = mRoot / ("devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(card));
        std::filesystem::create_directories(device);
        std::ofstream(device / "idVendor") << vendor << "\n";
        std::ofstream(device / "idProduct") << product << "\n";
        AddCard(device / (device.filename().string() + ":1.0"), card, id);
    }
    // Card N with its id, on a PCI device (no USB ids above it).
    void AddPciCard(int card, const std::string& id) {
        const std::filesystem::path device = mRoot / "devices/pci0000:00/0000:00:1f.3";
        std::filesystem::create_directories(device);
        std::ofstream(device / "vendor") << "0x8086\n";
        AddCard(device, card, id);
    }

private:
    void AddCard(const std::filesystem::path& device, int card, const std::string& id) {
        const std::string name = "card" + std::to_string(card);
        const std::filesystem::path folder = device / "sound" / name;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "id") << id << "\n";
        std::filesystem::create_directory_symlink("../../../" + device.filename().string(), folder / "device");
        std::filesystem::create_directory_symlink(folder, mRoot / "class/sound" / name);
    }

    std::filesystem::path mRoot;
};
