/* The KRX service library: a mobile phone's serial service protocol.
 *
 * Every function has C linkage and reports failure through its result and the
 * library-wide last error (WComGetLastError); none throws. Results are 1 for
 * success and 0 for failure unless a function says otherwise. All calls come from
 * one thread. */
#ifndef KRX_KRX_H
#define KRX_KRX_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(KRX_BUILDING_LIBRARY)
#    define KRX_API __declspec(dllexport)
#  else
#    define KRX_API __declspec(dllimport)
#  endif
#else
#  define KRX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open port, issued by the library: never 0 and never -1. */
typedef int32_t PortHandle;

#define KRX_INVALID_HANDLE ((PortHandle)-1)
#define KRX_PORT_COUNT 10

/* ---- Port table and line configuration ---------------------------------- */

/* Opens COM(index+1), index 0 to 9, at `baud`, 8 data bits, no parity, one stop bit,
 * RTS high, DTR low, timeout 250 ms. Returns the handle or -1. */
KRX_API PortHandle WComOpen(int index, uint32_t baud);
/* Closes the port; a trace that runs on it ends with it (its file is closed). */
KRX_API int WComClose(PortHandle h);
KRX_API int WComConfigure(PortHandle h, uint32_t baud);
/* Parity codes: 0 none, 1 odd, 2 even, 3 mark, 4 space. */
KRX_API int WComParity(PortHandle h, uint8_t parity);
KRX_API int WGetComConfiguration(PortHandle h, uint32_t* baud);
KRX_API int WComSetTimeOut(PortHandle h, uint32_t timeout_ms);
KRX_API int WComGetTimeOut(PortHandle h, uint32_t* timeout_ms);
/* The ignition line (DTR). Results are the operating system's: nonzero on success. */
KRX_API int WSetIgnition(PortHandle h);
KRX_API int WResetIgnition(PortHandle h);
KRX_API int WControlIgnition(PortHandle h, int off);

/* Names the device behind COM(index+1) ("/dev/ttyUSB0", "sim:", "rfc2217://host:port").
 * The environment variable KRX_COM<n> still overrides it; NULL or "" removes it. */
KRX_API void WComSetDeviceName(int index, const char* name);
/* Writes the device name that COM(index+1) resolves to now; 0 for a bad index. */
KRX_API int WComGetDeviceName(int index, char* name, int size);

/* ---- Error codes and messages ------------------------------------------- */

KRX_API uint32_t WComGetLastError(void);
/* Both fill an 80-character buffer, padded with zero bytes. */
KRX_API void WComGetErrorString(uint32_t code, char* text);
KRX_API void WComGetErrorFunction(uint32_t code, char* text);
KRX_API int WComPrintLastError(void* owner);

/* ---- Raw byte I/O ------------------------------------------------------- */

KRX_API int WComPut(PortHandle h, uint8_t byte);
KRX_API int WComGet(PortHandle h, uint8_t* byte);
KRX_API int WComGetWithTimeOut(PortHandle h, uint8_t* byte, uint32_t timeout_ms);
KRX_API int WComSendString(PortHandle h, uint8_t length, const uint8_t* bytes);
KRX_API int WComGetString(PortHandle h, uint8_t size, char* text);

/* ---- Trace log ---------------------------------------------------------- */

/* Starts the port's trace in file_name, a regular file, created or emptied. The file
 * stays locked while the trace runs: a file that another trace holds, a directory, a
 * FIFO or a device fails at once (last error 0x00010001) and is left as it is. */
KRX_API int WComStartDebugging(PortHandle h, const char* file_name);
KRX_API int WComSopDebugging(PortHandle h);

/* ---- KRX Frames --------------------------------------------------------- */

#define KRX_MAX_RX_DATA 32
#define KRX_MAX_TX_DATA 33

KRX_API int WComWrite(PortHandle h, uint8_t service, uint8_t length, const uint8_t* data);
/* `data` holds at least 32 bytes. */
KRX_API int WComRead(PortHandle h, uint8_t* service, uint8_t* length, uint8_t* data);
/* Waits for a Frame of `service` (0 = any) whose first data byte is `opcode` (0 = any). */
KRX_API int WComReceive(PortHandle h, uint8_t service, uint8_t opcode, uint8_t* out_service,
                        uint8_t* out_length, uint8_t* data);
KRX_API uint16_t WGetWord(const uint8_t* bytes);
KRX_API uint32_t WGetLong(const uint8_t* bytes);

