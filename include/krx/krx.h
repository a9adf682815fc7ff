/** @file krx.h
 * @brief The C interface of the KRX service library, a mobile phone's serial
 * service protocol; its reference starts at the module krx (man 3 krx). */
#ifndef KRX_KRX_H
#define KRX_KRX_H

#include <stdint.h>

/** @defgroup krx The KRX service library
 * @brief A mobile phone's serial service protocol: ports, KRX Frames, the bootstrap
 * loader, the phone's services and its EEPROM stores.
 *
 * A program opens a port with WComOpen, talks to the phone through the handle it
 * gets, and closes it with WComClose. The functions fall into the modules below,
 * one per section of krx.h.
 *
 * @par Results and the last error
 * Every function has C linkage and reports failure through its result and the
 * library-wide last error (WComGetLastError); none throws. Results are 1 for
 * success and 0 for failure unless a function says otherwise. A function that
 * fails for a reason of its own leaves one ErrorCode in the last error: the row of
 * the function-name table in bits 31 to 16, the row of the message table in bits
 * 15 to 0, so 0x00010036 reads "WComOpen" / "Device already in use"
 * (WComGetErrorFunction, WComGetErrorString).
 * Where a call underneath failed first and the function adds no code of its own,
 * the code of that call stays. The last error is 0 at start and never cleared: a
 * successful call leaves it as it was, and a few leave a code behind on success
 * (each says so). The EEPROM store keeps its own last EE error (GiveLastEeError).
 *
 * @par Text
 * Every text the library takes (a path, a device name) is UTF-8. On Windows, text
 * whose bytes are not valid UTF-8 is read in the ANSI code page instead, so that a
 * program written for the narrow Win32 calls can hand over its paths as they are
 * (Windows-1252 writes a u with an umlaut as the one byte 0xFC).
 * ANSI text that happens to be valid UTF-8 as well (rare: a letter with an accent
 * right before one of the signs 0x80 to 0xBF) is read as UTF-8. Every text the
 * library gives back is UTF-8.
 *
 * @par Null pointers
 * A null pointer where a function would read or write makes it fail at once with
 * its failure result, before anything is sent or read; NULL means something only
 * where a function's description says so.
 *
 * @par The line
 * A KRX Frame is a service byte, a length byte (the number of data bytes), a check
 * byte (service XOR length) and the data bytes; the first data byte of a request is
 * its opcode, and the phone answers on the same service with a Frame whose first
 * data byte repeats it. Numbers in the data are little-endian. In this reference
 * "05: 10 c" is a Frame on service 0x05 with the data bytes 0x10 and c; a suffix
 * gives a field's width in bytes (a4: a 4-byte address, n2: a 16-bit count).
 *
 * @par Waits
 * Every wait for an answer is bounded by the port's timeout, 250 ms after
 * WComOpen (WComSetTimeOut changes it). A function that needs another timeout for
 * one exchange sets it and puts the port's own back before it returns. The fixed
 * waits of each function are given with it.
 *
 * @par Answers
 * Frames carry no sequence number, so the library takes an answer only where it
 * cannot be another request's:
 * - An answer must fit its request: its service and opcode, its length (a memory
 *   read's is exactly 1 + the count, an EE read-data's exactly the count + 2, the
 *   other answers of a fixed layout exactly that; the DSP version, the allocation and
 *   the display type at least theirs), and the request's fields it repeats (the
 *   selector of WGetHardwareInfo, the pattern of WGenerateDisplayPattern, the
 *   instance of an EE invalidate). On the EE service the echo of another opcode is no
 *   status byte. An answer that does not fit is read and dropped as a late answer
 *   is, and the wait goes on; when none fits in time, the call fails as the function
 *   says for such an answer, or as for none (each function names its case).
 * - Each request written is an attempt; the port keeps those whose answer was not
 *   read. A request whose answer could be taken for such an attempt's (the same
 *   service and opcode; any EE request, since status answers name no opcode) goes
 *   out only when that answer has come, read and dropped, or its window has passed:
 *   counted from the attempt's send, KRX_LATE_ANSWER_TIMEOUTS (16) port timeouts
 *   or half as long again as the latest answer the port has seen, whichever is
 *   longer, never more than KRX_LATE_ANSWER_MAX_MS (30 s). A phone that answers
 *   every request in time leaves nothing to wait for.
 * - A request that repeats the last one written (the same bytes, nothing else sent
 *   since), as a retry does, goes out at once: the earlier attempt's answer is the
 *   answer to the same bytes.
 * - On a line known to go at its speed (a serial port or USB serial adapter on
 *   Linux: ttyS, ttyUSB, ttyAMA; and "sim:"), an answer whose header was complete
 *   before the request and a header could have crossed the line, and a Frame the same
 *   as the one just before it and right behind it (a copy), answer no request.
 *
 * What can still be mistaken: an answer later than its window (with the 250 ms
 * timeout: more than 4 s after its request was sent, for a port that has not seen
 * later ones) is taken by the next request of its service and opcode (any EE
 * request) that it fits, when it arrives while that request waits. So is a copy of
 * an answer that the phone sends again later than right behind it, and, on a line
 * whose speed is not known (a pseudo terminal, a USB modem, a network serial server,
 * a Windows COM port), any copy. An EE status
 * answer names no opcode, so a late refusal within those limits can fail another EE
 * request (never make one succeed). The answers that name nothing of their request
 * (echo-only acknowledges, memory and EE data, a hardware data answer, whose second
 * byte is not compared) can be told apart by their length alone.
 *
 * @par Threads and handles
 * All calls come from one thread: the port table, the last error and the last EE
 * error are process-wide and unguarded. A handle is issued by the library,
 * never 0 and never -1, and stays valid until WComClose; a handle that is not open
 * fails the call (with "Invalid Handle for COMPort" where the function looks the
 * handle up, else with the code of the device call that fails).
 */

#if defined(_WIN32)
#  if defined(KRX_BUILDING_LIBRARY) || defined(KRX_NO_DLLIMPORT)
     /* The library itself, and programs that link its static archive: krx.dll
      * exports the names of its module-definition file, made from this header,
      * so that a program built from the same code exports nothing. With
      * KRX_NO_DLLIMPORT, code that one build links with krx.dll and another with
      * the static archive calls the functions plainly; with the DLL the stubs of
      * its import library carry the calls (functions only, no data). */
#    define KRX_API
#  else
#    define KRX_API __declspec(dllimport)
#  endif
#else
/** @ingroup krx
 * Marks a declaration of the library's interface: exported from the shared library
 * (krx.dll on Windows); nothing else is. */
#  define KRX_API __attribute__((visibility("default")))
#endif

/** @ingroup krx
 * The calling convention of the library's functions and of the callbacks it calls:
 * __cdecl on Windows, in the 32-bit build as in the 64-bit one (where it is the only
 * one there is). It is the C compilers' own default, so that a caller that declares
 * the functions itself (a test station's own prototypes, Python's ctypes.CDLL, a
 * test tool's DLL call left at its C default) calls them right, and the names are
 * exported undecorated (WComOpen, not _WComOpen@8). The header says so at every
 * function, so that a program compiled with another default (MSVC's /Gz or /Gr)
 * calls them right too. Nothing elsewhere than on Windows. */
