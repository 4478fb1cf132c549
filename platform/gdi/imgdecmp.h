// The image service of "imgdecmp.dll": decoding a picture file into a
// bitmap, with the record and callbacks of the CE imaging library.
//
// DecompressImageIndirect reads the whole picture through the record's
// data callback, decodes BMP, GIF (first frame) or JPEG through SDL2_image,
// scales it by iScale percent and then, keeping its aspect ratio, down to
// fit iMaxWidth x iMaxHeight (a limit of 0 or less is no limit; pictures are
// never enlarged beyond iScale), smoothing by averaging the source pixels
// each output pixel covers, and gives a new bitmap in the display's format
// (gdi.h) through phBM. The caller owns the bitmap (DeleteObject).
#pragma once

#include "platform/gui_types.h"

#ifndef HRESULT_DEFINED_BY_LAYER
#define HRESULT_DEFINED_BY_LAYER
typedef LONG HRESULT;
#define S_OK (static_cast<HRESULT>(0))
#define E_FAIL (static_cast<HRESULT>(0x80004005u))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057u))
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000Eu))
#define SUCCEEDED(hr) ((hr) >= 0)
#define FAILED(hr) ((hr) < 0)
#endif

// A renderer object of the imaging library; the layer makes none.
struct IImageRender;

// Asked for more picture bytes: fill at most `max` bytes of `buffer`,
// answer how many were written; 0 ends the data.
typedef DWORD (*GETDATAFUNC)(LPSTR buffer, DWORD max, LPARAM param);
// Told of progress; called once, with complete TRUE and no renderer, when
// the bitmap is made.
typedef void (*PROGRESSFUNC)(IImageRender* render, BOOL complete, LPARAM param);

typedef struct tagDecompressImageInfo {
  DWORD dwSize;               // size of the record (any non-zero value)
  BYTE* pbBuffer;             // work buffer the data callback fills
  DWORD dwBufferMax;          // its size (at least 1)
  DWORD dwBufferCurrent;      // bytes already in it before the first call
  HBITMAP* phBM;              // receives the bitmap
  IImageRender** ppImageRender;  // must be null: no renderers
  int iBitDepth;              // accepted; the bitmap has the display's format
  LPARAM lParam;              // given to both callbacks
  HDC hdc;                    // accepted, not needed
  int iScale;                 // percent, 1..100 (0 is taken as 100)
  int iMaxWidth;              // output limits, see above
  int iMaxHeight;
  GETDATAFUNC pfnGetData;     // required
  PROGRESSFUNC pfnImageProgress;  // may be null
  COLORREF crTransparentOverride;  // a GIF's transparent pixels take this
                                   // colour unless it is 0xFFFFFFFF (then
                                   // they take the picture's own colour)
} DecompressImageInfo, DECOMPRESSIMAGEINFO;

// S_OK with *phBM set; E_INVALIDARG for a record without buffer, callback
// or bitmap pointer, or with a renderer asked for; E_OUTOFMEMORY beyond 64
// MB of data, for a picture whose header announces more than 16384 pixels a
// side or 48 million pixels (refused before decoding), or an output bitmap
// over 4096 x 4096; E_FAIL when the data is not a BMP, GIF or JPEG that
// SDL2_image can decode. On failure *phBM is left alone.
HRESULT DecompressImageIndirect(DecompressImageInfo* info);