/* ---- Request catalogue, memory, hardware identification ----------------- */
/* (commands) */

/* Request builders: each sends one request Frame and returns WComWrite's result; the
 * answer is left to the caller (WComReceive with the request's service and opcode).
 * A value wider than its field is truncated to the field's low-order bytes. */
KRX_API int WPing(PortHandle h);                                     /* 02: 14 */
/* count above 31 is sent as 31 */
KRX_API int WReadMemory(PortHandle h, uint32_t address, int count);  /* 02: 02 a4 c2 */
KRX_API int WAWriteMemoryByte(PortHandle h, uint32_t address, int value);  /* 02: 30 a4 v */
KRX_API int WAWriteMemoryWord(PortHandle h, uint32_t address, int value);  /* 02: 31 a4 v2 */
/* count above 25 is sent as 25; that many bytes are taken from `bytes` */
KRX_API int WAWriteMemoryBlock(PortHandle h, uint32_t address, int count,
                               const uint8_t* bytes);                /* 02: 01 a4 c2 data */
KRX_API int WGetDispBuffAdr(PortHandle h);                           /* 05: 07 */
KRX_API int WDispUpdate(PortHandle h, int x, int y, int width, int height); /* 05: 08 x2 y2 w2 h2 */
KRX_API int WGetL1Trace(PortHandle h);                               /* 05: 09 */
KRX_API int WDisplayState(PortHandle h, int state);                  /* 05: 09 s */
KRX_API int WRedirectDisp(PortHandle h);                             /* 05: 0D */
KRX_API int WRestoreDisp(PortHandle h);                              /* 05: 0E */
KRX_API int WSetContrast(PortHandle h, int contrast);                /* 05: 10 c */
KRX_API int WToneOn(PortHandle h, int first, int second, int third); /* 05: 11 f2 s2 t */
KRX_API int WToneOff(PortHandle h);                                  /* 05: 12 */
KRX_API int WDispType(PortHandle h);                                 /* 05: 14 */
KRX_API int WSendKillMobile(PortHandle h);                           /* 05: 15 */
KRX_API int WReadSensors(PortHandle h);                              /* 05: 16 */
KRX_API int WSetEnvTemp(PortHandle h, int temperature);              /* 05: 17 t2 */
KRX_API int WGetDispColorAdr(PortHandle h);                          /* 05: 1C */
KRX_API int WGetPseudoRegAddress(PortHandle h);                      /* 05: 20 */
KRX_API int WGetHardwareIdent(PortHandle h);                         /* 05: 21 */
KRX_API int WGetHardwareInf(PortHandle h, int selector);             /* 05: 24 s */
KRX_API int WGetHardwareDat(PortHandle h, int selector);             /* 05: 25 s */
KRX_API int WGetMobileMode(PortHandle h);                            /* 05: 3F */
KRX_API int WSwitchOffDisp(PortHandle h);                            /* 05: 40 */
KRX_API int WToneOV(PortHandle h, int first, int second);            /* 05: 41 f2 s */
KRX_API int WSendTestVibra(PortHandle h, int value);                 /* 05: 4B v */
/* key byte: (mode AND 3) << 5, OR-ed with the key (not masked) */
KRX_API int WClickVorlanKey(PortHandle h, int mode, int key, int third); /* 05: 52 k t */
KRX_API int WSendCpuSpeedCommand(PortHandle h, int speed);           /* 05: 62 s */
KRX_API int WEnablePciSapi(PortHandle h);                            /* 05: 63 */
KRX_API int WDisablePciSapi(PortHandle h);                           /* 05: 64 */
KRX_API int WGenerateDispPattern(PortHandle h, int pattern);         /* 05: 78 p */
KRX_API int WSwitchMobileOff(PortHandle h);                          /* 0E: 04 */
KRX_API int WGetPciInf(PortHandle h, int value);                     /* 0E: 10 v */

/* Phone memory. A range is [start, end): end - start bytes, sent in chunks of at most
 * 31 bytes (reads) or 25 bytes (writes), each answered before the next goes out. When a
 * chunk fails the chunks before it stay done. end not above start: "Nothing to do". */
