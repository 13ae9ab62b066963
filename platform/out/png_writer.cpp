// PNG output through libpng: 8-bit RGB, no interlacing, default compression.
// The bytes go through an OutputFile; libpng's errors come back here by
// longjmp, quietly (the caller reports), and the file is dropped.
#include "platform/out/png_writer.h"

#include <png.h>

#include "platform/out/output_file.h"

namespace out {

namespace {

void WriteBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* file = static_cast<OutputFile*>(png_get_io_ptr(png));
  if (!file->Write(data, size)) png_error(png, "write failed");
}

void FlushNothing(png_structp) {}

void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void QuietWarning(png_structp, png_const_charp) {}

// Encodes into `file`; false when libpng gave up.
bool Encode(png_structp png, png_infop info, OutputFile& file, int width, int height, const uint8_t* rgb) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, &file, WriteBytes, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rgb + size_t(y) * width * 3));
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, int width, int height, const uint8_t* rgb, std::string* error) {
  OutputFile file;
  bool ok = file.Open(path);
  if (ok) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    ok = png && info && Encode(png, info, file, width, height, rgb);
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    ok = ok && file.Commit();
  }
  if (!ok && error) *error = file.ok() ? "cannot write " + path + ": the PNG encoder failed" : file.error();
  return ok;
}

}  // namespace out
