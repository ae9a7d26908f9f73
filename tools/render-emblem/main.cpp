// Build step: writes the application emblem at one size as a PNG file, so the
// desktop icon set comes from the same drawing as the window icon.
//
//   render-emblem <size> <out.png>

#include <png.h>

#include <cerrno>
#include <charconv>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/icon.hpp"

namespace {

bool write_png(const char* path, int size, const std::vector<std::uint8_t>& rgba) {
  std::FILE* file = std::fopen(path, "wb");
  if (!file) {
    std::fprintf(stderr, "render-emblem: cannot write %s: %s\n", path, std::strerror(errno));
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool ok = false;  // read after a possible longjmp
  // libpng reports errors by longjmp; nothing with a destructor is created between here and the end.
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < size; ++y) png_write_row(png, rgba.data() + static_cast<std::size_t>(y) * size * 4);
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  if (std::fclose(file) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "render-emblem: writing %s failed\n", path);
    std::remove(path);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int size = 0;
  std::string_view arg = argc == 3 ? argv[1] : "";
  auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), size);
  if (argc != 3 || ec != std::errc{} || end != arg.data() + arg.size() || size < 1 || size > 1024) {
    std::fprintf(stderr, "usage: render-emblem <size 1..1024> <out.png>\n");
    return 2;
  }
  return write_png(argv[2], size, velmora::app::render_emblem_rgba(size)) ? 0 : 1;
}