KRX_API int WPeekByte(PortHandle h, uint32_t address, uint8_t* value);
KRX_API int WPeekWord(PortHandle h, uint32_t address, uint16_t* value);
KRX_API int WPeekMemory(PortHandle h, uint32_t start, uint32_t end, uint8_t* buffer);
KRX_API int WPokeByte(PortHandle h, uint32_t address, uint8_t value);
KRX_API int WPokeWord(PortHandle h, uint32_t address, uint16_t value);
KRX_API int WPokeMemory(PortHandle h, uint32_t start, uint32_t end, const uint8_t* source);

/* Hardware identification (a 16-bit number, zero-extended; written only on success),
 * one information byte by selector (0 on every failure; 0 is never valid), and up to
 * 29 bytes of hardware data by selector (`data` holds at least 29 bytes; the count is 0
 * on every failure and the data are written only on success). */
KRX_API int WGetHardwareIdentification(PortHandle h, uint32_t* identification);
KRX_API int WGetHardwareInfo(PortHandle h, int selector, uint8_t* info);
KRX_API int WGetHardwareData(PortHandle h, int selector, uint8_t* count, uint8_t* data);

/* ---- Service mode, bootstrap loader, DSP -------------------------------- */
/* (servicemode) */

/* The bootstrap loader: single bytes at the line settings the caller set (19200 Bd,
 * even parity, or the current speed with even parity in the fast entry). */
KRX_API int WSendTriggerAndWaitForAck(PortHandle h);
/* Sends the length byte (low 8 bits of `length`), the block and its XOR checksum. */
KRX_API int WSendBootBlock(PortHandle h, int length, const uint8_t* block);
/* Writes the start bytes into the boot block and sends it; each is used as one byte. */
KRX_API int WBoot(PortHandle h, int start_mode, int system_byte, int option_byte);
/* Lowers the ignition line, sets no parity, then `baud`: each step also when one before
 * it failed (a line without modem lines); 1 only when all three succeeded. */
KRX_API int WRestoreCom(PortHandle h, uint32_t baud);

/* Service-mode entries. A nonzero `boot_only` ends the entry once the phone has started
 * and its start-up bytes are drained; with 0 the entry waits `wait_ms`, pings and
 * loads DSP_VP0_Prog. */
KRX_API int WInitServiceMode(PortHandle h, uint32_t boot_only, uint16_t wait_ms);
KRX_API int WInitServiceModeFast(PortHandle h, uint32_t boot_only, uint16_t wait_ms);
KRX_API int WInitTdmaServiceMode(PortHandle h, uint32_t boot_only, uint16_t wait_ms);
KRX_API int WRestartQMR(PortHandle h, uint32_t boot_only, uint16_t wait_ms);
/* Switch-on through the bootstrap loader with start mode 2: no ping, no DSP. */
KRX_API int WMobileOn(PortHandle h);
KRX_API int WMobileOnTDMA(PortHandle h);
KRX_API int WMobOn(PortHandle h);
/* Stores 0 for service mode (mode word 7), 1 for any other mode word. */
KRX_API int WTestServiceMode(PortHandle h, uint32_t* result);
/* Stores 1 when the phone refuses a memory read (security mode on), else 0. */
KRX_API int WTestKRXSecurityMode(PortHandle h, uint32_t* result);
KRX_API int WPingMobile(PortHandle h);      /* up to 3 attempts */
KRX_API int WPingMobileFast(PortHandle h);  /* one attempt */
KRX_API int WMobileOff(PortHandle h);
/* 1 once the kill request was sent, answered or not. */
KRX_API int WKillMobile(PortHandle h);
KRX_API int WSwitchFromQMRToNormalMode(PortHandle h);  /* 05: 3D */
KRX_API int WSwitchFromQMRToGsmMode(PortHandle h);     /* 05: 65 */
KRX_API int WSwitchFromQMRToTdmaMode(PortHandle h);    /* 05: 66 */
KRX_API int WSwitchQMR(PortHandle h);                  /* 05: 67 */

/* DSP request builders: each sends one Frame and returns WComWrite's result. */
KRX_API int WBootCommandDSP(PortHandle h, uint32_t address);               /* 05: 13 a4 */
/* At most 14 words; more sends nothing and returns 0. */
KRX_API int WSendCommandDSP(PortHandle h, uint16_t count, const uint16_t* words); /* 05: 30 n2 w2.. */
KRX_API int WDSPPrepareToBoot(PortHandle h);                               /* 05: 22 */
KRX_API int WActivateTimingCommand(PortHandle h);                          /* 05: 45 */
KRX_API int WReadDSPFirmwareVersionCommand(PortHandle h);                  /* 05: 53 */
KRX_API int WGbsAlloc(PortHandle h, uint16_t size);                        /* 07: 01 s2 */
KRX_API int WGbsFree(PortHandle h, uint32_t address);                      /* 07: 02 a4 */
KRX_API int WGbsRedirect(PortHandle h, uint8_t first, uint8_t second);     /* 07: 28 f s */
/* Send nothing and return 1. */
KRX_API int WResetDSP(PortHandle h);
KRX_API int WDebugDSP(PortHandle h);

