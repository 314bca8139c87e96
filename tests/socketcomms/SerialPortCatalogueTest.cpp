/*
 * Checks how COM names are matched to device files: from a map file in a resources directory when
 * there is one, otherwise from a scan of a device directory. The resources directory is state
 * shared by the whole program, so the fixture clears it after each test. The last test covers the
 * exclusive open that keeps two users off one device.
 */
#include "socketcomms/SerialPortCatalogue.h"

#include "core/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace SerialPortCatalogueTestFile {

using namespace Halvorn::SocketComms;
using Entry = SerialPortCatalogue::Entry;

namespace {

class SerialPortCatalogueTest : public testing::Test {
protected:
    void TearDown() override { SerialPortCatalogue::setResourcesDirectory({}); }
    void writeMap(const std::string& content) {
        std::ofstream(directory / SerialPortCatalogue::mapFileName, std::ios::binary) << content;
    }

    TemporaryDirectory temporary;
    std::filesystem::path directory = temporary.path();
};

TEST_F(SerialPortCatalogueTest, MapFileDecidesAndIsReadAtEveryLookup) {
    SerialPortCatalogue::setResourcesDirectory(directory);
    // Six lines leave two ports: the CR and the blanks around name and device are stripped, while
    // an empty line, one without "=", an empty name and an empty device give no entry.
    writeMap("COM1=/dev/pts/5\r\n  COM3 = /dev/ttyUSB0  \n\nnot a mapping\n=/dev/x\nCOM4=\n");
    EXPECT_EQ(SerialPortCatalogue::getPorts(), (std::vector<Entry>{{"COM1", "/dev/pts/5"}, {"COM3", "/dev/ttyUSB0"}}));
    EXPECT_EQ(SerialPortCatalogue::findDevice("COM3"), std::filesystem::path("/dev/ttyUSB0"));
    EXPECT_EQ(SerialPortCatalogue::findDevice("COM2"), std::nullopt);

    // Only the file changes here; a catalogue that kept the first map would still answer
    // /dev/ttyUSB0.
    writeMap("COM3=/dev/ttyACM0\n");
    EXPECT_EQ(SerialPortCatalogue::findDevice("COM3"), std::filesystem::path("/dev/ttyACM0"));
}

TEST_F(SerialPortCatalogueTest, WithoutMapFileTheDevicesAreListed) {
    SerialPortCatalogue::setResourcesDirectory(directory);
    EXPECT_EQ(SerialPortCatalogue::getPorts(), SerialPortCatalogue::listDevices("/dev"));
    SerialPortCatalogue::setResourcesDirectory({});
    EXPECT_EQ(SerialPortCatalogue::getPorts(), SerialPortCatalogue::listDevices("/dev"));
}

TEST_F(SerialPortCatalogueTest, DevicesNumberedByFamilyThenNumber) {
    // As text, ttyS10 would sort before ttyS2. The last five names lack a known family, a number,
    // or have something after the number, and must be skipped.
    for (const char* name : {"ttyACM1", "ttyS10", "ttyUSB0", "ttyS2", "ttyS0", "ttyACM0", "ttySX", "ttyS", "tty0",
                             "ttyUSB0.lock", "console"}) {
        std::ofstream(directory / name) << "";
    }
    const std::vector<Entry> expected = {
        {"COM1", directory / "ttyS0"},   {"COM2", directory / "ttyS2"},   {"COM3", directory / "ttyS10"},
        {"COM4", directory / "ttyUSB0"}, {"COM5", directory / "ttyACM0"}, {"COM6", directory / "ttyACM1"},
    };
    EXPECT_EQ(SerialPortCatalogue::listDevices(directory), expected);
    EXPECT_TRUE(SerialPortCatalogue::listDevices(directory / "missing").empty());
}

TEST_F(SerialPortCatalogueTest, ExclusiveOpenExcludesASecondOpener) {
    const auto file = directory / "ttyS0";
    std::ofstream(file) << "";
    const int first = SerialPortCatalogue::openExclusive(file);
    ASSERT_GE(first, 0);
    // Both opens come from this process, so the exclusion must also hold between two descriptors
    // of one process.
    EXPECT_EQ(SerialPortCatalogue::openExclusive(file), -1);
    EXPECT_FALSE(SerialPortCatalogue::probe(file));
    ::close(first);
    EXPECT_TRUE(SerialPortCatalogue::probe(file));
    EXPECT_FALSE(SerialPortCatalogue::probe(directory / "missing"));
}

}  // namespace

}  // namespace SerialPortCatalogueTestFile
