// Wave-out audio service with the Win32 names, records and codes. One
// output device (id 0, also reachable as WAVE_MAPPER) plays blocks queued
// with waveOutWrite and hands each one back through the open call's
// callback (WOM_DONE) once it has been taken. A device's WOM_DONE calls
// come one at a time, in queue order (from its worker, from the thread of a
// waveOutReset, or, on a device opened with WAVE_ALLOWSYNC, from the writer:
// see there), and a header cannot be unprepared until its call has
// returned. Where the sound goes is
// chosen by the environment variable QMTARVO_AUDIO:
//   sdl       (default) the SDL2 audio device;
//   null      consumed at the real-time rate, silent;
//   fast      consumed at once;
//   wav:PATH  consumed at once (faster than real time) and written to the
//             WAV file PATH exactly as it would be played (after the volume;
//             GSM 6.10 decoded to 16-bit PCM); the file is created at open
//             and completed at close; a device opened again in the same
//             process writes PATH with "-2", "-3", ... before the extension
//             instead of overwriting what was played;
//   rec:PATH  the same file, written at the real-time rate (as null plays).
// Each sink is one file (sink_*.cpp) behind the small table in device.h;
// their names are listed in platform/audio/sinks.h.
// Formats: PCM 8-bit unsigned or 16-bit signed, 1 or 2 channels, and GSM
// 6.10 mono (tag 0x31, 65-byte blocks of 320 samples, the WAV flavour).
#pragma once

#include <string>

#include "platform/types.h"

typedef struct HWAVEOUT__* HWAVEOUT;
typedef HWAVEOUT* LPHWAVEOUT;
typedef UINT MMRESULT;

#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_NOTENABLED 3
#define MMSYSERR_ALLOCATED 4
#define MMSYSERR_INVALHANDLE 5
#define MMSYSERR_NODRIVER 6
#define MMSYSERR_NOMEM 7
#define MMSYSERR_NOTSUPPORTED 8
#define MMSYSERR_INVALFLAG 10
#define MMSYSERR_INVALPARAM 11
#define WAVERR_BADFORMAT 32
#define WAVERR_STILLPLAYING 33
#define WAVERR_UNPREPARED 34

#define WAVE_MAPPER (static_cast<UINT>(-1))

// waveOutOpen flags.
#define WAVE_FORMAT_QUERY 0x0001
// The owner takes a synchronous device: a sink that takes blocks at once
// (fast, wav:) then takes a block inside waveOutWrite and makes its
// WOM_DONE call there, on the writer's thread, before waveOutWrite returns,
// whenever nothing is queued ahead of it and the device is not paused (no
// hand-over to the worker thread). For owners whose callback takes no lock
// the writer holds. Real-time sinks ignore it. Without the flag every block
// is handed back by the device's own thread.
#define WAVE_ALLOWSYNC 0x0002
#define WAVE_FORMAT_DIRECT 0x0008
#define CALLBACK_TYPEMASK 0x00070000
#define CALLBACK_NULL 0x00000000
#define CALLBACK_FUNCTION 0x00030000

// Callback messages.
#define WOM_OPEN 0x3BB
#define WOM_CLOSE 0x3BC
#define WOM_DONE 0x3BD

// WAVEHDR dwFlags.
#define WHDR_DONE 0x00000001
#define WHDR_PREPARED 0x00000002
#define WHDR_BEGINLOOP 0x00000004
#define WHDR_ENDLOOP 0x00000008
#define WHDR_INQUEUE 0x00000010

#define WAVE_FORMAT_PCM 1
#define WAVE_FORMAT_GSM610 0x0031

#pragma pack(push, 1)
typedef struct tWAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of format-specific data that follow the record
} WAVEFORMATEX, *LPWAVEFORMATEX;
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;

typedef struct gsm610waveformat_tag {
  WAVEFORMATEX wfx;
  WORD wSamplesPerBlock;
} GSM610WAVEFORMAT;
#pragma pack(pop)

typedef struct wavehdr_tag {
  LPSTR lpData;
  DWORD dwBufferLength;
  DWORD dwBytesRecorded;
  DWORD_PTR dwUser;
  DWORD dwFlags;
  DWORD dwLoops;
  struct wavehdr_tag* lpNext;
  DWORD_PTR reserved;
} WAVEHDR, *LPWAVEHDR;

// CALLBACK_FUNCTION procedure: device, message, instance value, parameter 1
// (the finished WAVEHDR for WOM_DONE), parameter 2.
typedef void (*LPWAVECALLBACK)(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                               DWORD_PTR dwParam2);

MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT waveOutClose(HWAVEOUT hwo);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh);
MMRESULT waveOutPause(HWAVEOUT hwo);
MMRESULT waveOutRestart(HWAVEOUT hwo);
MMRESULT waveOutReset(HWAVEOUT hwo);
// The level is left (low word) and right (high word), 0 silent to 0xFFFF
// full scale; it belongs to the device, so an open handle and the device id
// 0 given as the handle reach the same level. It starts at 0xFFFFFFFF.
MMRESULT waveOutSetVolume(HWAVEOUT hwo, DWORD dwVolume);
MMRESULT waveOutGetVolume(HWAVEOUT hwo, LPDWORD pdwVolume);

// Not a Win32 function: whether the open device takes blocks at the pace
// they play (a sound device, the null sink) rather than at once (the fast
// and WAV file sinks); false for a handle that is not open.
bool waveOutPlaysInRealTime(HWAVEOUT hwo);

// Not a Win32 function: why the last waveOutOpen found no sink to play on
// (it then answered MMSYSERR_NODRIVER), with how to choose another one;
// empty when the last open found its sink.
std::string waveOutSinkProblem();