/* Loads an image into the phone's memory, starts the DSP on it, frees the memory and
 * sends DSP command 0x000B. */
KRX_API int WBootDSP(PortHandle h, uint16_t length, const uint8_t* image);
/* 1 when the phone handed out a nonzero address. The address is stored also when it
 * is 0; an answer too short to carry one stores 0 and fails. */
KRX_API int WGbsAllocMem(PortHandle h, uint16_t size, uint32_t* address);
KRX_API int WGbsFreeMem(PortHandle h, uint32_t address);
KRX_API int WCommandDSP(PortHandle h, uint16_t count, const uint16_t* words);
KRX_API int WInitDSP(PortHandle h, uint16_t a, uint16_t b, uint16_t c, uint8_t d, uint8_t e,
                     uint8_t f, uint16_t g, uint16_t i);
/* Mode 0 or 1; any other sends nothing and returns 0. */
KRX_API int WSetDSPFactoryMode(PortHandle h, uint16_t mode);
KRX_API int WActivateTiming(PortHandle h);
KRX_API int WReadDSPFirmwareVersion(PortHandle h, uint16_t* version);

/* The DSP images the library carries, sent unchanged. */
KRX_API extern const uint8_t DSP_VP0_Prog[];
KRX_API extern const uint16_t DSP_VP0_Len;       /* 2524 */
KRX_API extern const uint8_t DSP_Funktest_Prog[];
KRX_API extern const uint16_t DSP_Funktest_Len;  /* 1904 */

/* ---- EEPROM store, display, IQ records ---------------------------------- */
/* (eestore) */

/* The EELITE and EEFULL stores. Block ids, offsets, lengths and sizes travel as their
 * low 16 bits, versions and instances as their low 8 bits. Functions report failure
 * through their result and the last EE error (GiveLastEeError), not the last error.
 * The part functions (MReadEelite ... MWriteEefull) return the length on success and
 * 0 on failure. Every M function but MWriteEefullOld has a W entry of the same
 * arguments and result. */
KRX_API int MDeleteEeliteDataBlock(PortHandle h, int block_id);
KRX_API int MDeleteEefullDataBlock(PortHandle h, int block_id);
/* Generates the block anew with size = length and fills it with the length bytes. */
KRX_API int MWriteEeliteBlock(PortHandle h, int block_id, int length, int version,
                              const uint8_t* data);
KRX_API int MWriteEefullBlock(PortHandle h, int block_id, int length, int version,
                              const uint8_t* data);
/* `data` must have room for the whole block, whatever size the phone reports. */
KRX_API int MReadEeliteBlock(PortHandle h, int block_id, uint16_t* size, uint8_t* version,
                             uint8_t* data);
KRX_API int MReadEefullBlock(PortHandle h, int block_id, uint16_t* size, uint8_t* version,
                             uint8_t* data);
/* As above into `capacity` bytes: a larger block fails before any data is read
 * (size and version are stored; the last EE error is unchanged). */
KRX_API int MReadEeliteBlockBounded(PortHandle h, int block_id, uint16_t* size,
                                    uint8_t* version, uint8_t* data, uint32_t capacity);
KRX_API int MReadEefullBlockBounded(PortHandle h, int block_id, uint16_t* size,
                                    uint8_t* version, uint8_t* data, uint32_t capacity);
/* The block id holds 0 after a failure. */
KRX_API int MGiveEeliteMaxBlockId(PortHandle h, uint16_t* block_id);
KRX_API int MGiveEefullMaxBlockId(PortHandle h, uint16_t* block_id);
KRX_API int MGiveEeliteBlockVersionAndSize(PortHandle h, int block_id, uint16_t* size,
                                           uint8_t* version);
KRX_API int MGiveEefullBlockVersionAndSize(PortHandle h, int block_id, uint16_t* size,
                                           uint8_t* version);
