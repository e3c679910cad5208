// The PDFium engine, bound at run time from libpdfium.so with dlopen. We declare the few C
// functions we call ourselves; nothing of the engine is linked at build time.
//
// PDFium is not thread-safe: every call into it, on any document, must hold engine_mutex().
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "lib/result.h"

namespace tavlin::pdf {

// Opaque engine handles.
using FPDF_DOCUMENT = struct FpdfDocument*;
using FPDF_PAGE = struct FpdfPage*;
using FPDF_TEXTPAGE = struct FpdfTextPage*;
using FPDF_PAGEOBJECT = struct FpdfPageObject*;

// The engine's on-demand file reader: it asks for `size` bytes at `position` and gets back
// non-zero on success.
// A transformation as the engine gives it (FS_MATRIX).
struct FsMatrix {
  float a, b, c, d, e, f;
};

// A rectangle as the engine gives it (FS_RECTF); y grows upwards.
struct FsRectF {
  float left, top, right, bottom;
};

struct FPDF_FILEACCESS {
  unsigned long m_FileLen;
  int (*m_GetBlock)(void* param, unsigned long position, unsigned char* buffer, unsigned long size);
  void* m_Param;
};

// Values of FPDF_GetLastError.
inline constexpr unsigned long kFpdfErrSuccess = 0;
inline constexpr unsigned long kFpdfErrUnknown = 1;
inline constexpr unsigned long kFpdfErrFile = 2;
inline constexpr unsigned long kFpdfErrFormat = 3;
inline constexpr unsigned long kFpdfErrPassword = 4;
inline constexpr unsigned long kFpdfErrSecurity = 5;
inline constexpr unsigned long kFpdfErrPage = 6;

// The engine's source of system fonts (FPDF_SYSFONTINFO, version 1).
struct FpdfSystemFontInfo {
  int version;
  void (*Release)(FpdfSystemFontInfo* self);
  void (*EnumFonts)(FpdfSystemFontInfo* self, void* mapper);
  void* (*MapFont)(FpdfSystemFontInfo* self, int weight, int italic, int charset, int pitch_family, const char* face,
                   int* exact);
  void* (*GetFont)(FpdfSystemFontInfo* self, const char* face);
  unsigned long (*GetFontData)(FpdfSystemFontInfo* self, void* font, unsigned int table, unsigned char* buffer,
                               unsigned long size);
  unsigned long (*GetFaceName)(FpdfSystemFontInfo* self, void* font, char* buffer, unsigned long size);
  int (*GetFontCharset)(FpdfSystemFontInfo* self, void* font);
  void (*DeleteFont)(FpdfSystemFontInfo* self, void* font);
};

struct PdfiumApi {
  void (*FPDF_InitLibrary)();
  // Optional: null when the library lacks it.
  void (*FPDF_SetSystemFontInfo)(FpdfSystemFontInfo* info);
  FPDF_DOCUMENT (*FPDF_LoadCustomDocument)(FPDF_FILEACCESS* file, const char* password);
  unsigned long (*FPDF_GetLastError)();
  void (*FPDF_CloseDocument)(FPDF_DOCUMENT document);
  int (*FPDF_GetPageCount)(FPDF_DOCUMENT document);
  FPDF_PAGE (*FPDF_LoadPage)(FPDF_DOCUMENT document, int index);
  void (*FPDF_ClosePage)(FPDF_PAGE page);
  float (*FPDF_GetPageWidthF)(FPDF_PAGE page);
  float (*FPDF_GetPageHeightF)(FPDF_PAGE page);
  FPDF_TEXTPAGE (*FPDFText_LoadPage)(FPDF_PAGE page);
  void (*FPDFText_ClosePage)(FPDF_TEXTPAGE text_page);
  int (*FPDFText_CountChars)(FPDF_TEXTPAGE text_page);
  unsigned int (*FPDFText_GetUnicode)(FPDF_TEXTPAGE text_page, int index);
  // 1 for a character the engine added (a space or line break it inferred), 0 otherwise.
  int (*FPDFText_IsGenerated)(FPDF_TEXTPAGE text_page, int index);
  // The page object (one text-showing operation) the character came from; null for generated ones.
  FPDF_PAGEOBJECT (*FPDFText_GetTextObject)(FPDF_TEXTPAGE text_page, int index);
  // Note the order: left, right, bottom, top.
  int (*FPDFText_GetCharBox)(FPDF_TEXTPAGE text_page, int index, double* left, double* right, double* bottom,
                             double* top);
  // The character's font size as the text state names it, the matrix it is drawn with (which
  // may scale that size), and the point on its baseline it is drawn from, in page points.
  double (*FPDFText_GetFontSize)(FPDF_TEXTPAGE text_page, int index);
  int (*FPDFText_GetMatrix)(FPDF_TEXTPAGE text_page, int index, FsMatrix* matrix);
  int (*FPDFText_GetCharOrigin)(FPDF_TEXTPAGE text_page, int index, double* x, double* y);
  // Optional: null when the library lacks it. The character's box from its origin to its advance
  // (where the ink does not reach farther), the type's full height.
  int (*FPDFText_GetLooseCharBox)(FPDF_TEXTPAGE text_page, int index, FsRectF* rect);
};

// The shared library's file name.
inline constexpr const char* kPdfiumLibraryName = "libpdfium.so";

// The folders searched for the library, in order: for each resource folder (the
// TAVLIN_RESOURCES_DIR environment variable, then <exe dir>/resources, then
// <exe dir>/../resources) its `libs` sub-folder and the folder itself, then the installed
// tree's lib/morva (<exe dir>/../lib/morva for the program in bin, <exe dir> itself for a helper
// program installed in lib/morva), then (in a build that keeps them) the build's own resources
// folder. The first form is for this process's own executable.
std::vector<std::string> pdfium_candidate_folders();
std::vector<std::string> pdfium_candidate_folders(const std::string& exe_dir);

// Opens and binds the library from the first folder that has a working copy; when none has,
// from the system loader's search path. Does not initialise the engine. Any thread.
Result<PdfiumApi> load_pdfium(const std::vector<std::string>& folders);

// The process-wide engine, bound and initialised on first use and kept for the life of the
// process. A failed binding is retried by the next call. Any thread.
Result<const PdfiumApi*> pdfium();

// Held around every engine call.
std::mutex& engine_mutex();

}  // namespace tavlin::pdf
