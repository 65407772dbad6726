/* A stand-in for libusb-1.0 that plays FTDI chips, for tests of the libftdi1 backend.
 *
 * The shared library exports the libusb_* functions that libftdi1 and the backend call, so
 * loaded ahead of the real libusb (LD_PRELOAD) it sits under the real libftdi1. It plays an
 * FT232R, an FT-X and an FT2232H: device and configuration descriptors, string descriptors,
 * EEPROM reads, the vendor requests of the serial engine, bulk transfers (synchronous, and
 * asynchronous bulk-in completed while a thread handles events) with two modem-status bytes at
 * the head of every packet, the latency timer, time-outs, stalls and bus errors (also cutting a
 * transfer short that carries packets already), unplugging (calls then answer "no device"), a
 * busy interface and a permission failure. Like libusb it
 * keeps a per-handle cache of claimed interfaces: a claim found there is not passed to the
 * "kernel", and a USB reset that takes another handle's claim away leaves that cache as it
 * was (the claim then looks fine to libusb while the kernel has bound its serial driver again). Every request
 * is logged. Bytes the chip's UART receives can be paced at a chosen byte rate; without RTS/CTS
 * flow control a full receive FIFO drops bytes, as the chip does.
 *
 * Tests drive it through the usbdouble_* functions below (looked up with dlsym, see
 * UsbDoubleClient.h).
 */
#ifndef TARSIL_USBDOUBLE_H
#define TARSIL_USBDOUBLE_H

#ifdef __cplusplus
extern "C" {
#endif

enum usbdouble_kind { USBDOUBLE_FT232R = 1, USBDOUBLE_FTX = 2, USBDOUBLE_FT2232H = 3 };

enum usbdouble_fault {
    USBDOUBLE_FAULT_ACCESS = 1, /* opening is refused: LIBUSB_ERROR_ACCESS */
    USBDOUBLE_FAULT_BUSY = 2    /* another program holds the interfaces: LIBUSB_ERROR_BUSY */
};

enum usbdouble_request_kind {
    USBDOUBLE_OPEN = 1,
    USBDOUBLE_CLOSE,
    USBDOUBLE_CLAIM,
    USBDOUBLE_RELEASE,
    USBDOUBLE_DETACH_KERNEL,
    USBDOUBLE_ATTACH_KERNEL,
    USBDOUBLE_RESET_DEVICE,
    USBDOUBLE_STRING,   /* string descriptor read: index in value */
    USBDOUBLE_CONTROL,  /* control transfer: request type, request, value, index, length */
    USBDOUBLE_BULK_IN,  /* port, length asked, result = bytes delivered or error */
    USBDOUBLE_BULK_OUT, /* port, length given, result = bytes taken or error */
    USBDOUBLE_CLEAR_HALT /* port, endpoint in value */
};

struct usbdouble_request {
    int device; /* id from usbdouble_plug */
    int port;   /* 0 = A (or the only port), 1 = B; -1 when not port-specific */
    int kind;   /* usbdouble_request_kind */
    int requestType;
    int request;
    int value;
    int index;
    int length;
    int result;
};

typedef void (*usbdouble_write_fn)(void* user, int device, int port, const unsigned char* data,
                                   int length);

/* Unplugs everything, forgets handlers and clears the log. */
void usbdouble_reset(void);
/* Plugs in a chip. portPath is the hub port chain, e.g. "1.4". Empty strings are chips whose
 * EEPROM holds no such string (and no string descriptor). Returns the device id (> 0). */
int usbdouble_plug(int kind, int bus, const char* portPath, const char* manufacturer,
                   const char* product, const char* serial);
/* The USB address the next chip plugged in gets (addresses otherwise count up). */
void usbdouble_set_next_address(int address);
/* Unplugs a chip: it leaves the device list, calls on its handles answer LIBUSB_ERROR_NO_DEVICE
 * and waiting transfers end. */
void usbdouble_unplug(int device);
void usbdouble_set_faults(int device, int faults);
/* The device's next `count` string-descriptor reads fail (LIBUSB_ERROR_TIMEOUT, as a read that
 * a busy hub lets time out). */
void usbdouble_fail_strings(int device, int count);
/* The chip leaves the bus (as usbdouble_unplug) right after its next `count` string-descriptor
 * reads, the last of them answered: a chip unplugged while it is being read. */
void usbdouble_unplug_after_strings(int device, int count);
/* 1 when the serial kernel driver is bound to the port's interface. */
int usbdouble_kernel_driver_attached(int device, int port);
/* 1 when some handle has claimed the port's interface. */
int usbdouble_claimed(int device, int port);

/* Byte rate of the chip's UART receiver (bytes per second); 0 = bytes appear at once and the
 * receive FIFO never overflows (the default). */
void usbdouble_set_byte_rate(int device, int port, double bytesPerSecond);
/* Bytes that the instrument sends to the chip (they reach the host through bulk-in). */
void usbdouble_send(int device, int port, const unsigned char* data, int length);
/* The port's bulk-in endpoint halts: bulk-in transfers end with a stall (LIBUSB_TRANSFER_STALL,
 * LIBUSB_ERROR_PIPE) until the host clears the halt (libusb_clear_halt). */
void usbdouble_stall_in(int device, int port);
/* The port's next `count` bulk-in transfers end with a bus error (LIBUSB_TRANSFER_ERROR,
 * LIBUSB_ERROR_IO), as on a noisy cable. */
void usbdouble_fail_in(int device, int port, int count);
/* A fault that cuts a bulk-in transfer short: once `packets` more full packets have gone into
 * the port's bulk-in transfers, the transfer that took the last of them ends at once, carrying
 * those packets (actual length), with a stall (stall != 0; the endpoint then stays halted until
 * the host clears it) or with a bus error (stall == 0; later transfers go on). */
void usbdouble_fault_in_after(int device, int port, int packets, int stall);
/* Bytes sent but not yet taken by the host, and bytes lost to a full receive FIFO. */
long long usbdouble_pending(int device, int port);
long long usbdouble_dropped(int device, int port);

/* Called, outside the double's lock, with every byte block the host writes to the port; it may
 * call usbdouble_send. Without a handler the bytes are kept for usbdouble_take_written. */
void usbdouble_set_write_handler(int device, int port, usbdouble_write_fn fn, void* user);
int usbdouble_take_written(int device, int port, unsigned char* buffer, int size);
/* Clear To Send held off after this many more bytes (bulk-out then times out); -1 = never. */
void usbdouble_set_write_limit(int device, int port, int bytes);

/* Gates hold a kind of request until opened again: device-list scans wait in
 * libusb_get_device_list, bulk-in transfers before they look for data (a transfer that a
 * saturated line keeps filling). usbdouble_gate_waiting counts the calls held. */
enum usbdouble_gate { USBDOUBLE_GATE_LIST = 0, USBDOUBLE_GATE_BULK_IN = 1 };
void usbdouble_set_gate(int gate, int closed);
int usbdouble_gate_waiting(int gate);

/* Whether bulk transfers are logged (default 1). */
void usbdouble_set_log_bulk(int on);
int usbdouble_log_count(void);
/* Copies log entry i; returns 0 when there is none. */
int usbdouble_log_entry(int i, struct usbdouble_request* entry);
void usbdouble_clear_log(void);

#ifdef __cplusplus
}
#endif

#endif