#if defined(_WIN32)
#  define KRX_CALL __cdecl
#else
#  define KRX_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** @defgroup krx_version Version
 * @ingroup krx
 * @brief The version of this header and of the library a program runs with.
 *
 * Versions count as MAJOR.MINOR.PATCH: a new MAJOR breaks programs built for an
 * older one (libkrx.so.MAJOR), a new MINOR adds to the interface, a new PATCH only
 * mends. A program compares the header it was built with (KRX_VERSION_*) with the
 * library it runs with (WGetLibraryVersion). This header is the one place the
 * version is written: the build, the packages and the manuals take it from here.
 * @{ */

/** The major version: programs built for another one do not run with this library. */
#define KRX_VERSION_MAJOR 1
/** The minor version: what it adds to the interface. */
#define KRX_VERSION_MINOR 1
/** The patch version: mends that change no interface. */
#define KRX_VERSION_PATCH 0
/** The three as one text, "1.1.0". */
#define KRX_VERSION_STRING "1.1.0"

/** @brief The version of the library this program runs with, e.g. "1.1.0".
 *
 * The text of KRX_VERSION_STRING as the library was built; it lives as long as the
 * library is loaded. Touches no table and never fails. */
KRX_API const char* KRX_CALL WGetLibraryVersion(void);

/** @} */

/** @defgroup krx_port Port table and line configuration
 * @ingroup krx
 * @brief Opening and closing ports, their line settings, timeouts and the ignition
 * line (DTR); the serial devices of the machine (WComListDevices).
 *
 * The library holds up to ten open ports, COM1 to COM10 (indices 0 to 9). COM n
 * resolves to a device name: the environment variable KRX_COMn if set (KRX_COM1
 * for index 0), else the name given with WComSetDeviceName, else the platform's own
 * (/dev/ttyS0 for COM1 on Linux, \\\\.\\COM1 on Windows). "sim:" names the virtual
 * phone in the process, "rfc2217://host:port" a serial device server on the
 * network, anything else a tty path.
 *
 * Only the speed (WComConfigure) and the parity (WComParity) change after open;
 * data bits (8) and stop bits (1) stay as WComOpen set them. The port keeps a new
 * setting only once the line has taken it: after a refused one the next change
 * applies the settings in force with its own value. Each change waits for the line
 * to settle before it returns.
 * @{ */

/** An open port, issued by WComOpen: never 0 and never -1. */
typedef int32_t PortHandle;

/** What WComOpen returns when the port does not open. */
#define KRX_INVALID_HANDLE ((PortHandle)-1)
/** The number of ports: COM1 to COM10, indices 0 to 9. */
#define KRX_PORT_COUNT 10

/** @brief Opens COM(index+1) and returns its handle.
 *
 * Opens the device COM(index+1) resolves to, exclusively, at @p baud with 8 data
 * bits, no parity, one stop bit and no flow control, RTS high and DTR (the
 * ignition line) low, and a read and write timeout of 250 ms; then waits 100 ms
 * for the line to settle.
 * @param index port index, 0 to 9
 * @param baud line speed in bits per second
 * @return the handle, or KRX_INVALID_HANDLE (-1).
 * @par Last error
 * - 0x00010001 WComOpen / "Could not open serial device": the index is not 0 to 9,
 *   or the device does not open (missing, busy, not permitted, server not reached).
 * - 0x00010036 WComOpen / "Device already in use": COM(index+1) is open already;
 *   the open port is not touched.
 * - 0x00010004 WComOpen / "Could not configure serial device": the device refused
 *   the line settings (it is closed again).
 * - 0x00010005 WComOpen / "Could not set timeout parameters" (closed again).
 * - 0x0001000F WComOpen / "Could not set RTS" (closed again). */
KRX_API PortHandle KRX_CALL WComOpen(int index, uint32_t baud);
/** @brief Closes the port and frees its entry of the port table.
 *
 * A trace that runs on the port ends with it (its file is closed). A tty gets back
 * the line settings it had before WComOpen (after what was written has left, within
 * 750 ms), so that a terminal is left as it was found.
 * @par Last error
 * - 0x00300037 WComClose / "Invalid Handle for COMPort": @p h is not open.
 * - 0x00300038 WComClose / "Could not close serial device": the device did not
 *   close; the port stays open under @p h, and a later WComClose may succeed. */
KRX_API int KRX_CALL WComClose(PortHandle h);
/** @brief Sets the line speed; parity, data and stop bits stay.
 *
 * Applies the port's settings with the new speed, raises RTS, then waits 2 ms and
 * 100 ms for the line to settle.
 * @par Last error
 * - 0x00040037 WComConfigure / "Invalid Handle for COMPort".
 * - 0x00040004 WComConfigure / "Could not configure serial device": the device
 *   refused the speed (0, or one it cannot run at).
 * - 0x0004000F WComConfigure / "Could not set RTS". */
KRX_API int KRX_CALL WComConfigure(PortHandle h, uint32_t baud);
/** @brief Sets the parity; the speed stays.
 *
 * Applies the port's settings with the new parity, raises RTS, then waits 10 ms.
 * @param parity 0 none, 1 odd, 2 even, 3 mark, 4 space
 * @par Last error
 * - 0x000A0037 WComParity / "Invalid Handle for COMPort".
 * - 0x000A0004 WComParity / "Could not configure serial device": a code above 4,
 *   or one the device refused.
 * - 0x000A000F WComParity / "Could not set RTS". */
KRX_API int KRX_CALL WComParity(PortHandle h, uint8_t parity);
/** @brief Reads the speed the device runs at now.
 *
 * Asks the device, not the port table.
 * @param[out] baud receives the speed
 * @par Last error
 * - 0x0025002C WGetComConfiguration / "Could not read configuration of serial
 *   device": @p h is not open, or the device could not be asked. */
KRX_API int KRX_CALL WGetComConfiguration(PortHandle h, uint32_t* baud);
/** @brief Sets the port's read and write timeout.
 *
 * A read returns as soon as all the bytes it asks for are in, or after
 * @p timeout_ms with what came; a write gives up after @p timeout_ms. Every wait for
 * an answer is bounded by this value.
 * @par Last error
 * - 0x00100037 WComSetTimeOut / "Invalid Handle for COMPort".
 * - 0x00100005 WComSetTimeOut / "Could not set timeout parameters": the device
 *   refused it; WComGetTimeOut still gives the value asked for. */
KRX_API int KRX_CALL WComSetTimeOut(PortHandle h, uint32_t timeout_ms);
/** @brief Gives the timeout last set on the port (250 ms after open).
 *
 * The device is not asked.
 * @param[out] timeout_ms receives the timeout in milliseconds
 * @par Last error
 * - 0x002F0037 WComGetTimeOut / "Invalid Handle for COMPort". */
KRX_API int KRX_CALL WComGetTimeOut(PortHandle h, uint32_t* timeout_ms);
/** @brief Raises the ignition line (DTR).
 * @return nonzero on success; 0 when the line did not switch, also on a device
 * without modem lines (a pseudo terminal). Sets no last error. */
KRX_API int KRX_CALL WSetIgnition(PortHandle h);
/** @brief Lowers the ignition line (DTR).
 * @return as WSetIgnition; sets no last error. */
KRX_API int KRX_CALL WResetIgnition(PortHandle h);
/** @brief Lowers the ignition line when @p off is nonzero, raises it when it is 0.
 * @return the result of WResetIgnition or WSetIgnition. */
KRX_API int KRX_CALL WControlIgnition(PortHandle h, int off);

/** @brief Names the device behind COM(index+1).
 *
 * For example "/dev/ttyUSB0", "sim:" or "rfc2217://host:port"; the next
 * WComOpen of the index opens it. The environment variable KRX_COMn still
 * overrides it; NULL or "" removes the name. An index outside 0 to 9 is ignored. */
KRX_API void KRX_CALL WComSetDeviceName(int index, const char* name);
/** @brief Writes the device name that COM(index+1) resolves to now.
 *
 * Writes at most @p size - 1 characters and a terminating zero byte into @p name.
 * @return 1 when the whole name fitted; 0 for an index outside 0 to 9, a NULL
 * buffer or a size below 1 (nothing written), and when the name was cut. */
KRX_API int KRX_CALL WComGetDeviceName(int index, char* name, int size);
/** @brief Why the last WComOpen could not open its device, in the operating system's words.
 *
 * Writes the reason ("permission denied", "no such device", "device is busy (held by
 * another program)", "a regular file, not a serial device", "a directory, not a serial
 * device", ...; for an "rfc2217://" name "connection refused", "server cannot be
 * reached" or "server did not negotiate", followed in brackets by the system's words
 * or what the server did where they say more: "connection refused (Connection reset by
 * peer)", "server cannot be reached (no answer within 3000 ms)", "server did not
 * negotiate (no answer within 1000 ms to the COM-PORT-OPTION)"; for a "sim:" name the
 * phone cannot take, the option: "no phone option 'colour'", "report= is written by
 * krx-phonesim only (krx-phonesim --report PATH)") into @p reason and, when
 * permission was denied, the name of the group that owns the device file into
 * @p group ("" otherwise). Each buffer gets at most its size - 1 characters and a
 * terminating zero byte; a NULL buffer or a size below 1 is left alone.
 * @param reason buffer for the reason, or NULL
 * @param reason_size its size in bytes
 * @param group buffer for the device file's group, or NULL
 * @param group_size its size in bytes
 * @return 1 when the last WComOpen failed at its device; 0, with both texts "", when
 * it opened, or failed before reaching the device (bad index, port in use) or while
 * setting it up: the last error (WComGetLastError) then says why. */
KRX_API int KRX_CALL WComGetOpenFailure(char* reason, int reason_size, char* group, int group_size);
/** @brief Why the port's latest read or write failed, in the operating system's words.
 *
 * Writes "read: " or "write: " and the reason into @p reason: the system's text of the
 * error the device call met ("read: Input/output error", "write: Broken pipe", the
 * text of GetLastError() on Windows), "the line hung up (POLLHUP)", "timed out" for
 * a write that did not finish in the port's timeout, or the device's own words
 * ("read: the virtual phone's cable is pulled"). A read that merely runs into its
 * timeout is no failure. The reason stays until the next failure or WComClose; the
 * trace of the port (WComStartDebugging) gets it as a line of its own, "1: T:t E:"
 * (a write) or "2: T:t E:" (a read) and the reason. The buffer gets at most
 * @p reason_size - 1 characters and a terminating zero byte; NULL or a size below 1
 * is left alone.
 * @param reason buffer for the reason, or NULL
 * @param reason_size its size in bytes
 * @return 1 when a read or write of the open port @p h has failed since WComOpen; 0,
 * with the text "", when none has or @p h is not open. */
KRX_API int KRX_CALL WComGetLineFailure(PortHandle h, char* reason, int reason_size);
/** @brief Whether the device behind the open port @p h went away.
 *
 * 1 once an operation on the port found its device gone: a tty that was unplugged
 * (EIO, a hang-up), a network connection the server closed, the virtual phone's
 * line pulled. The calls on the port then fail as on a silent line (with "No KRX
 * header received", say); this tells the operator why. It stays 1 until the port
 * is closed.
 * @return 1 when the device went away; 0 while it is there, and for a handle that
 * is not open. The last error stays. */
KRX_API int KRX_CALL WComDeviceWentAway(PortHandle h);
/** @brief Names the devices of the ports as section Devices of a configuration file says.
 *
 * Reads @p ini_file with the library's INI reader, the one the Contrast Adjust
 * application reads its configuration with, and calls WComSetDeviceName for each
 * key COM1 to COM10 of section Devices that it finds; the other ports keep their
 * names. KRX_COMn still overrides what the file says.
 *
 * @code
 * [Devices]
 * COM1 = /dev/ttyUSB0
 * COM2 = "sim:,power=off"
 * @endcode
 *
 * The rules are the INI reader's: section and key names compare without regard to
 * case, and blanks around them do not count; a value is the text after the first
 * '=', without the blanks around it and without a matching pair of quotes around
 * it; lines starting with ';' or '#' are comments, and so is a ';' or '#' after the
 * blanks that follow a value in quotes (COM1 = "/dev/ttyUSB0" ; bench 2). Only the
 * first section named Devices counts, and in it the first item of each key: a later
 * section of the same name, or a key given again, changes nothing. An item with an
 * empty value names no device. The file may be UTF-8 with or without a byte-order mark, UTF-16 with one
 * (what Notepad saves as "Unicode"), or on Windows text of the ANSI code page. A
 * file that is not a regular file (a folder, a FIFO, a device), holds a NUL
 * character or bytes of no such text, or is larger than 1 MiB (a line longer than
 * 4096 bytes) is not read at all: no name is set.
 * @param ini_file the file's path (see Text above)
 * @param reason buffer for why the file could not be read ("No such file or
 *        directory", "File holds a NUL byte", ...), or NULL; "" on success. It gets
 *        at most @p reason_size - 1 characters and a terminating zero byte.
 * @param reason_size its size in bytes
 * @return 1 when the file was read (whether or not it names a device); 0 when it
 * could not be, and for a NULL @p ini_file. The last error stays. */
KRX_API int KRX_CALL WComLoadDeviceNames(const char* ini_file, char* reason, int reason_size);
/** @brief Tries a device: opens it, sets its line, and closes it again at once.
 *
 * Opens @p device (a name as WComSetDeviceName takes it; WComGetDeviceName gives the
 * one of a port) exclusively, as WComOpen does, sets @p baud, @p data_bits (5 to 8),
 * @p parity (0 none, 1 odd, 2 even, 3 mark, 4 space) and @p stop_bits (1 or 2), and
 * closes it. Nothing is sent, and no modem line is set beyond what the open itself
 * does (a tty's DTR is lowered, as by WComOpen); a tty or COM device is tried without
 * waiting, a network server ("rfc2217://") within the bounds of its open (its
 * connection, negotiation and answers; WComTryDeviceWithin bounds them all). The port
 * table and the last error are not touched: a port that is open stays so, and its
 * device is then busy.
 * @param device the device to try
 * @param reason buffer for why it failed, as WComGetOpenFailure's ("no such
 *        device", "permission denied (group dialout)", "device is busy (held by
 *        another program)", ...) or "the device refused the line settings"; "" on
 *        success; or NULL. It gets at most @p reason_size - 1 characters and a
 *        terminating zero byte.
 * @param reason_size its size in bytes
 * @return 1 when the device opened and took the settings; 0 when it did not, for a
 * NULL or empty @p device, and for settings no line has. */
KRX_API int KRX_CALL WComTryDevice(const char* device, uint32_t baud, int data_bits, int parity,
                          int stop_bits, char* reason, int reason_size);

/** @brief Tries a device as WComTryDevice does, ending within @p bound_ms.
 *
 * Every wait of the trial (a network server's connection, negotiation and answers)
 * ends by @p bound_ms after the call at the latest: a server that has not answered
 * by then fails the trial with the reason of the wait it cut, naming the bound
 * ("server cannot be reached (no answer within 1000 ms)", "server did not negotiate
 * (no answer within 1000 ms to the COM-PORT-OPTION)"). A window's probe of its ports
 * keeps its own bound this way.
 * @param device the device to try
 * @param baud the line's speed, as WComTryDevice's
 * @param data_bits 5 to 8
 * @param parity 0 none, 1 odd, 2 even, 3 mark, 4 space
 * @param stop_bits 1 or 2
 * @param bound_ms the longest the trial may take; 0: each wait keeps the device's
 *        own bound, as WComTryDevice
 * @param reason buffer for why it failed, as WComTryDevice's, or NULL
 * @param reason_size its size in bytes
 * @return as WComTryDevice. */
KRX_API int KRX_CALL WComTryDeviceWithin(const char* device, uint32_t baud, int data_bits, int parity,
                                         int stop_bits, uint32_t bound_ms, char* reason,
                                         int reason_size);

/** @brief One serial device of this machine, as WComListDevices writes it.
 *
 * Every text ends with a zero byte and is "" where the machine does not tell it. The
 * layout only ever grows at its end: @p size says how much of it an entry holds. */
typedef struct KrxSerialDevice {
  /** Bytes of this entry that the library wrote: sizeof(KrxSerialDevice) of the
   * library's own header, or the caller's stride where that is smaller. Set it in the
   * first entry before the call (see WComListDevices). */
  uint32_t size;
  /** The name to open, e.g. as WComSetDeviceName's: "/dev/ttyUSB0", "COM3". */
  char device[256];
  /** Its stable name, which stays when the device is plugged in again elsewhere:
   * "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XK3C1B-if00-port0". "" where it has
   * none (always on Windows), or where the name is longer than the field. */
  char by_id[256];
  /** The bus behind it: "usb", "pnp", "pci", "platform", ...; "" on Windows. */
  char bus[16];
  /** A USB device's vendor id as four hex digits, e.g. "0403"; "" for others. */
  char vendor_id[8];
  /** A USB device's product id as four hex digits, e.g. "6001"; "" for others. */
  char product_id[8];
  /** A USB device's serial number, e.g. "A9XK3C1B". */
  char serial[128];
  /** A USB device's manufacturer, e.g. "FTDI". */
  char manufacturer[128];
  /** A USB device's product name, e.g. "FT232R USB UART". */
  char product[128];
  /** 1: it opened just now; 0: it did not (open_failure says why); -1: not tried
   * (WComListDevices without @p probe). */
  int32_t opens;
  /** Why it did not open when @p opens is 0: "no such device", "permission denied
   * (group dialout)" (the group that owns the device file, which the user may
   * join), "device is busy (held by another program)" (also when this process holds
   * it), ...; "" otherwise. */
  char open_failure[128];
} KrxSerialDevice;

/** @brief Lists the serial devices of this machine: built-in ports, USB adapters.
 *
 * On Linux these are the ttys with hardware behind them (sysfs: placeholders of
 * ports without a UART and virtual terminals are left out), with their bus, a USB
 * device's ids and strings and the stable name of /dev/serial/by-id; on Windows the
 * COM devices the system has registered, by name only. They come in the order of
 * their names, numbers by value (ttyS2 before ttyS10, COM2 before COM10).
 *
 * Before the call, set devices[0].size to sizeof(KrxSerialDevice): the library
 * writes the entries @p devices[0].size bytes apart, each with as much of its own
 * layout as that holds, zero bytes after it, and @p size set to what it wrote. So a
 * program built with this header works with a later library, whose entries may
 * have grown, and the other way round.
 *
 * The texts a USB device gives are made printable (every control character and
 * every byte of no valid UTF-8 character is a '?') and cut between two
 * characters where they are longer than their field; a device whose name does not
 * fit @p device is left out.
 *
 * With @p probe set, each device is opened for a moment, without waiting, and closed
 * again at once: no line settings, no modem line are changed. The system itself may
 * raise DTR and RTS while a device that nobody holds is open (Linux does, and lowers
 * them at close). None of the library's tables is touched; the last error stays.
 * @param devices room for @p capacity entries; NULL when @p capacity is 0 (to learn
 *        the count)
 * @param capacity the number of entries @p devices holds
 * @param probe nonzero: try to open each device now (the @p opens field); 0: do not
 * @return the number of devices the machine has, which may exceed @p capacity (only
 * the first @p capacity are written; a second call with room for them may find
 * another count, as devices come and go); -1, with nothing written, for a NULL
 * @p devices with @p capacity above 0, a @p capacity below 0, or a devices[0].size
 * below the size of this first layout (1064 bytes) or above 65536. */
KRX_API int KRX_CALL WComListDevices(KrxSerialDevice* devices, int capacity, int probe);

/** @} */

/** @defgroup krx_error Error codes and messages
 * @ingroup krx
 * @brief The last error and the texts of its two halves.
 *
 * An ErrorCode holds a row of the function-name table in bits 31 to 16 and a row
 * of the message table in bits 15 to 0: 0x00030031 is "WComRead" with "KRX Message
 * length overflow". A row beyond its table reads as row 0 ("WComPrintLastError",
 * "No error description available"). None of these functions fails or changes
 * the last error.
 * @{ */

/** @brief The last error: the ErrorCode of the latest failure in the library.
 *
 * 0 until a function fails; never cleared, so a successful call leaves the code of
 * an earlier failure in place. */
KRX_API uint32_t KRX_CALL WComGetLastError(void);
/** @brief Writes the message of @p code (its low 16 bits) into @p text.
 *
 * Fills exactly 80 characters: the text, then zero bytes. Nothing is written when
 * @p text is NULL. */
KRX_API void KRX_CALL WComGetErrorString(uint32_t code, char* text);
/** @brief Writes the function name of @p code (its high 16 bits) into @p text.
 *
 * Fills exactly 80 characters, as WComGetErrorString. */
KRX_API void KRX_CALL WComGetErrorFunction(uint32_t code, char* text);
/** @brief Shows the last error: the function name as caption, the message as text.
 *
 * Through the message box a program has set with WComSetMessageBox, owned by
 * @p owner (may be NULL); without one, "FUNCTION: MESSAGE" and a newline go to
 * standard error and the result is 1.
 * @return what the box returns: 1 for its OK button. */
KRX_API int KRX_CALL WComPrintLastError(void* owner);
/** A message box for WComPrintLastError: shows @p text under @p caption, owned by
 * @p owner (what the program gave WComPrintLastError, may be NULL), and returns
 * what the box returns (1 for OK). */
typedef int (KRX_CALL *KrxMessageBoxFn)(void* owner, const char* caption, const char* text);
/** @brief Sets the message box that WComPrintLastError shows the last error in.
 *
 * The Contrast Adjust application sets its popup. NULL sets the built-in box
 * again, which writes to standard error. */
KRX_API void KRX_CALL WComSetMessageBox(KrxMessageBoxFn box);

/** @} */

/** @defgroup krx_stop Stopping
 * @ingroup krx
 * @brief Asking the library to stop waiting: from a signal handler, from another
 * thread, or through a descriptor that its waits watch.
 *
 * A stop request ends every wait of the library within 50 ms: the wait for an
 * answer (each receive, each attempt of a ping, each EE exchange, the bootstrap
 * loader's bytes, the garbage-collection poll), the fixed waits of the service-mode
 * entries, of the DSP loader and of line changes, and the waits of WComOpen (the
 * line's settling; on a network server the connection and its negotiation). The
 * call fails with KRX_ERROR_INTERRUPTED in the last error (the EE functions also
 * with last EE error 14, "Interrupted by a stop request"), whatever step it was at.
 * Until WComClearInterrupt every later wait ends at once and no request goes out;
 * the calls that wait for nothing (WComClose, WComGetLastError, ...) work as ever.
 *
 * What was done stays done: a single request that went out before the stop may have
 * been carried out by the phone (a poke of one byte or word, an in-place EEFULL
 * write, a deletion, an erase). A change to the phone's data in several requests is
 * never left half done by a stop: where stopping at a step would leave the data
 * worse than before the call, the call holds the stop off until that step is done,
 * or puts the original back, then returns what it did. Where a stop takes effect:
 * - a part write of a block (MWriteEelite, MWriteEefullOld) and the IQ writes: while
 *   the block is read (nothing is written: 0, last EE error 14); once the rewrite's
 *   generate-empty is on its way the rewrite is finished, and the call returns its
 *   success result;
 * - a whole-block write (MWriteEeliteBlock, MWriteEefullBlock): before it begins;
 *   once begun it is finished;
 * - WPokeMemory: before its first chunk; once begun every chunk is written;
 * - WBootDSP: before the allocation, and between the chunks of the image (the
 *   memory is then freed again, and the DSP is as it was); once the boot command is
 *   on its way the load is finished;
 * - every read (WPeekMemory, the block and part reads, the identification, ...) at
 *   once, with nothing claimed as read (0; WGetMemoryTransferred says how much of a
 *   peek came).
 * A call that finished its change that way returns its success result, and
 * WComInterruptRequested still says 1: the next wait ends at once.
 *
 * An answer that the stop kept a call from reading may still come: the port notes
 * it as it notes any unanswered exchange, and the first request after
 * WComClearInterrupt waits it out, so the port stays usable.
 *
 * What it costs a run that is not stopped: a flag read in memory at each wait and
 * each request; the watched descriptor, where one is given, joins the poll() that
 * each wait makes anyway, so no system call is added. A wait of more than 25 ms
 * polls in slices of 25 ms, so that a request from another thread is seen (a
 * handler on the waiting thread ends its poll at once); on Windows each wait also
 * waits on an event that WComInterrupt sets.
 * @{ */

/** The ErrorCode of a call that a stop ended: function row 75 "WComInterrupt",
 * message row 82 "Interrupted by a stop request". */
#define KRX_ERROR_INTERRUPTED 0x004B0052

/** @brief Asks every wait of the library to end; async-signal-safe.
 *
 * A signal handler may call it, as may another thread: it sets a lock-free flag (on
 * Windows also an event, with SetEvent) and keeps errno. A wait in progress ends at
 * once on the handler's own thread, within 25 ms on another. The request stays
 * until WComClearInterrupt. */
KRX_API void KRX_CALL WComInterrupt(void);
/** @brief Ends the stop request, so that later calls wait again.
 *
 * Also reads away what waits on the descriptor of WComSetInterruptFd, without
 * waiting (on Windows it resets that event). */
KRX_API void KRX_CALL WComClearInterrupt(void);
/** @brief 1 while a stop is requested (by WComInterrupt or by the watched
 * descriptor), else 0.
 *
 * Looks at the watched descriptor once: a readable one makes the request. */
KRX_API int KRX_CALL WComInterruptRequested(void);
/** @brief A descriptor that the library's waits also watch: readable means "stop".
 *
 * Python's signal.set_wakeup_fd writes a byte to such a descriptor for every signal
 * that comes, so that a wait ends on Ctrl-C although no handler runs in C. The
 * library never closes it and never writes to it; WComClearInterrupt empties it. One
 * that can never become readable again (closed, or a pipe whose writer has gone
 * with nothing left in it) is no longer watched.
 * @param fd a descriptor (the read end of a pipe or socket pair), or -1 for none.
 *   On Windows the HANDLE of an event object, as an integer: signalled means stop.
 * @return 1, or 0 for a descriptor (handle) that is not open: the one watched before
 *   stays. */
KRX_API int KRX_CALL WComSetInterruptFd(intptr_t fd);

/** @} */

/** @defgroup krx_raw Raw byte I/O
 * @ingroup krx
 * @brief Unframed bytes, for the bootstrap loader and for draining the input.
 *
 * Every byte sent or received is written to the port's trace, if one runs.
 * @{ */

/** @brief Sends one byte.
 * @par Last error
 * - 0x000B0006 WComPut / "Could not write to serial device": not written within
 *   the port's timeout, or @p h is not open. */
KRX_API int KRX_CALL WComPut(PortHandle h, uint8_t byte);
/** @brief Reads one byte, waiting up to the port's timeout.
 * @param[out] byte receives it
 * @par Last error
 * - 0x000C0011 WComGet / "Could not read from serial device": no byte within the
 *   timeout, or @p h is not open. */
KRX_API int KRX_CALL WComGet(PortHandle h, uint8_t* byte);
/** @brief Reads one byte, waiting up to @p timeout_ms.
 *
 * Sets the port's timeout to @p timeout_ms for this one read and puts the old one
 * back on every path.
 * @par Last error
 * - 0x000C0011 WComGet / "Could not read from serial device": no byte in time.
 * - 0x002F0037 WComGetTimeOut / "Invalid Handle for COMPort": @p h is not open.
 * - 0x00100005 WComSetTimeOut / "Could not set timeout parameters". */
KRX_API int KRX_CALL WComGetWithTimeOut(PortHandle h, uint8_t* byte, uint32_t timeout_ms);
/** @brief Sends @p length bytes as they are, in one write.
 *
 * A length of 0 sends nothing and returns 1. The bytes make one trace line.
 * @par Last error
 * - 0x00020006 WComWrite / "Could not write to serial device": not written within
 *   the port's timeout, @p h is not open, or @p bytes is NULL. */
KRX_API int KRX_CALL WComSendString(PortHandle h, uint8_t length, const uint8_t* bytes);
/** @brief Reads a text of open length that ends when the sender falls silent.
 *
 * Reads single bytes, each within the port's timeout, into @p text until a read
 * finds none or @p size - 1 bytes are in, then writes a zero byte behind them. The
 * read that finds nothing costs one full timeout.
 * @return 1 when at least one byte came and silence ended the text; 0 when nothing
 * came, when @p size - 1 bytes filled the buffer (the text may go on), and for a
 * size of 0 or a NULL @p text (nothing read or written).
 * @par Last error
 * - 0x000C0011 WComGet / "Could not read from serial device": left by the read
 *   that ended the text, also on success. */
KRX_API int KRX_CALL WComGetString(PortHandle h, uint8_t size, char* text);

/** @} */

/** @defgroup krx_trace Trace log
 * @ingroup krx
 * @brief A text file of the traffic of one port.
 *
 * While a port's trace runs, every successful transfer on it, Frame or raw bytes,
 * adds one line, written through at once, ending in CR LF: the direction (1 to the
 * phone, 2 from it), the milliseconds since the trace started, then the bytes in
 * hexadecimal. A sent ping 1234 ms after the start reads
 * "1: T:1234 S:02 L:01 C:03 D:14" (service, length, check byte, data); a raw byte
 * 0x55 reads "1: T:15 D:55"; a read or write that failed on the device, its reason:
 * "2: T:20 E:read: Input/output error" (WComGetLineFailure). A Frame whose data do
 * not arrive leaves its line without an end. A raw string too long for one line goes on in further lines with
 * the same start. Closing the port ends its trace.
 * @{ */

/** @brief Starts the trace of the port into @p file_name.
 *
 * Creates the file, or empties one that exists, which must be a regular file; it
 * stays locked while the trace runs. The open never waits (a FIFO without a
 * reader fails at once), and never follows a symbolic link (on Linux): a name that
 * is one fails, and the file it points to is left as it is.
 * @par Last error
 * - 0x00300037 WComClose / "Invalid Handle for COMPort": @p h is not open.
 * - 0x00010036 WComOpen / "Device already in use": the port's trace runs already;
 *   it goes on into its file.
 * - 0x00010001 WComOpen / "Could not open serial device": the file cannot be
 *   created (a missing folder, no permission, a NULL name), or it is a file that
 *   another trace holds, a folder, a FIFO, a device or a symbolic link, which is
 *   left as it is; the port is not affected. */
KRX_API int KRX_CALL WComStartDebugging(PortHandle h, const char* file_name);
/** @brief Stops the trace of the port and closes its file.
 * @par Last error
 * - 0x00300037 WComClose / "Invalid Handle for COMPort": @p h is not open.
 * - 0x00300038 WComClose / "Could not close serial device": no trace runs, or the
 *   file did not close. */
KRX_API int KRX_CALL WComSopDebugging(PortHandle h);

/** @} */

/** @defgroup krx_frames KRX Frames
 * @ingroup krx
 * @brief Sending and reading Frames, and waiting for the answer to a request.
 * @{ */

/** The most data bytes a received Frame carries (1 to 32): the size of a data buffer. */
#define KRX_MAX_RX_DATA 32
/** The most data bytes a sent Frame carries (1 to 33). */
#define KRX_MAX_TX_DATA 33
/** How long, in port timeouts from its send, an answer may still come for an attempt
 * that went unanswered: 16, so 4 s with the 250 ms after open (see WComWrite); a
 * timeout below 50 ms (one step of WComReceive) counts as 50 ms. */
#define KRX_LATE_ANSWER_TIMEOUTS 16
/** The bound of that window in milliseconds, however late the answers the port has
 * seen: 30 s. An answer later than this is no longer waited for (see WComWrite). */
#define KRX_LATE_ANSWER_MAX_MS 30000

/** @brief Sends one Frame: service, length, check byte, then the data.
 *
 * Answers carry no sequence number, so nothing meant for an earlier request may be
 * taken for this one's answer (see Answers in the module krx): while an earlier
 * request of the same service and opcode (on service 0x14: any) may still be
 * answered, this first reads and drops what arrives, until its answer has come or
 * its window has passed, up to KRX_LATE_ANSWER_TIMEOUTS port timeouts from its send
 * (KRX_LATE_ANSWER_MAX_MS at most); a repeat of the last request written goes out
 * at once. Then it discards what is still unread. Header and data go out in one
 * write.
 * @param length number of data bytes, 1 to 33
 * @par Last error
 * - 0x00020006 WComWrite / "Could not write to serial device": a length of 0 or
 *   above 33, NULL data (nothing sent), a write that did not finish within the
 *   port's timeout, or @p h not open. */
KRX_API int KRX_CALL WComWrite(PortHandle h, uint8_t service, uint8_t length, const uint8_t* data);
/** @brief Reads one Frame, each read bounded by the port's timeout.
 *
 * Reads the three header bytes; when the check byte is wrong, slides over single
 * bytes, at most 100, until three of them form a valid header. Then reads the data
 * bytes the header announces. A length of 0 or above 32 fails before any data byte
 * is read, so the bytes behind such a header stay in the input.
 * @param[out] service receives the service byte
 * @param[out] length receives the number of data bytes
 * @param[out] data receives the data bytes: room for 32 (KRX_MAX_RX_DATA)
 * @par Last error
 * - 0x00030008 WComRead / "No KRX header received": no header within the timeout,
 *   or 100 bytes without a valid one.
 * - 0x0003000B WComRead / "Wrong checksum in KRX message": a header was found
 *   only by sliding; left also when the read then succeeds.
 * - 0x00030009 WComRead / "KRX message length = 0".
 * - 0x00030031 WComRead / "KRX Message length overflow": a length above 32.
 * - 0x0003000A WComRead / "Incomplete KRX message": fewer data bytes than
 *   announced within the timeout. */
KRX_API int KRX_CALL WComRead(PortHandle h, uint8_t* service, uint8_t* length, uint8_t* data);
/** @brief Waits for a Frame of @p service whose first data byte is @p opcode.
 *
 * Reads Frames with a timeout of 50 ms each, as many as fit into the port's
 * timeout and at least one (5 with the 250 ms after open), and drops those that do
 * not match; then puts the port's timeout back. 0 for @p service or @p opcode
 * matches any. Frames dropped here are lost to every caller; each answers the
 * oldest earlier request it may answer. When none matched, the answer may still
 * come: the next WComWrite of a request of the same service and opcode first waits
 * for it (see WComWrite).
 * @param[out] out_service receives the Frame's service
 * @param[out] out_length receives its number of data bytes
 * @param[out] data receives its data bytes: room for 32 (KRX_MAX_RX_DATA)
 * @return 1 for a matching Frame, 0 when none came in time or @p h is not open.
 * @par Last error
 * Sets no code of its own: after a failure it holds the code of the last failed
 * Frame read (WComRead), or an older one. */
KRX_API int KRX_CALL WComReceive(PortHandle h, uint8_t service, uint8_t opcode, uint8_t* out_service,
                        uint8_t* out_length, uint8_t* data);
/** @brief The 16-bit number in two little-endian bytes: bytes[0] + 256 * bytes[1]. */
KRX_API uint16_t KRX_CALL WGetWord(const uint8_t* bytes);
/** @brief The 32-bit number in four little-endian bytes. */
KRX_API uint32_t KRX_CALL WGetLong(const uint8_t* bytes);

/** @} */

/** @defgroup krx_commands Request catalogue, memory, hardware identification
 * @ingroup krx
 * @brief The phone's one-Frame requests, its memory, and its hardware
 * identification.
 *
 * @par Request builders
 * Each builder (WPing ... WGetPciInf) sends one request Frame with WComWrite and
 * returns its result: 1 sent, 0 not sent with 0x00020006 WComWrite / "Could not
 * write to serial device" (also for a handle that is not open). A builder never
 * waits for the answer: where no function of the library takes it, the caller
 * does, with WComReceive(h, service, opcode, ...). The Frame of each builder is
 * given with it; a value wider than its field is sent as its low-order bytes, and
 * only the two counts are bounded (31 for a read, 25 for a block write). The
 * library passes tone values, temperatures, selectors and the like through
 * unchanged.
 *
 * @par Memory, identification
 * These send a request and wait, up to the port's timeout, for its answer on the
 * same service and opcode. A request that is not sent leaves 0x00020006; an answer
 * that does not come leaves what WComRead left (WComReceive) unless the function
 * names a code of its own.
 * @{ */

/** Ping: sends 02: 14; the phone answers 02: 14 AA (WPingMobile waits for it). */
KRX_API int KRX_CALL WPing(PortHandle h);
/** Reads phone memory: sends 02: 02 a4 n2; the answer 02: 02 carries the n bytes
 * (WPeekMemory). A count above 31 is sent as 31. */
KRX_API int KRX_CALL WReadMemory(PortHandle h, uint32_t address, int count);
/** Writes one byte of phone memory: sends 02: 30 a4 v; answered 02: 30 (WPokeByte). */
KRX_API int KRX_CALL WAWriteMemoryByte(PortHandle h, uint32_t address, int value);
/** Writes one word of phone memory: sends 02: 31 a4 v2; answered 02: 31 (WPokeWord). */
KRX_API int KRX_CALL WAWriteMemoryWord(PortHandle h, uint32_t address, int value);
/** Writes bytes of phone memory: sends 02: 01 a4 n2 and the n bytes from @p bytes;
 * answered 02: 01 (WPokeMemory). A count above 25 is sent as 25, and that many bytes
 * are taken. */
KRX_API int KRX_CALL WAWriteMemoryBlock(PortHandle h, uint32_t address, int count,
                               const uint8_t* bytes);
/** Asks for the display buffer's address: sends 05: 07 (WGetDisplayBufferAddress). */
KRX_API int KRX_CALL WGetDispBuffAdr(PortHandle h);
/** Refreshes an area of the display: sends 05: 08 x2 y2 w2 h2 (the left column, the
 * first row, the width in pixels, the number of rows); answered 05: 08. */
KRX_API int KRX_CALL WDispUpdate(PortHandle h, int x, int y, int width, int height);
/** Asks for the level-1 trace: sends 05: 09. Its answer shares service and opcode
 * with WDisplayState's. */
KRX_API int KRX_CALL WGetL1Trace(PortHandle h);
/** Sets the display state: sends 05: 09 s. */
KRX_API int KRX_CALL WDisplayState(PortHandle h, int state);
/** Redirects the display: sends 05: 0D (WRedirectDisplay). */
KRX_API int KRX_CALL WRedirectDisp(PortHandle h);
/** Restores the display: sends 05: 0E (WRestoreDisplay). */
KRX_API int KRX_CALL WRestoreDisp(PortHandle h);
/** Sets the display contrast: sends 05: 10 c (WSetDisplayContrast). */
KRX_API int KRX_CALL WSetContrast(PortHandle h, int contrast);
/** Starts a tone: sends 05: 11 f2 s2 t. */
KRX_API int KRX_CALL WToneOn(PortHandle h, int first, int second, int third);
/** Stops the tone: sends 05: 12. */
KRX_API int KRX_CALL WToneOff(PortHandle h);
/** Asks for the display type: sends 05: 14 (WGetZ44DisplayType). */
KRX_API int KRX_CALL WDispType(PortHandle h);
/** Kills the phone: sends 05: 15 (WKillMobile). */
KRX_API int KRX_CALL WSendKillMobile(PortHandle h);
/** Asks for the sensor values: sends 05: 16. */
KRX_API int KRX_CALL WReadSensors(PortHandle h);
/** Sets the environment temperature: sends 05: 17 t2. */
KRX_API int KRX_CALL WSetEnvTemp(PortHandle h, int temperature);
/** Asks for the display colour buffer's address: sends 05: 1C. */
KRX_API int KRX_CALL WGetDispColorAdr(PortHandle h);
/** Asks for the pseudo-register address: sends 05: 20. */
KRX_API int KRX_CALL WGetPseudoRegAddress(PortHandle h);
/** Asks for the hardware identification: sends 05: 21 (WGetHardwareIdentification). */
KRX_API int KRX_CALL WGetHardwareIdent(PortHandle h);
/** Asks for an information byte: sends 05: 24 s (WGetHardwareInfo). */
KRX_API int KRX_CALL WGetHardwareInf(PortHandle h, int selector);
/** Asks for hardware data: sends 05: 25 s (WGetHardwareData). */
KRX_API int KRX_CALL WGetHardwareDat(PortHandle h, int selector);
/** Asks for the phone's mode word: sends 05: 3F (WTestServiceMode). */
KRX_API int KRX_CALL WGetMobileMode(PortHandle h);
/** Switches the display off: sends 05: 40 (WSwitchOffDisplay). */
KRX_API int KRX_CALL WSwitchOffDisp(PortHandle h);
/** Starts a tone: sends 05: 41 f2 s. */
KRX_API int KRX_CALL WToneOV(PortHandle h, int first, int second);
/** Tests the vibra: sends 05: 4B v. */
KRX_API int KRX_CALL WSendTestVibra(PortHandle h, int value);
/** Clicks a key: sends 05: 52 k t, where the key byte k is (mode AND 3) shifted left
 * by 5, OR-ed with @p key (not masked: a key above 31 overlays the mode bits). */
KRX_API int KRX_CALL WClickVorlanKey(PortHandle h, int mode, int key, int third);
/** Sets the CPU speed: sends 05: 62 s. */
KRX_API int KRX_CALL WSendCpuSpeedCommand(PortHandle h, int speed);
/** Enables the PCI SAPI: sends 05: 63. */
KRX_API int KRX_CALL WEnablePciSapi(PortHandle h);
/** Disables the PCI SAPI: sends 05: 64. */
KRX_API int KRX_CALL WDisablePciSapi(PortHandle h);
/** Shows a test pattern: sends 05: 78 p (WGenerateDisplayPattern). */
KRX_API int KRX_CALL WGenerateDispPattern(PortHandle h, int pattern);
/** Switches the phone off: sends 0E: 04 (WMobileOff). */
KRX_API int KRX_CALL WSwitchMobileOff(PortHandle h);
/** Asks for PCI information: sends 0E: 10 v. */
KRX_API int KRX_CALL WGetPciInf(PortHandle h, int value);

/** @brief Reads the byte at @p address of phone memory.
 *
 * Sends 02: 02 a4 01 00 and takes the answer 02: 02 v of exactly two bytes; one of
 * another length answers another read and is dropped. The echo alone is the
 * phone's refusal (security mode): 0 at once.
 * @param[out] value receives the byte; written only on success
 * @return 0 also when only answers of another length came (no code of its own: the
 * last error stays as it was before the call). */
KRX_API int KRX_CALL WPeekByte(PortHandle h, uint32_t address, uint8_t* value);
/** @brief Reads the little-endian word at @p address of phone memory.
 *
 * Sends 02: 02 a4 02 00 and takes the answer 02: 02 v2 of exactly three bytes.
 * @param[out] value receives the word; written only on success */
KRX_API int KRX_CALL WPeekWord(PortHandle h, uint32_t address, uint16_t* value);
/** @brief Reads the phone memory from @p start up to, not including, @p end.
 *
 * Reads in chunks of at most 31 bytes (02: 02 a4 n2), in address order, each
 * answered (02: 02 and exactly n bytes) before the next goes out and each waiting up
 * to the port's timeout. When a chunk fails, @p buffer holds the chunks before it
 * (WGetMemoryTransferred says how many bytes). A stop ends it at once (krx_stop).
 * @param[out] buffer room for end - start bytes
 * @par Last error
 * - 0x0006000E WPeekMemory / "Nothing to do": @p end not above @p start; nothing
 *   sent. */
KRX_API int KRX_CALL WPeekMemory(PortHandle h, uint32_t start, uint32_t end, uint8_t* buffer);
/** @brief Writes one byte of phone memory: sends 02: 30 a4 v, waits for 02: 30. */
KRX_API int KRX_CALL WPokeByte(PortHandle h, uint32_t address, uint8_t value);
/** @brief Writes one little-endian word of phone memory: sends 02: 31 a4 v2, waits for
 * 02: 31. */
KRX_API int KRX_CALL WPokeWord(PortHandle h, uint32_t address, uint16_t value);
/** @brief Writes @p source to phone memory from @p start up to, not including, @p end.
 *
 * Writes in chunks of at most 25 bytes (02: 01 a4 n2 and the bytes), in address
 * order, each answered (02: 01) before the next goes out. When a chunk fails, the
 * chunks before it stay written: WGetMemoryTransferred says how many bytes the phone
 * acknowledged (the chunk after them may be written too, its answer lost). A stop
 * takes effect only before the first chunk: once begun, every chunk is written.
 * @par Last error
 * - 0x0007000E WPokeMemory / "Nothing to do": @p end not above @p start; nothing
 *   sent.
 * - KRX_ERROR_INTERRUPTED: a stop was requested before the call; nothing sent. */
KRX_API int KRX_CALL WPokeMemory(PortHandle h, uint32_t start, uint32_t end, const uint8_t* source);
/** @brief The bytes of phone memory that the last WPeekMemory or WPokeMemory moved.
 *
 * All of the range after a success; after a failure those of the chunks that were
 * answered before it: the bytes read into the buffer, or those the phone
 * acknowledged as written. 0 before any such call. */
KRX_API uint32_t KRX_CALL WGetMemoryTransferred(void);

/** @brief Reads the phone's hardware identification.
 *
 * Sends 05: 21 and takes the answer 05: 21 i2 of exactly three bytes. The library
 * does not interpret the number (0x1E is the phone whose contrast Contrast Adjust
 * sets).
 * @param[out] identification receives the 16-bit number, zero-extended; written
 * only on success
 * @return 0 also when only answers of another length came (no code of its own: the
 * last error stays as it was before the call). */
KRX_API int KRX_CALL WGetHardwareIdentification(PortHandle h, uint32_t* identification);
/** @brief Reads the information byte of @p selector.
 *
 * Sends 05: 24 s and takes the answer 05: 24 s i of exactly three bytes whose
 * second byte repeats the whole selector (so a selector outside 0 to 255 never
 * succeeds).
 * @param[out] info receives the information byte; 0 on every failure (0 is never a
 * valid one)
 * @par Last error
 * - 0x00400049 WGetHardwareInfo / "Could not send level1 cmd".
 * - 0x0040004A WGetHardwareInfo / "Erroneous response for level1 cmd": no answer.
 * - 0x00400048 WGetHardwareInfo / "KRX unexpected message len": only answers of
 *   another length came (the last one that came had it).
 * - 0x0040004B WGetHardwareInfo / "Unexpected response": only answers echoing
 *   another selector came (the last one that came did).
 * - 0x0040004C WGetHardwareInfo / "Unsupported HW info": the information byte is 0. */
KRX_API int KRX_CALL WGetHardwareInfo(PortHandle h, int selector, uint8_t* info);
/** @brief Reads the hardware data of @p selector.
 *
 * Sends 05: 25 s and takes the answer 05: 25 x d..., 3 to 31 bytes long: the byte x
 * is not examined, the 1 to 29 bytes after it are the data.
 * @param[out] count receives the number of data bytes; 0 on every failure
 * @param[out] data room for 29 bytes; written only on success
 * @par Last error
 * - 0x00480049 WGetHardwareData / "Could not send level1 cmd".
 * - 0x0048004A WGetHardwareData / "Erroneous response for level1 cmd": no answer.
 * - 0x00480048 WGetHardwareData / "KRX unexpected message len": only answers of 1
 *   byte, or 32, came (each another request's, dropped).
 * - 0x0048004C WGetHardwareData / "Unsupported HW info": no data bytes. */
KRX_API int KRX_CALL WGetHardwareData(PortHandle h, int selector, uint8_t* count, uint8_t* data);

/** @} */

/** @defgroup krx_servicemode Service mode, bootstrap loader, DSP
 * @ingroup krx
 * @brief Starting the phone through its bootstrap loader, the service-mode entries,
 * mode tests and switches, and loading and commanding the DSP.
 *
 * @par The bootstrap loader
 * With the ignition line (DTR) high the phone's loader answers a trigger byte 0x55
 * with 0xA0, takes one block (a length byte, the bytes, their XOR) and acknowledges
 * it with 0xA5. The library's boot block (104 bytes) then restarts the phone with
 * the start bytes it was given: start mode 7 is service mode, 2 a normal start;
 * the system byte is 0x81 for the TDMA operations and 0x80 otherwise. These are
 * single bytes, not Frames, at the line settings the caller set: the entries use
 * 19200 Bd with even parity (the fast entry: the current speed with even parity)
 * and set the line back afterwards. The library holds one boot block, so one
 * bootstrap runs at a time in a process.
 *
 * @par The DSP
 * A DSP image is written into phone memory that the phone's allocator hands out
 * (service 0x07), started, and the memory freed again; DSP commands are lists of
 * 16-bit words on 05: 30. The DSP builders send one Frame and return WComWrite's
 * result, as the request builders do.
 * @{ */

/** @brief Triggers the bootstrap loader and waits for its acknowledge.
 *
 * Up to two passes, each: raise the ignition line, wait 55 ms, then up to 8 times
 * send 0x55 and wait up to 45 ms for the answer (a byte other than 0xA0: wait 45 ms
 * more; no 0xA0: clear the line's error state); lower the ignition line and, after
 * an unanswered pass, wait 550 ms. A phone that never answers costs just under 2 s.
 * @return 1 when the loader answered 0xA0 (the ignition line is then low), else 0.
 * @par Last error
 * No code of its own: 0x000B0006 WComPut / "Could not write to serial device", or
 * 0x000C0011 WComGet / "Could not read from serial device" from the last empty
 * read. */
KRX_API int KRX_CALL WSendTriggerAndWaitForAck(PortHandle h);
/** @brief Sends a block to the loader and waits for its acknowledge.
 *
 * Sends the length byte (the low 8 bits of @p length), that many bytes of
 * @p block and their XOR, each as one byte, then reads up to three bytes of up to
 * 20 ms each for the acknowledge 0xA5. No code of its own.
 * @return 1 when the loader acknowledged; 0 otherwise, and for a NULL block with a
 * nonzero length (nothing sent). */
KRX_API int KRX_CALL WSendBootBlock(PortHandle h, int length, const uint8_t* block);
/** @brief Sends the boot block with the given start bytes.
 *
 * Writes @p start_mode (twice), @p system_byte and @p option_byte, each as one byte,
 * into the library's boot block and sends it with WSendBootBlock. */
KRX_API int KRX_CALL WBoot(PortHandle h, int start_mode, int system_byte, int option_byte);
/** @brief Returns the line to normal use after a bootstrap.
 *
 * Lowers the ignition line, sets no parity (WComParity, 10 ms), then @p baud
 * (WComConfigure, 102 ms): each step also when one before it failed, so a line
 * without modem lines (a pseudo terminal) is still set back.
 * @return 1 only when all three steps succeeded; a failed step leaves the code of
 * WComParity or WComConfigure (a failed ignition line sets none). */
KRX_API int KRX_CALL WRestoreCom(PortHandle h, uint32_t baud);

/** @brief Starts the phone in service mode through the bootstrap loader.
 *
 * Notes the port's speed, sets 19200 Bd and even parity, triggers the loader and
 * boots it with the start bytes 7, 0x80, 1, then sets the noted speed with no
 * parity again (also after a failed step). With a nonzero @p boot_only it then
 * reads and discards up to 16 bytes the phone sends on starting, until a read finds
 * none, and returns 1. With 0 it waits @p wait_ms, pings (up to 10 WPingMobile
 * calls) and loads DSP_VP0_Prog with WBootDSP, once more if the first load fails.
 * @par Last error
 * - 0x000E0012 WInitServiceMode / "Could not start communication with Mobile":
 *   the loader did not answer.
 * - 0x000E0013 WInitServiceMode / "Could not send boot string": the block was not
 *   acknowledged.
 * - 0x000E0014 WInitServiceMode / "Could not boot DSP".
 * - the code of WGetComConfiguration, WComConfigure or WComParity when the line
 *   could not be set; a phone that answers no ping leaves the code of its last
 *   failed read.
 * - 0x000C0011 WComGet / "Could not read from serial device": left on success by
 *   the read that found the input drained. */
KRX_API int KRX_CALL WInitServiceMode(PortHandle h, uint32_t boot_only, uint16_t wait_ms);
/** @brief Starts the phone in service mode at the current speed.
 *
 * As WInitServiceMode, but the speed stays: even parity for the bootstrap, no
 * parity after it. Then it waits 100 ms and pings (up to 10 WPingMobile calls) in
 * any case; with a nonzero @p boot_only it drains up to 16 bytes and returns 1,
 * with 0 it waits @p wait_ms, pings again and loads DSP_VP0_Prog (two attempts).
 * @par Last error
 * - 0x000E0012 WInitServiceMode / "Could not start communication with Mobile".
 * - 0x000E0013 WInitServiceMode / "Could not send boot string".
 * - 0x000E0004 WInitServiceMode / "Could not configure serial device": no parity
 *   could not be set after the bootstrap.
 * - 0x000E0016 WInitServiceMode / "Could not ping Mobile": the started phone did
 *   not answer the first pings.
 * - 0x000E0014 WInitServiceMode / "Could not boot DSP". */
KRX_API int KRX_CALL WInitServiceModeFast(PortHandle h, uint32_t boot_only, uint16_t wait_ms);
/** @brief Starts a TDMA phone in service mode through the bootstrap loader.
 *
 * As WInitServiceMode with the start bytes 7, 0x81, 1; with a nonzero @p boot_only
 * it first reads one byte with a timeout of 2000 ms, whatever comes, then drains up
 * to 32 bytes; with 0 it loads DSP_VP0_Prog once.
 * @par Last error
 * - 0x00420012 WInitTdmaServiceMode / "Could not start communication with Mobile".
 * - 0x00420013 WInitTdmaServiceMode / "Could not send boot string".
 * - 0x00420014 WInitTdmaServiceMode / "Could not boot DSP".
 * - the codes of the line and the pings as with WInitServiceMode. */
KRX_API int KRX_CALL WInitTdmaServiceMode(PortHandle h, uint32_t boot_only, uint16_t wait_ms);
/** @brief Restarts the phone's QMR mode and brings it to service mode.
 *
 * Sends 05: 68 and waits for 05: 68; then, as WInitServiceMode after its bootstrap,
 * drains up to 16 bytes (nonzero @p boot_only) or waits @p wait_ms, pings and loads
 * DSP_VP0_Prog once.
 * @par Last error
 * - 0x000E0014 WInitServiceMode / "Could not boot DSP".
 * - otherwise what the request, its answer or the pings left. */
KRX_API int KRX_CALL WRestartQMR(PortHandle h, uint32_t boot_only, uint16_t wait_ms);
/** @brief Switches the phone on through the bootstrap loader (start mode 2).
 *
 * The bootstrap of WInitServiceMode with the start bytes 2, 0x80, 1; no ping, no
 * DSP.
 * @return 1 when the phone was started and the line set back to its speed with no
 * parity.
 * @par Last error
 * - 0x002A0012 WMobileOn / "Could not start communication with Mobile".
 * - 0x002A0013 WMobileOn / "Could not send boot string".
 * - the code of the line calls when the line could not be set. */
KRX_API int KRX_CALL WMobileOn(PortHandle h);
/** @brief Switches a TDMA phone on: as WMobileOn with the start bytes 2, 0x81, 1. */
KRX_API int KRX_CALL WMobileOnTDMA(PortHandle h);
/** @brief Switches the phone on: as WMobileOn with the start bytes 2, 0x80, 0. */
KRX_API int KRX_CALL WMobOn(PortHandle h);
/** @brief Tells whether the phone is in service mode.
 *
 * Sends 05: 3F and takes the answer 05: 3F m2 of exactly three bytes: the mode word.
 * @param[out] result receives 0 for service mode (mode word 7) and 1 for any other
 * mode word; written only on success
 * @return 0 when the phone gave no answer or only ones of another length (dropped;
 * no code of its own, the last error stays as it was before). */
KRX_API int KRX_CALL WTestServiceMode(PortHandle h, uint32_t* result);
/** @brief Tells whether the phone's security mode refuses memory reads.
 *
 * Pings with WPingMobile, then reads phone memory 0 to 9 with WPeekMemory.
 * @param[out] result receives 1 when the read was refused (security mode on), 0
 * when it was answered
 * @return 1 once the phone answered the ping; then a refused read leaves its code
 * in the last error. */
KRX_API int KRX_CALL WTestKRXSecurityMode(PortHandle h, uint32_t* result);
/** @brief Pings the phone, up to 3 attempts.
 *
 * Each attempt sends 02: 14 and waits up to the port's timeout for the answer
 * 02: 14 AA of exactly two bytes; a failed attempt is followed by the next at once
 * (and may take an earlier attempt's late answer: a ping repeats the one before). An
 * answer of another length is dropped; one of two bytes whose second is not AA fails
 * the attempt at once.
 * @return 1 at the first answered attempt. An answer of another form sets no code. */
KRX_API int KRX_CALL WPingMobile(PortHandle h);
/** @brief Pings the phone once: one attempt of WPingMobile. */
KRX_API int KRX_CALL WPingMobileFast(PortHandle h);
/** @brief Switches the phone off: sends 0E: 04 and waits for 0E: 04.
 * @return 1 when the phone acknowledged. */
KRX_API int KRX_CALL WMobileOff(PortHandle h);
/** @brief Kills the phone: sends 05: 15 and waits up to the port's timeout for 05: 15.
 * @return 1 once the request was sent, answered or not. */
KRX_API int KRX_CALL WKillMobile(PortHandle h);
/** @brief Leaves QMR for normal mode: sends 05: 3D, waits for 05: 3D.
 * @return 1 when the phone acknowledged; the mode is not tested. */
KRX_API int KRX_CALL WSwitchFromQMRToNormalMode(PortHandle h);
/** @brief Leaves QMR for GSM mode: sends 05: 65, waits for 05: 65. */
KRX_API int KRX_CALL WSwitchFromQMRToGsmMode(PortHandle h);
/** @brief Leaves QMR for TDMA mode: sends 05: 66, waits for 05: 66. */
KRX_API int KRX_CALL WSwitchFromQMRToTdmaMode(PortHandle h);
/** @brief Switches QMR: sends 05: 67, waits for 05: 67. */
KRX_API int KRX_CALL WSwitchQMR(PortHandle h);

/** Starts the DSP on the image at @p address: sends 05: 13 a4. */
KRX_API int KRX_CALL WBootCommandDSP(PortHandle h, uint32_t address);
/** Sends a DSP command: 05: 30 n2 and the n words, 2 bytes each. At most 14 words;
 * more sends nothing and returns 0, the last error unchanged. */
KRX_API int KRX_CALL WSendCommandDSP(PortHandle h, uint16_t count, const uint16_t* words);
/** Prepares the DSP for a boot: sends 05: 22. */
KRX_API int KRX_CALL WDSPPrepareToBoot(PortHandle h);
/** Activates the DSP's timing: sends 05: 45 (WActivateTiming). */
KRX_API int KRX_CALL WActivateTimingCommand(PortHandle h);
/** Asks for the DSP firmware version: sends 05: 53 (WReadDSPFirmwareVersion). */
KRX_API int KRX_CALL WReadDSPFirmwareVersionCommand(PortHandle h);
/** Asks the phone for @p size bytes of memory: sends 07: 01 s2 (WGbsAllocMem). */
KRX_API int KRX_CALL WGbsAlloc(PortHandle h, uint16_t size);
/** Frees the phone memory at @p address: sends 07: 02 a4 (WGbsFreeMem). */
KRX_API int KRX_CALL WGbsFree(PortHandle h, uint32_t address);
/** Redirects the allocator: sends 07: 28 f s. */
KRX_API int KRX_CALL WGbsRedirect(PortHandle h, uint8_t first, uint8_t second);
/** Sends nothing and returns 1. */
KRX_API int KRX_CALL WResetDSP(PortHandle h);
/** Sends nothing and returns 1. */
KRX_API int KRX_CALL WDebugDSP(PortHandle h);

/** @brief Loads a DSP image into the phone and starts it.
 *
 * Allocates @p length bytes of phone memory (WGbsAllocMem), writes the image there
 * in acknowledged chunks of 25 bytes (WPokeMemory), starts the DSP on it (05: 13 a4,
 * answered 05: 13), frees the memory (WGbsFreeMem, after 100 ms) and sends the DSP
 * command 0x000B 0x0001 (WCommandDSP). After a failure between allocation and
 * start the memory is freed again. A stop takes effect before the allocation and
 * between the image's chunks, the memory then freed again (the DSP as it was); the
 * allocation's answer is waited for, and once the boot command is on its way the
 * load is finished.
 * @par Last error
 * - 0x000F0010 WBootDSP / "Could not allocate memory in Mobile".
 * - 0x000F0014 WBootDSP / "Could not boot DSP": the image was not written or the
 *   start not acknowledged.
 * - 0x000F0034 WBootDSP / "Could not free memory".
 * - 0x000F0033 WBootDSP / "Could not send dsp command". */
KRX_API int KRX_CALL WBootDSP(PortHandle h, uint16_t length, const uint8_t* image);
/** @brief Asks the phone for @p size bytes of memory.
 *
 * Sends 07: 01 s2 and waits up to 1000 ms for the answer 07: 01 a4, with the port's
 * timeout set to 1000 ms for it; the port's timeout is the same afterwards as
 * before, on every path.
 * @param[out] address receives the address whenever an answer came, also 0; an
 * answer too short to carry one is another request's and dropped, and stores 0
 * when no other came
 * @return 1 when the phone handed out a nonzero address and the timeout was put
 * back. No code of its own. */
KRX_API int KRX_CALL WGbsAllocMem(PortHandle h, uint16_t size, uint32_t* address);
/** @brief Frees phone memory: waits 100 ms, sends 07: 02 a4, waits for 07: 02.
 * @return 1 once the request was sent, answered or not. */
KRX_API int KRX_CALL WGbsFreeMem(PortHandle h, uint32_t address);
/** @brief Sends a DSP command (WSendCommandDSP) and waits for 05: 30.
 * @return 1 when the phone acknowledged. */
KRX_API int KRX_CALL WCommandDSP(PortHandle h, uint16_t count, const uint16_t* words);
/** @brief Initialises the DSP: the DSP command 0x0000 0x0002 a b c d e f g i.
 *
 * The byte values go as words with a high byte of 0. Returns WCommandDSP's result. */
KRX_API int KRX_CALL WInitDSP(PortHandle h, uint16_t a, uint16_t b, uint16_t c, uint8_t d, uint8_t e,
                     uint8_t f, uint16_t g, uint16_t i);
/** @brief Sets the DSP's factory mode: the DSP command 0x002C @p mode.
 * @param mode 0 or 1; any other sends nothing and returns 0, the last error
 * unchanged */
KRX_API int KRX_CALL WSetDSPFactoryMode(PortHandle h, uint16_t mode);
/** @brief Activates the DSP's timing: sends 05: 45 and waits for 05: 45. */
KRX_API int KRX_CALL WActivateTiming(PortHandle h);
/** @brief Reads the DSP firmware version.
 *
 * Sends 05: 53 and takes the answer 05: 53 v2 (at least three bytes).
 * @param[out] version receives the little-endian version; written only on success
 * @par Last error
 * - 0x003B0049 WReadDSPFirmwareVersion / "Could not send level1 cmd".
 * - 0x003B004A WReadDSPFirmwareVersion / "Erroneous response for level1 cmd": no
 *   answer.
 * - 0x003B000A WReadDSPFirmwareVersion / "Incomplete KRX message": only answers of
 *   fewer than three bytes came (each dropped as another request's). */
KRX_API int KRX_CALL WReadDSPFirmwareVersion(PortHandle h, uint16_t* version);

/** The DSP program that the service-mode entries load (DSP_VP0_Len bytes), sent
 * unchanged. */
KRX_API extern const uint8_t DSP_VP0_Prog[];
/** The length of DSP_VP0_Prog: 2524. */
KRX_API extern const uint16_t DSP_VP0_Len;
/** A DSP function-test program (DSP_Funktest_Len bytes), for callers to load with
 * WBootDSP; the library does not load it itself. */
KRX_API extern const uint8_t DSP_Funktest_Prog[];
/** The length of DSP_Funktest_Prog: 1904. */
KRX_API extern const uint16_t DSP_Funktest_Len;

/** @} */

/** @defgroup krx_eestore EEPROM store, display, IQ records
 * @ingroup krx
 * @brief The phone's EELITE and EEFULL stores, its display, and the IQ calibration
 * records.
 *
 * @par The EEPROM stores
 * Each store holds numbered blocks of a size and a one-byte version. Requests go on
 * service 0x14 and end with an EE check byte (the XOR of the bytes before it),
 * answers likewise; an answer's first byte repeats the request's opcode, or is a
 * status byte by which the phone refuses it. Block ids, offsets, lengths and sizes
 * travel as their low 16 bits, versions and instances as their low 8 bits. Whole
 * blocks move in chunks of 20 bytes.
 *
 * @par Waits and retries
 * One receive reads up to six Frames, each within the port's timeout, and takes the
 * first on service 0x14. A request whose answer did not come, or came garbled (last
 * EE error 3 or 4), is sent once more; any other refusal is final. A pending answer
 * 'P' (0x50) to generate-empty or write-in-place is followed by further receives
 * with a timeout of 5000 ms, at most 30 s in all; erase runs with a timeout of
 * 5000 ms. The port's timeout is put back before the function returns. A receive
 * takes an answer only where it fits its request (see Answers in the module krx):
 * the echo of the request's opcode of exactly the answer's length (read-data: the
 * count + 2), or a status byte; the echo of another opcode, of another length, or
 * of another instance (invalidate), is another request's answer, dropped, and
 * counts as one of the six reads. When no answer fits, the last EE error is 4, as
 * when none came (invalidate: 12 when only another instance's came). Each 'P'
 * starts the request's window again. While an EE request sent earlier may still be
 * answered, the next EE request first reads and drops what arrives (WComWrite).
 *
 * @par Errors
 * These functions report failure through their result and the last EE error
 * (GiveLastEeError), not the last error, which keeps what the Frame functions
 * underneath set. The last EE error is process-wide, set only when a step fails,
 * never cleared: 0 "Everything Ok ?" (also a refusal with status '0'),
 * 1 "Eelite/Eefull not initialised", 2 "Data-Block doesnt exist",
 * 3 "Transmission-Error PC -> Mob", 4 "Transmission-Error Mob -> PC" (no answer, or
 * a wrong check byte), 5 "Block is to small", 6 "Block is in Use",
 * 7 "No Space in Data Area", 8 "Unknown Error Occured" (an unknown status byte),
 * 9 "Internal Write-Error: ID not locked", 10 "Internal Write-Error: Not same ID ",
 * 11 "Function not supported by mobile", 12 "Not same ID in mobiles answer",
 * 13 "Block left incomplete on the mobile" (a block write failed after the phone had
 * begun it: see MWriteEelite), 14 "Interrupted by a stop request" (krx_stop).
 *
 * The part functions (MReadEelite ... MWriteEefull) return the length on success
 * and 0 on failure (so a length of 0 always gives 0). Every M function but
 * MWriteEefullOld has a W entry of the same arguments and result.
 *
 * @par Display
 * The display functions work on service 0x05 and wait, up to the port's timeout,
 * for the answer of the same opcode; they set no code of their own unless they name
 * one.
 *
 * @par IQ records
 * The IQ offset and amplitude values live in EELITE block 65, which must exist and
 * be large enough; they are written and read with WWriteEelite and WReadEelite and
 * stored as given, little-endian. The first record is 8 bytes: word 1, word 2,
 * byte 1 and byte 2, each byte in a 16-bit slot (its high byte written 0, ignored
 * when read); the second record holds the further words. A read changes each
 * record's outputs only once that record is read. A write puts both records into the
 * block in one part write (as MWriteEelite: read whole, patched, written back once),
 * so the block never holds one record new and the other old; a block too short for
 * the second record takes the first alone, and the write fails.
 * @{ */

/** @brief Deletes EELITE block @p block_id (one request, 0x07). */
KRX_API int KRX_CALL MDeleteEeliteDataBlock(PortHandle h, int block_id);
/** @brief Deletes EEFULL block @p block_id (one request, 0x17). */
KRX_API int KRX_CALL MDeleteEefullDataBlock(PortHandle h, int block_id);
/** @brief Writes EELITE block @p block_id anew: size @p length, version @p version,
 * the @p length bytes of @p data.
 *
 * Generates the block empty (0x01), writes the data in chunks of 20 bytes (0x02;
 * one request without data for a length of 0) and closes it (0x03), the close also
 * after a failed chunk; the last EE error then says why that step failed, and the
 * block may hold neither its old bytes nor these. A stop requested before the call
 * sends nothing (last EE error 14); once begun, the write is finished.
 * @return 1 only when every request succeeded. */
KRX_API int KRX_CALL MWriteEeliteBlock(PortHandle h, int block_id, int length, int version,
                              const uint8_t* data);
/** @brief Writes EEFULL block @p block_id anew, as MWriteEeliteBlock (0x11, 0x12,
 * 0x13). */
KRX_API int KRX_CALL MWriteEefullBlock(PortHandle h, int block_id, int length, int version,
                              const uint8_t* data);
/** @brief Reads EELITE block @p block_id whole.
 *
 * Asks for the block's version and size (0x05), stores them, then reads the block
 * in chunks of 20 bytes (0x04). When a chunk fails, @p data holds the chunks
 * before it.
 * @param[out] size receives the block's size
 * @param[out] version receives its version
 * @param[out] data room for the whole block, whatever size the phone reports (see
 * MReadEeliteBlockBounded) */
KRX_API int KRX_CALL MReadEeliteBlock(PortHandle h, int block_id, uint16_t* size, uint8_t* version,
                             uint8_t* data);
/** @brief Reads EEFULL block @p block_id whole, as MReadEeliteBlock (0x15, 0x14). */
KRX_API int KRX_CALL MReadEefullBlock(PortHandle h, int block_id, uint16_t* size, uint8_t* version,
                             uint8_t* data);
/** @brief Reads EELITE block @p block_id whole into @p capacity bytes.
 *
 * As MReadEeliteBlock; a block larger than @p capacity fails before any data is
 * read (size and version are stored; the last EE error is unchanged). */
KRX_API int KRX_CALL MReadEeliteBlockBounded(PortHandle h, int block_id, uint16_t* size,
                                    uint8_t* version, uint8_t* data, uint32_t capacity);
/** @brief Reads EEFULL block @p block_id whole into @p capacity bytes, as
 * MReadEeliteBlockBounded. */
KRX_API int KRX_CALL MReadEefullBlockBounded(PortHandle h, int block_id, uint16_t* size,
                                    uint8_t* version, uint8_t* data, uint32_t capacity);
/** @brief Reads the highest block id of EELITE (one request, 0x06).
 * @param[out] block_id receives it; 0 after a failure */
KRX_API int KRX_CALL MGiveEeliteMaxBlockId(PortHandle h, uint16_t* block_id);
/** @brief Reads the highest block id of EEFULL (0x16), as MGiveEeliteMaxBlockId. */
KRX_API int KRX_CALL MGiveEefullMaxBlockId(PortHandle h, uint16_t* block_id);
/** @brief Reads the size and version of EELITE block @p block_id (one request, 0x05).
 * @param[out] size receives the size; written only on success
 * @param[out] version receives the version; written only on success */
KRX_API int KRX_CALL MGiveEeliteBlockVersionAndSize(PortHandle h, int block_id, uint16_t* size,
                                           uint8_t* version);
/** @brief Reads the size and version of EEFULL block @p block_id (0x15), as
 * MGiveEeliteBlockVersionAndSize. */
KRX_API int KRX_CALL MGiveEefullBlockVersionAndSize(PortHandle h, int block_id, uint16_t* size,
                                           uint8_t* version);
/** @brief Reads @p length bytes at @p offset of EELITE block @p block_id.
 *
 * Asks for the block's version and size twice, then reads the whole block in
 * chunks into a buffer of its own and copies the part. Two answers that differ
 * fail before any data is read (last EE error 4). Offset + length must lie within
 * the block, tested once it is read: a part beyond it fails with the last EE error
 * unchanged, nothing copied.
 * @return @p length, or 0 on failure. */
KRX_API uint16_t KRX_CALL MReadEelite(PortHandle h, int block_id, int offset, int length,
                             uint8_t* data);
/** @brief Reads @p length bytes at @p offset of EEFULL block @p block_id, as
 * MReadEelite. */
KRX_API uint16_t KRX_CALL MReadEefull(PortHandle h, int block_id, int offset, int length,
                             uint8_t* data);
/** @brief Writes @p length bytes at @p offset of EELITE block @p block_id.
 *
 * Reads the whole block as MReadEelite does, patches the part in a copy and writes
 * the copy back whole with the same size and version (MWriteEeliteBlock), so it
 * costs a block read and a block write even for one byte. Version-and-size answers
 * that differ, or a part beyond the block, write nothing.
 *
 * A rewrite that fails after its generate-empty has left the block incomplete on
 * the phone: it is made once more from the same copy, which counts only when the phone
 * then reports the block's size and version as they were (the line that failed the
 * first may have garbled the second). When that fails too, the call
 * returns 0 with last EE error 13 "Block left incomplete on the mobile", which a
 * caller can tell from a write that changed nothing (any other EE error), and the
 * block's bytes before the call and with this change are kept for MGiveIncompleteBlock.
 * A generate-empty that the phone refuses (a status answer) leaves the block as it
 * was, with its own EE error.
 *
 * A stop takes effect while the block is read: nothing is written, 0 with last EE
 * error 14. Once the rewrite's generate-empty is on its way a stop waits for its
 * end, and the call returns @p length.
 * @return @p length, or 0 on failure. */
KRX_API uint16_t KRX_CALL MWriteEelite(PortHandle h, int block_id, int offset, int length,
                              const uint8_t* data);
/** @brief Writes a part of EEFULL block @p block_id through the whole block, as
 * MWriteEelite (no W entry: WWriteEefull is the in-place write). */
KRX_API uint16_t KRX_CALL MWriteEefullOld(PortHandle h, int block_id, int offset, int length,
                                 const uint8_t* data);
/** @brief Writes @p length bytes at @p offset of EEFULL block @p block_id in place.
 *
 * One write-in-place request (0x1A) of at most 27 bytes; the block's size and
 * version are neither read nor sent. A pending answer is waited for.
 * @return @p length, or 0 on failure; more than 27 bytes return 0 with nothing sent
 * and the last EE error unchanged. */
KRX_API uint16_t KRX_CALL MWriteEefull(PortHandle h, int block_id, int offset, int length,
                              const uint8_t* data);
/** @brief The block that the last part write left incomplete on the phone (last EE
 * error 13): its store, id, version and size, and its bytes before that write
 * (@p changed 0) or with that write's change (@p changed 1).
 *
 * Part writes (MWriteEelite, MWriteEefullOld, the IQ writes) keep it; it stays until
 * another part write is left incomplete, or a whole-block or part write of that
 * block succeeds. Writing the bytes back with MWriteEeliteBlock (MWriteEefullBlock
 * for EEFULL) and the version restores the block.
 * @param[out] store 0 for EELITE, 1 for EEFULL
 * @param[out] block_id, version, size the block's
 * @param[out] data room for @p capacity bytes
 * @return 1; 0 when there is none, or when it holds more than @p capacity bytes
 *   (store, id, version and size are written then, nothing of the bytes). */
KRX_API int KRX_CALL MGiveIncompleteBlock(int* store, uint16_t* block_id, uint8_t* version,
                                 uint16_t* size, uint8_t* data, uint32_t capacity,
                                 int changed);
/** @brief Generates an empty EELITE block of @p size bytes and @p version (one
 * request, 0x01; no data, no close). */
KRX_API int KRX_CALL MGenerateEmptyEeliteBlock(PortHandle h, int block_id, int size, int version);
/** @brief Generates an empty EEFULL block (0x11), as MGenerateEmptyEeliteBlock. */
KRX_API int KRX_CALL MGenerateEmptyEefullBlock(PortHandle h, int block_id, int size, int version);
/** @brief Collects EEFULL's garbage.
 *
 * Sends the request (0x1B) and keeps reading answers for 6 whole seconds until the
 * phone acknowledges; asks once more for another 6 s only when the first period
 * ended on a line error (last EE error 3 or 4). A receive that finds nothing lasts
 * at least 50 ms. A handle that is no open port (0, -1, closed, never opened) fails
 * at once with last EE error 4, sending nothing.
 * @return 1 on the acknowledge, 0 after at most two periods. */
KRX_API int KRX_CALL MForceGarbageCollectionEefull(PortHandle h);
/** @brief Invalidates user data instance @p instance (one request, 0x51).
 * @par Last EE error
 * 11 when the answer is not exactly 3 bytes (the phone does not support it), 12
 * when only answers naming another instance came (each another request's, dropped),
 * 4 when none came. */
KRX_API int KRX_CALL MInvalidateUserDataInstance(PortHandle h, int instance);
/** @brief Reads EELITE's three space values (one request, 0x08, one attempt).
 * @param[out] first, second, third receive the values in answer order; written only
 * on success */
KRX_API int KRX_CALL MGiveSpaceInfoEelite(PortHandle h, uint32_t* first, uint32_t* second,
                                 uint32_t* third);
/** @brief Reads EEFULL's three space values (0x18), as MGiveSpaceInfoEelite. */
KRX_API int KRX_CALL MGiveSpaceInfoEefull(PortHandle h, uint32_t* first, uint32_t* second,
                                 uint32_t* third);
/** @brief Reads EELITE's first two space values (0x08); the third is not stored. */
KRX_API int KRX_CALL MGiveSpaceInfo4Eelite(PortHandle h, uint32_t* first, uint32_t* second);
/** @brief Erases the whole EELITE store (one request, 0x09, timeout 5000 ms). */
KRX_API int KRX_CALL MEraseCompleteEelite(PortHandle h);
/** @brief Erases the whole EEFULL store (0x19, timeout 5000 ms). */
KRX_API int KRX_CALL MEraseCompleteEefull(PortHandle h);

/** @copydoc MDeleteEeliteDataBlock */
KRX_API int KRX_CALL WDeleteEeliteDataBlock(PortHandle h, int block_id);
/** @copydoc MDeleteEefullDataBlock */
KRX_API int KRX_CALL WDeleteEefullDataBlock(PortHandle h, int block_id);
/** @copydoc MWriteEeliteBlock */
KRX_API int KRX_CALL WWriteEeliteBlock(PortHandle h, int block_id, int length, int version,
                              const uint8_t* data);
/** @copydoc MWriteEefullBlock */
KRX_API int KRX_CALL WWriteEefullBlock(PortHandle h, int block_id, int length, int version,
                              const uint8_t* data);
/** @copydoc MReadEeliteBlock */
KRX_API int KRX_CALL WReadEeliteBlock(PortHandle h, int block_id, uint16_t* size, uint8_t* version,
                             uint8_t* data);
/** @copydoc MReadEefullBlock */
KRX_API int KRX_CALL WReadEefullBlock(PortHandle h, int block_id, uint16_t* size, uint8_t* version,
                             uint8_t* data);
/** @copydoc MReadEeliteBlockBounded */
KRX_API int KRX_CALL WReadEeliteBlockBounded(PortHandle h, int block_id, uint16_t* size,
                                    uint8_t* version, uint8_t* data, uint32_t capacity);
/** @copydoc MReadEefullBlockBounded */
KRX_API int KRX_CALL WReadEefullBlockBounded(PortHandle h, int block_id, uint16_t* size,
                                    uint8_t* version, uint8_t* data, uint32_t capacity);
/** @copydoc MGiveEeliteMaxBlockId */
KRX_API int KRX_CALL WGiveEeliteMaxBlockId(PortHandle h, uint16_t* block_id);
/** @copydoc MGiveEefullMaxBlockId */
KRX_API int KRX_CALL WGiveEefullMaxBlockId(PortHandle h, uint16_t* block_id);
/** @copydoc MGiveEeliteBlockVersionAndSize */
KRX_API int KRX_CALL WGiveEeliteBlockVersionAndSize(PortHandle h, int block_id, uint16_t* size,
                                           uint8_t* version);
/** @copydoc MGiveEefullBlockVersionAndSize */
KRX_API int KRX_CALL WGiveEefullBlockVersionAndSize(PortHandle h, int block_id, uint16_t* size,
                                           uint8_t* version);
/** @copydoc MReadEelite */
KRX_API uint16_t KRX_CALL WReadEelite(PortHandle h, int block_id, int offset, int length,
                             uint8_t* data);
/** @copydoc MReadEefull */
KRX_API uint16_t KRX_CALL WReadEefull(PortHandle h, int block_id, int offset, int length,
                             uint8_t* data);
/** @copydoc MGiveIncompleteBlock */
KRX_API int KRX_CALL WGiveIncompleteBlock(int* store, uint16_t* block_id, uint8_t* version,
                                 uint16_t* size, uint8_t* data, uint32_t capacity,
                                 int changed);
/** @copydoc MWriteEelite */
KRX_API uint16_t KRX_CALL WWriteEelite(PortHandle h, int block_id, int offset, int length,
                              const uint8_t* data);
/** @copydoc MWriteEefull */
KRX_API uint16_t KRX_CALL WWriteEefull(PortHandle h, int block_id, int offset, int length,
                              const uint8_t* data);
/** @copydoc MForceGarbageCollectionEefull */
KRX_API int KRX_CALL WForceGarbageCollectionEefull(PortHandle h);
/** @copydoc MGiveSpaceInfo4Eelite */
KRX_API int KRX_CALL WGiveSpaceInfo4Eelite(PortHandle h, uint32_t* first, uint32_t* second);
/** @copydoc MGiveSpaceInfoEelite */
KRX_API int KRX_CALL WGiveSpaceInfoEelite(PortHandle h, uint32_t* first, uint32_t* second,
                                 uint32_t* third);
/** @copydoc MGiveSpaceInfoEefull */
KRX_API int KRX_CALL WGiveSpaceInfoEefull(PortHandle h, uint32_t* first, uint32_t* second,
                                 uint32_t* third);
/** @copydoc MEraseCompleteEefull */
KRX_API int KRX_CALL WEraseCompleteEefull(PortHandle h);
/** @copydoc MEraseCompleteEelite */
KRX_API int KRX_CALL WEraseCompleteEelite(PortHandle h);
/** @copydoc MGenerateEmptyEeliteBlock */
KRX_API int KRX_CALL WGenerateEmptyEeliteBlock(PortHandle h, int block_id, int size, int version);
/** @copydoc MGenerateEmptyEefullBlock */
KRX_API int KRX_CALL WGenerateEmptyEefullBlock(PortHandle h, int block_id, int size, int version);
/** @copydoc MInvalidateUserDataInstance */
KRX_API int KRX_CALL WInvalidateUserDataInstance(PortHandle h, int instance);

/** @brief The last EE error, 0 to 14: the reason of the latest failed store step on
 * any port; 0 until one fails, never cleared.
 *
 * 13 "Block left incomplete on the mobile": a write of a whole block failed after
 * the phone had begun it (see MWriteEelite); 14 "Interrupted by a stop request": a
 * stop ended the operation (krx_stop). */
KRX_API int32_t KRX_CALL GiveLastEeError(void);
/** @brief The text of EE error @p number; "Unknown Error-Number" outside 0 to 14.
 * @return a constant string of the library, never NULL. */
KRX_API const char* KRX_CALL GiveEeErrorStringToErrorNum(int32_t number);

/** @brief Reads the display buffer's address in phone memory.
 *
 * Sends 05: 07 and takes the answer 05: 07 a4 of exactly five bytes.
 * @param[out] address receives it; written only on success
 * @par Last error
 * - 0x0024002B WGetDisplayBufferAddress / "Could not determine display buffer
 *   address": the request not sent, no answer, or only ones of another length. */
KRX_API int KRX_CALL WGetDisplayBufferAddress(PortHandle h, uint32_t* address);
/** @brief Redirects the display: sends 05: 0D, waits for 05: 0D. */
KRX_API int KRX_CALL WRedirectDisplay(PortHandle h);
/** @brief Restores the display: sends 05: 0E, waits for 05: 0E. */
KRX_API int KRX_CALL WRestoreDisplay(PortHandle h);
/** @brief Switches the display off: sends 05: 40, waits for 05: 40. */
KRX_API int KRX_CALL WSwitchOffDisplay(PortHandle h);
/** @brief Applies a display contrast at once: sends 05: 10 c (the low byte of
 * @p contrast), waits for 05: 10. Stored nowhere: see WWriteDisplayContrastToEEFull. */
KRX_API int KRX_CALL WSetDisplayContrast(PortHandle h, int contrast);
/** @brief Reads the display type: sends 05: 14, takes the second byte of the answer
 * 05: 14 t.
 * @param[out] type receives it; written only on success
 * @return 0 also for an answer without the type byte. */
KRX_API int KRX_CALL WGetZ44DisplayType(PortHandle h, uint8_t* type);
/** @brief Waits, up to the port's timeout, for a Frame 05: 0F b1 b2 b3 b4 the phone
 * sends; requests nothing.
 * @param[out] first, second, third, fourth receive b1 to b4; written only on
 * success
 * @return 0 when none came or it is not five bytes long. */
KRX_API int KRX_CALL WGetDisplay(PortHandle h, uint8_t* first, uint8_t* second, uint8_t* third,
                        uint8_t* fourth);
/** @brief Shows a test pattern: sends 05: 78 p, takes the answer 05: 78 p.
 * @return 1 when the phone echoes the pattern (its low byte).
 * @par Last error
 * - 0x0035004A WWriteDisplayPattern / "Erroneous response for level1 cmd": only
 *   answers of another length or pattern came (each another request's). */
KRX_API int KRX_CALL WGenerateDisplayPattern(PortHandle h, int pattern);
/** @brief Writes rows of pixels into the display and shows them.
 *
 * The display buffer holds 80 rows of 13 bytes. From @p first_row on, bounded to
 * the display, @p row_count rows of @p rows are poked into it (WPokeMemory, after
 * WGetDisplayBufferAddress), then the phone is asked to refresh them (WDispUpdate
 * with x 0, y the first row, width 101 and height the row count; answered 05: 08).
 * The bytes are copied as they are.
 * @par Last error
 * - 0x0024002B WGetDisplayBufferAddress / "Could not determine display buffer
 *   address".
 * - 0x0007000E WPokeMemory / "Nothing to do": no row left (a first row of 80 or
 *   more, or a count of 0); nothing poked, no refresh.
 * - what WPokeMemory or the refresh left; the rows poked stay. */
KRX_API int KRX_CALL WWriteDisplay(PortHandle h, uint16_t first_row, uint16_t row_count,
                          const uint8_t* rows);
/** @brief Writes rows of pixels into a display @p width pixels wide, as WWriteDisplay
 * with rows of width / 8 + 1 bytes (integer division), 80 rows, and a refresh of
 * that width. */
KRX_API int KRX_CALL WWriteDisplayGeneric(PortHandle h, uint16_t first_row, uint16_t row_count,
                                 uint16_t width, const uint8_t* rows);
/** @brief Writes rows of pixels into a T61N display, as WWriteDisplay with 25 rows of
 * 12 bytes and a refresh 96 wide; after it, waits 100 ms and asks for a refresh of
 * all zeros. */
KRX_API int KRX_CALL WWriteT61NDisplay(PortHandle h, uint16_t first_row, uint16_t row_count,
                              const uint8_t* rows);
/** @brief Stores a display contrast: @p contrast twice in bytes 0 and 1 of EEFULL
 * block 5007, in place (WWriteEefull).
 * @return 1 when the write succeeded; the reason of a failure is in the last EE
 * error. */
KRX_API int KRX_CALL WWriteDisplayContrastToEEFull(PortHandle h, uint8_t contrast);
/** @brief Stores the contrast's reference voltage: @p vref little-endian in bytes 2
 * and 3 of EEFULL block 5007, in place (WWriteEefull). */
KRX_API int KRX_CALL WWriteVRefForDisplayContrastToEefull(PortHandle h, uint16_t vref);

/** @brief Writes the IQ records: w1, w2, b1, b2 at offset 26 and w3, w4 at offset 44
 * of EELITE block 65 (48 bytes at least). */
KRX_API int KRX_CALL WWriteIQOffsetAmplToEELite(PortHandle h, uint16_t w1, uint16_t w2, uint16_t w3,
                                       uint16_t w4, uint8_t b1, uint8_t b2);
/** @brief Reads the IQ records of WWriteIQOffsetAmplToEELite. */
KRX_API int KRX_CALL WReadIQOffsetAmplFromEELite(PortHandle h, uint16_t* w1, uint16_t* w2, uint16_t* w3,
                                        uint16_t* w4, uint8_t* b1, uint8_t* b2);
/** @brief Writes the V82 IQ records: w1, w2, b1, b2 at offset 0 and w3, w4 at offset
 * 10 of EELITE block 65 (14 bytes at least). */
KRX_API int KRX_CALL WWriteV82IQOffsetAmplToEELite(PortHandle h, uint16_t w1, uint16_t w2, uint16_t w3,
                                          uint16_t w4, uint8_t b1, uint8_t b2);
/** @brief Reads the IQ records of WWriteV82IQOffsetAmplToEELite. */
KRX_API int KRX_CALL WReadV82IQOffsetAmplFromEELite(PortHandle h, uint16_t* w1, uint16_t* w2,
                                           uint16_t* w3, uint16_t* w4, uint8_t* b1,
                                           uint8_t* b2);
/** @brief Writes the Q27 IQ records: w1, w2, b1, b2 at offset 0 and w3 to w6 at
 * offset 10 of EELITE block 65 (18 bytes at least). */
KRX_API int KRX_CALL WWriteQ27IQOffsetAmplToEELite(PortHandle h, uint16_t w1, uint16_t w2, uint16_t w3,
                                          uint16_t w4, uint16_t w5, uint16_t w6, uint8_t b1,
                                          uint8_t b2);
/** @brief Reads the IQ records of WWriteQ27IQOffsetAmplToEELite. */
KRX_API int KRX_CALL WReadQ27IQOffsetAmplFromEELite(PortHandle h, uint16_t* w1, uint16_t* w2,
                                           uint16_t* w3, uint16_t* w4, uint16_t* w5,
                                           uint16_t* w6, uint8_t* b1, uint8_t* b2);
/** @brief Writes the T61N IQ record: w1, w2, b1, b2 at offset 0 of EELITE block 65.
 * @return the number of bytes written, 8, or 0. */
KRX_API int KRX_CALL WWriteT61NIQOffsetAmplToEELite(PortHandle h, uint16_t w1, uint16_t w2, uint8_t b1,
                                           uint8_t b2);
/** @brief Reads the IQ record of WWriteT61NIQOffsetAmplToEELite. */
KRX_API int KRX_CALL WReadT61NIQOffsetAmplFromEELite(PortHandle h, uint16_t* w1, uint16_t* w2,
                                            uint8_t* b1, uint8_t* b2);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KRX_KRX_H */
