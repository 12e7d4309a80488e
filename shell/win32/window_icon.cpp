/*
 * Checks the byte count, copies the RGBA pixels into a 32-bit DIB section and has
 * CreateIconIndirect build an icon from it and a blank mask, deleting both bitmaps before
 * returning.
 */
#include "shell/win32/window_icon.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ventrel {

HICON icon_from_rgba(std::string_view rgba, int size) {
  const std::size_t pixels = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
  // A negative size may give a meaningless `pixels`, but the size test comes first, so the product
  // is not used then.
  if (size <= 0 || rgba.size() != pixels * 4) return nullptr;

  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = size;
  header.bV5Height = -size;  // rows top to bottom, as given
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;

  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* out = static_cast<std::uint32_t*>(bits);
  for (std::size_t i = 0; i < pixels; ++i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(rgba[i * 4 + k])); };
    // Bytes 11 22 33 44 (hex, in R G B A order) become 0x44112233, matching the masks above.
    out[i] = (byte(3) << 24) | (byte(0) << 16) | (byte(1) << 8) | byte(2);
  }
  GdiFlush();

  // With a 32-bit colour bitmap the alpha channel decides; the mask only has to be there.
  std::vector<unsigned char> mask_bits(static_cast<std::size_t>((size + 15) / 16 * 2) * static_cast<std::size_t>(size), 0);
  // CreateBitmap wants rows padded to 16 bits: a size of 20 gives (20 + 15) / 16 * 2 = 4 bytes per
  // row.
  HBITMAP mask = CreateBitmap(size, size, 1, 1, mask_bits.data());

  HICON icon = nullptr;
  if (mask) {
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    icon = CreateIconIndirect(&info);
    DeleteObject(mask);
  }
  DeleteObject(color);
  return icon;
}

}  // namespace ventrel
