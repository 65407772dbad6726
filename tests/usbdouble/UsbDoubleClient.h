/*
 * Gives tests typed inline wrappers around the double's C functions, so a test can plug devices,
 * inject faults, exchange data and read the request log without linking to the double. Each
 * wrapper goes through USBDOUBLE_CALL, which looks its symbol up by name on first use, keeps the
 * pointer and aborts the program when the symbol is absent. A program started by hand therefore
 * calls ensurePreloaded before the first wrapper.
 */
#pragma once

// Reaches the libusb test double's control functions from a test or benchmark program. The
// double is loaded ahead of libusb with LD_PRELOAD (ctest sets it; ensurePreloaded re-runs a
// program by hand with it), so its functions are looked up at run time.

#include "UsbDouble.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace UsbDouble {

// The cast to F is unchecked, so F must be the symbol's real pointer type; USBDOUBLE_CALL takes it
// from the declaration.
template <typename F>
F function(const char* name)
{
    void* f = dlsym(RTLD_DEFAULT, name);
    if (!f) {
        std::fprintf(stderr, "The libusb test double is not loaded (%s missing): run with "
                             "LD_PRELOAD=<path to libtarsil_usbdouble.so>\n", name);
        // Returning null instead would make the wrapper call through a null pointer.
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

// Each place that uses the macro has its own static pointer, so dlsym runs once there. decltype
// does not evaluate its operand, so naming the function creates no link-time reference to it.
#define USBDOUBLE_CALL(name) ([] { static const auto f = function<decltype(&::name)>(#name); return f; }())

inline bool loaded()
{
    // One symbol serves as the probe, and its absence is a normal answer here, not a reason to
    // abort.
    return dlsym(RTLD_DEFAULT, "usbdouble_plug") != nullptr;
}

// Runs the program again with the double preloaded when it is not yet (by-hand runs).
inline void ensurePreloaded(char** argv, const char* library)
{
    // The variable survives the exec and stops a loop: if the library could not be preloaded, the
    // second run returns here instead of starting a third.
    if (loaded() || std::getenv("TARSIL_USBDOUBLE_REEXEC"))
        return;
    std::string preload = library;
    // The double goes first, ahead of libraries already listed: "a.so" becomes "<library>:a.so".
    if (const char* old = std::getenv("LD_PRELOAD"))
        preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv("TARSIL_USBDOUBLE_REEXEC", "1", 1);
    // AddressSanitizer otherwise stops a program whose runtime is not first in the library list,
    // which a preloaded library can cause.
    std::string asan = "verify_asan_link_order=0";
    if (const char* old = std::getenv("ASAN_OPTIONS"))
        asan += std::string(":") + old;
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    // The link names the running binary whatever argv[0] or the current directory is. On success
    // execv does not return and main starts afresh, so work done earlier is repeated.
    execv("/proc/self/exe", argv);
    std::perror("execv");
}

inline void reset() { USBDOUBLE_CALL(usbdouble_reset)(); }
inline int plug(int kind, int bus, const char* portPath, const char* manufacturer,
                const char* product, const char* serial)
{
    return USBDOUBLE_CALL(usbdouble_plug)(kind, bus, portPath, manufacturer, product, serial);
}
inline void unplug(int device) { USBDOUBLE_CALL(usbdouble_unplug)(device); }
inline void setNextAddress(int address) { USBDOUBLE_CALL(usbdouble_set_next_address)(address); }
inline void setFaults(int device, int faults) { USBDOUBLE_CALL(usbdouble_set_faults)(device, faults); }
inline void failStrings(int device, int count) { USBDOUBLE_CALL(usbdouble_fail_strings)(device, count); }
inline void unplugAfterStrings(int device, int count)
{
    USBDOUBLE_CALL(usbdouble_unplug_after_strings)(device, count);
}
inline bool kernelDriverAttached(int device, int port)
{
    // The C interface reports truth as an int, and any nonzero value counts as true.
    return USBDOUBLE_CALL(usbdouble_kernel_driver_attached)(device, port) != 0;
}
inline bool claimed(int device, int port) { return USBDOUBLE_CALL(usbdouble_claimed)(device, port) != 0; }
inline void setByteRate(int device, int port, double rate)
{
    USBDOUBLE_CALL(usbdouble_set_byte_rate)(device, port, rate);
}
inline void send(int device, int port, const void* data, int length)
{
    USBDOUBLE_CALL(usbdouble_send)(device, port, static_cast<const unsigned char*>(data), length);
}
inline void stallIn(int device, int port) { USBDOUBLE_CALL(usbdouble_stall_in)(device, port); }
inline void failIn(int device, int port, int count) { USBDOUBLE_CALL(usbdouble_fail_in)(device, port, count); }
inline void faultInAfter(int device, int port, int packets, bool stall)
{
    USBDOUBLE_CALL(usbdouble_fault_in_after)(device, port, packets, stall ? 1 : 0);
}
inline long long pending(int device, int port) { return USBDOUBLE_CALL(usbdouble_pending)(device, port); }
inline long long dropped(int device, int port) { return USBDOUBLE_CALL(usbdouble_dropped)(device, port); }
inline void setWriteHandler(int device, int port, usbdouble_write_fn fn, void* user)
{
    USBDOUBLE_CALL(usbdouble_set_write_handler)(device, port, fn, user);
}
inline int takeWritten(int device, int port, void* buffer, int size)
{
    return USBDOUBLE_CALL(usbdouble_take_written)(device, port,
                                                  static_cast<unsigned char*>(buffer), size);
}
inline void setWriteLimit(int device, int port, int bytes)
{
    USBDOUBLE_CALL(usbdouble_set_write_limit)(device, port, bytes);
}
inline void setGate(int gate, bool closed) { USBDOUBLE_CALL(usbdouble_set_gate)(gate, closed ? 1 : 0); }
inline int gateWaiting(int gate) { return USBDOUBLE_CALL(usbdouble_gate_waiting)(gate); }
inline void setLogBulk(bool on) { USBDOUBLE_CALL(usbdouble_set_log_bulk)(on ? 1 : 0); }
inline int logCount() { return USBDOUBLE_CALL(usbdouble_log_count)(); }
inline bool logEntry(int i, usbdouble_request* r) { return USBDOUBLE_CALL(usbdouble_log_entry)(i, r) != 0; }
inline void clearLog() { USBDOUBLE_CALL(usbdouble_clear_log)(); }

} // namespace UsbDouble