/* Part access through the whole block: offset + length must lie within the block. */
KRX_API uint16_t MReadEelite(PortHandle h, int block_id, int offset, int length,
                             uint8_t* data);
KRX_API uint16_t MReadEefull(PortHandle h, int block_id, int offset, int length,
                             uint8_t* data);
KRX_API uint16_t MWriteEelite(PortHandle h, int block_id, int offset, int length,
                              const uint8_t* data);
KRX_API uint16_t MWriteEefullOld(PortHandle h, int block_id, int offset, int length,
                                 const uint8_t* data);
/* One write-in-place request of at most 27 bytes. */
KRX_API uint16_t MWriteEefull(PortHandle h, int block_id, int offset, int length,
                              const uint8_t* data);
KRX_API int MGenerateEmptyEeliteBlock(PortHandle h, int block_id, int size, int version);
KRX_API int MGenerateEmptyEefullBlock(PortHandle h, int block_id, int size, int version);
KRX_API int MForceGarbageCollectionEefull(PortHandle h);
KRX_API int MInvalidateUserDataInstance(PortHandle h, int instance);
KRX_API int MGiveSpaceInfoEelite(PortHandle h, uint32_t* first, uint32_t* second,
                                 uint32_t* third);
KRX_API int MGiveSpaceInfoEefull(PortHandle h, uint32_t* first, uint32_t* second,
                                 uint32_t* third);
KRX_API int MGiveSpaceInfo4Eelite(PortHandle h, uint32_t* first, uint32_t* second);
KRX_API int MEraseCompleteEelite(PortHandle h);
KRX_API int MEraseCompleteEefull(PortHandle h);

KRX_API int WDeleteEeliteDataBlock(PortHandle h, int block_id);
KRX_API int WDeleteEefullDataBlock(PortHandle h, int block_id);
KRX_API int WWriteEeliteBlock(PortHandle h, int block_id, int length, int version,
                              const uint8_t* data);
KRX_API int WWriteEefullBlock(PortHandle h, int block_id, int length, int version,
                              const uint8_t* data);
KRX_API int WReadEeliteBlock(PortHandle h, int block_id, uint16_t* size, uint8_t* version,
                             uint8_t* data);
KRX_API int WReadEefullBlock(PortHandle h, int block_id, uint16_t* size, uint8_t* version,
                             uint8_t* data);
KRX_API int WReadEeliteBlockBounded(PortHandle h, int block_id, uint16_t* size,
                                    uint8_t* version, uint8_t* data, uint32_t capacity);
KRX_API int WReadEefullBlockBounded(PortHandle h, int block_id, uint16_t* size,
                                    uint8_t* version, uint8_t* data, uint32_t capacity);
KRX_API int WGiveEeliteMaxBlockId(PortHandle h, uint16_t* block_id);
KRX_API int WGiveEefullMaxBlockId(PortHandle h, uint16_t* block_id);
KRX_API int WGiveEeliteBlockVersionAndSize(PortHandle h, int block_id, uint16_t* size,
                                           uint8_t* version);
KRX_API int WGiveEefullBlockVersionAndSize(PortHandle h, int block_id, uint16_t* size,
                                           uint8_t* version);
KRX_API uint16_t WReadEelite(PortHandle h, int block_id, int offset, int length,
                             uint8_t* data);
KRX_API uint16_t WReadEefull(PortHandle h, int block_id, int offset, int length,
                             uint8_t* data);
KRX_API uint16_t WWriteEelite(PortHandle h, int block_id, int offset, int length,
                              const uint8_t* data);
/* The in-place write (MWriteEefull). */
KRX_API uint16_t WWriteEefull(PortHandle h, int block_id, int offset, int length,
                              const uint8_t* data);
KRX_API int WForceGarbageCollectionEefull(PortHandle h);
KRX_API int WGiveSpaceInfo4Eelite(PortHandle h, uint32_t* first, uint32_t* second);
KRX_API int WGiveSpaceInfoEelite(PortHandle h, uint32_t* first, uint32_t* second,
                                 uint32_t* third);
KRX_API int WGiveSpaceInfoEefull(PortHandle h, uint32_t* first, uint32_t* second,
                                 uint32_t* third);
KRX_API int WEraseCompleteEefull(PortHandle h);
KRX_API int WEraseCompleteEelite(PortHandle h);
KRX_API int WGenerateEmptyEeliteBlock(PortHandle h, int block_id, int size, int version);
KRX_API int WGenerateEmptyEefullBlock(PortHandle h, int block_id, int size, int version);
KRX_API int WInvalidateUserDataInstance(PortHandle h, int instance);

