/*
 * Checks how the state of the network is derived from three sources: interface attributes in
 * sysfs, the names and bits of the platform's network services, and the machine itself. The sysfs
 * cases build a small directory tree for each row and read it back, so they don't depend on real
 * interfaces. The name and bit mappings are called directly. The last test goes through the real
 * provider and can therefore check only that some kind comes back.
 */
#include "tavri_platform_linux/linux_connectivity_provider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/run_task.h"
#include "support/temp_dir.h"
#include "tavri_expert_mode/network_connection_type_service.h"

namespace tavri {
namespace {

using T = ConnectivityTransport;
using M = MobileNetworkStatus;
using C = ConnectionType;

// A fake /sys/class/net: each interface a folder of attribute files.
void writeFile(const std::filesystem::path& file, const std::string& text) {
    // An output stream creates the file but not its folders, so these have to come first.
    std::filesystem::create_directories(file.parent_path());
    // Attributes in sysfs end with a newline, so the reader has to cope with one.
    std::ofstream(file) << text << "\n";
}

TEST(SysfsConnectivity, InterfacesThatAreUp) {
    struct Interface {
        std::string name, operstate, type, devType;
        bool wireless = false, virtualDevice = false, tun = false;
    };
    struct Case {
        std::vector<Interface> interfaces;
        ConnectivityReport expected;
    };
    // Being up is not enough, and not being up is no bar: the virtual bridge docker0 is up but
    // ignored, while tun0 counts as a VPN with the state "unknown". A wireless interface that is
    // "dormant" doesn't count yet.
    const std::vector<Case> cases{
        {{}, {T::none}},
        {{{"lo", "unknown", "772", ""}, {"eth0", "down", "1", ""}}, {T::none}},
        {{{"eth0", "up", "1", ""}, {"wlan0", "up", "1", "wlan", true}}, {T::ethernet, T::wifi}},
        {{{"docker0", "up", "1", "bridge", false, true}, {"wlp2s0", "dormant", "1", "wlan", true}},
         {T::none}},
        {{{"tun0", "unknown", "65534", "", false, true, true}, {"wwan0", "up", "519", "wwan"}},
         {T::vpn, T::mobile}},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so no interface is left over from the one before.
        test::TempDir sys;
        const auto root = sys.path() / "class" / "net";
        std::filesystem::create_directories(root);
        for (const auto& i : c.interfaces) {
            // As in the real sysfs, the class folder holds only links. Whether a device is virtual
            // shows in the path the link leads to.
            const auto device = (i.virtualDevice ? sys.path() / "devices" / "virtual" / "net"
                                                 : sys.path() / "devices" / "pci") /
                                i.name;
            writeFile(device / "operstate", i.operstate);
            // Written as 1 even for the interface that is down, so the carrier can't be what tells
            // the cases apart.
            writeFile(device / "carrier", "1");
            writeFile(device / "type", i.type);
            writeFile(device / "uevent",
                      "INTERFACE=" + i.name + (i.devType.empty() ? "" : "\nDEVTYPE=" + i.devType));
            // The folder stays empty: its presence alone marks the interface as wireless.
            if (i.wireless)
                std::filesystem::create_directories(device / "wireless");
            if (i.tun)
                writeFile(device / "tun_flags", "0x1001");
            std::filesystem::create_directory_symlink(device, root / i.name);
        }
        EXPECT_EQ(readSysfsConnectivity(root), c.expected) << c.interfaces.size();
    }
}

TEST(LinuxConnectivity, PlatformNames) {
    EXPECT_EQ(networkManagerTransport("802-3-ethernet"), T::ethernet);
    EXPECT_EQ(networkManagerTransport("802-11-wireless"), T::wifi);
    EXPECT_EQ(networkManagerTransport("gsm"), T::mobile);
    EXPECT_EQ(networkManagerTransport("wireguard"), T::vpn);
    // Loopback is left out altogether, whereas a bridge is a connection of a kind without a name
    // of its own.
    EXPECT_EQ(networkManagerTransport("loopback"), std::nullopt);
    EXPECT_EQ(networkManagerTransport("bridge"), T::other);
    EXPECT_EQ(mobileStatusFromAccessTechnologies(0), M::otherMobile);
    // With several bits set the newest generation wins: bit 4 alone is 2G, but together with bit
    // 14 the result is 4G, and bit 15 beside bit 14 gives 5G.
    EXPECT_EQ(mobileStatusFromAccessTechnologies((1u << 4) | (1u << 14)), M::mobile4g);
    EXPECT_EQ(mobileStatusFromAccessTechnologies(1u << 15 | 1u << 14), M::mobile5g);
    EXPECT_EQ(mobileStatusFromAccessTechnologies(1u << 8), M::mobile3g);
    EXPECT_EQ(mobileStatusFromAccessTechnologies(1u << 4), M::mobile2g);
}

TEST(LinuxConnectivity, ThisMachineAnswers) {
    // Whatever this machine has, the system provider gives a kind and never fails.
    const NetworkConnectionTypeService service(linuxConnectivityProvider());
    const C kind = test::runTask(service.getConnectionType());
    // The kind differs from machine to machine, so only "unknown" is ruled out.
    EXPECT_NE(kind, C::unknown);
}

}  // namespace
}  // namespace tavri
