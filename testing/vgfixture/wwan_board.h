// Board pieces of the modem cards for tests: the kernel's tty class with the attributes
// that tie a port to its card, the card and SIM files of "/proc/sysinfo", the PCIe slot
// files, device nodes, the SIM driver FIFO and recording readers of the FIFOs that the
// modem daemon writes. Everything is made below a TempRoot.
//
// tty class layout (the device directories are real directories, the class entries
// relative links to them, so that a chdir into "/sys/class/tty/NAME" followed by
// "../../../devnum" (ttyHS) or "../../../../devnum" (ttyUSB) stays inside the root):
//
//   /sys/devices/wwan<card>/usb<devnum>/devnum
//   ttyUSB: .../usb<devnum>/if<i>/ttyUSBn/{wwan_index}   .../ttyUSBn/tty/ttyUSBn/device -> ../..
//   ttyHS:  .../usb<devnum>/if<i>/tty/ttyHSn/{wwan_index,hsotype}
//   /sys/class/tty/NAME -> ../../devices/.../NAME
//
// Device nodes: a pty slave becomes "<root>/dev/NAME" by a bind mount of its /dev/pts
// entry (a symbolic link would be refused by the daemon, and a node made with mknod
// outside devpts opens with EIO). Bind mounts need root and a private mount namespace:
// call vgfix::privateMounts() first (while the process is still single-threaded).
#pragma once

#include "temp_root.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vgfix {

// --- tty class -------------------------------------------------------------------------

// Creates the USB device directory of a card with its "devnum" file; returns its path
// inside the root (absolute host path).
std::string usbDevice(const TempRoot &root, int card, int devnum);
// Adds a ttyUSB port below a USB device: "device/wwan_index" holds the card index
// (no file when wwanIndex is negative).
void ttyUsbPort(const TempRoot &root, const std::string &usbDev, int number, int wwanIndex);
// Adds a ttyHS port below a USB device: "wwan_index" (none when negative) and "hsotype"
// (none when empty).
void ttyHsPort(const TempRoot &root, const std::string &usbDev, int number, int wwanIndex,
               const std::string &hsotype);
// Adds a class entry that is no modem port ("ttyS0", "console", ".hidden"...).
void ttyOther(const TempRoot &root, const std::string &name);
// Removes a tty's class entry.
void ttyRemove(const TempRoot &root, const std::string &name);
// Removes a USB device directory with everything below it.
void usbDeviceRemove(const std::string &usbDev);

// --- board files -----------------------------------------------------------------------

// "/proc/sysinfo/wwan<card>/{type,slot,operModes}" (and "serviceTypes" when not empty).
void wwanCard(const TempRoot &root, int card, const std::string &type, int slot,
              const std::string &operModes = "PPP", const std::string &serviceTypes = "");
// "/proc/sysinfo/sim<sim>/{slot,state}".
void simSlot(const TempRoot &root, int sim, int slot, bool inserted = true);
// "/proc/pcie<slot>/{power,perst}" ("active", "inactive" or "unsupported").
void pcieSlot(const TempRoot &root, int slot, const std::string &power = "active",
              const std::string &perst = "inactive");
// "/tmp/progress/<name>" (startup, swupdate, fwupdate, config).
void progressMarker(const TempRoot &root, const std::string &name);
// "/tmp/status/gnss0/device" holding "/dev/<tty>".
void gnssDevice(const TempRoot &root, const std::string &tty);

// --- device nodes ----------------------------------------------------------------------

// Bind-mounts an existing device (such as a pty slave "/dev/pts/7") on "<root><boardPath>".
void bindNode(const TempRoot &root, const std::string &boardPath, const std::string &device);
// Undoes bindNode and removes the file; nothing when nothing is mounted there.
void unbindNode(const TempRoot &root, const std::string &boardPath);
// "/dev/cdc-wdm<n>": a character node with /dev/null's numbers.
void cdcWdm(const TempRoot &root, int n);
// A character node of a major number no driver serves: opening it fails (ENXIO/ENODEV).
void deadNode(const TempRoot &root, const std::string &boardPath);

// --- FIFOs -----------------------------------------------------------------------------

// "/dev/sim": a FIFO whose write end this object holds, so that a reader never sees end
// of file; report() writes one report of the inserted-SIM bit set ("%x\n").
class SimDriverFifo {
public:
    explicit SimDriverFifo(const TempRoot &root, const std::string &boardPath = "/dev/sim");
    ~SimDriverFifo();
    SimDriverFifo(const SimDriverFifo &) = delete;
    SimDriverFifo &operator=(const SimDriverFifo &) = delete;
    void report(uint32_t bits);
    // Writes any text (for reports that must not parse).
    void raw(const std::string &text);

private:
    int fd_ = -1;
};

// A recording reader of a FIFO (such as "/tmp/status/cell-warden/wwan0/configure" or
// "/tmp/status/uplink-warden/notify"): creates it, holds it open for reading and for
// writing (a closing writer never ends the reads) and collects what arrives.
class FifoRecorder {
public:
    FifoRecorder(const TempRoot &root, const std::string &boardPath);
    ~FifoRecorder();
    FifoRecorder(const FifoRecorder &) = delete;
    FifoRecorder &operator=(const FifoRecorder &) = delete;

    // Everything read so far.
    std::string data();
    // The complete lines read so far (without their LF).
    std::vector<std::string> lines();
    // Waits until a complete line equal to text arrived; false after timeoutMs.
    bool waitForLine(const std::string &text, int timeoutMs = 5000);
    // Waits until at least n bytes arrived.
    bool waitForBytes(size_t n, int timeoutMs = 5000);

private:
    void drain();
    int readFd_ = -1;
    int keepFd_ = -1;
    std::string data_;
};

} // namespace vgfix