/* The last EE error (0 to 12), process-wide, never cleared; and its text, never NULL. */
KRX_API int32_t GiveLastEeError(void);
KRX_API const char* GiveEeErrorStringToErrorNum(int32_t number);

/* The display, on service 0x05. The write functions poke rows into the display buffer
 * (80 rows of 13 bytes; generic: width / 8 + 1 bytes a row; T61N: 25 rows of 12) from
 * `first_row` on, bounded to the display, and ask the phone to refresh them. */
KRX_API int WGetDisplayBufferAddress(PortHandle h, uint32_t* address);
KRX_API int WRedirectDisplay(PortHandle h);
KRX_API int WRestoreDisplay(PortHandle h);
KRX_API int WSwitchOffDisplay(PortHandle h);
KRX_API int WSetDisplayContrast(PortHandle h, int contrast);
/* Fails on an answer without the type byte. */
KRX_API int WGetZ44DisplayType(PortHandle h, uint8_t* type);
/* Waits for a Frame 0x0F the phone sends; requests nothing. */
KRX_API int WGetDisplay(PortHandle h, uint8_t* first, uint8_t* second, uint8_t* third,
                        uint8_t* fourth);
/* 1 when the phone echoes the pattern. */
KRX_API int WGenerateDisplayPattern(PortHandle h, int pattern);
KRX_API int WWriteDisplay(PortHandle h, uint16_t first_row, uint16_t row_count,
                          const uint8_t* rows);
KRX_API int WWriteDisplayGeneric(PortHandle h, uint16_t first_row, uint16_t row_count,
                                 uint16_t width, const uint8_t* rows);
KRX_API int WWriteT61NDisplay(PortHandle h, uint16_t first_row, uint16_t row_count,
                              const uint8_t* rows);
/* EEFULL block 5007: the contrast in bytes 0 and 1, the reference voltage in 2 and 3. */
KRX_API int WWriteDisplayContrastToEEFull(PortHandle h, uint8_t contrast);
KRX_API int WWriteVRefForDisplayContrastToEefull(PortHandle h, uint16_t vref);

/* IQ offset and amplitude values in EELITE block 65, which must exist. The first
 * record is word 1, word 2, byte 1 and byte 2 (each byte in a 16-bit slot); the second
 * holds the further words. Reads change each record's outputs only once it is read. */
KRX_API int WWriteIQOffsetAmplToEELite(PortHandle h, uint16_t w1, uint16_t w2, uint16_t w3,
                                       uint16_t w4, uint8_t b1, uint8_t b2);
KRX_API int WReadIQOffsetAmplFromEELite(PortHandle h, uint16_t* w1, uint16_t* w2, uint16_t* w3,
                                        uint16_t* w4, uint8_t* b1, uint8_t* b2);
KRX_API int WWriteV82IQOffsetAmplToEELite(PortHandle h, uint16_t w1, uint16_t w2, uint16_t w3,
                                          uint16_t w4, uint8_t b1, uint8_t b2);
KRX_API int WReadV82IQOffsetAmplFromEELite(PortHandle h, uint16_t* w1, uint16_t* w2,
                                           uint16_t* w3, uint16_t* w4, uint8_t* b1,
                                           uint8_t* b2);
KRX_API int WWriteQ27IQOffsetAmplToEELite(PortHandle h, uint16_t w1, uint16_t w2, uint16_t w3,
                                          uint16_t w4, uint16_t w5, uint16_t w6, uint8_t b1,
                                          uint8_t b2);
KRX_API int WReadQ27IQOffsetAmplFromEELite(PortHandle h, uint16_t* w1, uint16_t* w2,
                                           uint16_t* w3, uint16_t* w4, uint16_t* w5,
                                           uint16_t* w6, uint8_t* b1, uint8_t* b2);
/* Returns the number of bytes written, 8, or 0. */
KRX_API int WWriteT61NIQOffsetAmplToEELite(PortHandle h, uint16_t w1, uint16_t w2, uint8_t b1,
                                           uint8_t b2);
KRX_API int WReadT61NIQOffsetAmplFromEELite(PortHandle h, uint16_t* w1, uint16_t* w2,
                                            uint8_t* b1, uint8_t* b2);

#ifdef __cplusplus
}
#endif

#endif /* KRX_KRX_H */
