// Small generated pictures and sounds for the tests of the maker's filters:
// 24-bit bitmaps and PCM WAVE files with smooth content and a little noise.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

inline void putLe(std::vector<uint8_t>& v, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; i++) v[at + i] = uint8_t(value >> (8 * i));
}

// A 24-bit bitmap of width x height pixels: smooth colour gradients with a
// little noise, rows padded to 4 bytes.
inline std::vector<uint8_t> makeBitmap(int32_t width, int32_t height) {
  const uint32_t row = (uint32_t(width) * 3 + 3) & ~3u;
  const uint32_t rows = uint32_t(height < 0 ? -height : height);
  std::vector<uint8_t> v(54 + size_t(row) * rows, 0);
  v[0] = 'B';
  v[1] = 'M';
  putLe(v, 2, uint32_t(v.size()), 4);
  putLe(v, 10, 54, 4);
  putLe(v, 14, 40, 4);
  putLe(v, 18, uint32_t(width), 4);
  putLe(v, 22, uint32_t(height), 4);
  putLe(v, 26, 1, 2);
  putLe(v, 28, 24, 2);
  uint32_t seed = 7;
  for (uint32_t y = 0; y < rows; y++) {
    for (uint32_t x = 0; x < uint32_t(width); x++) {
      seed = seed * 1664525u + 1013904223u;
      uint8_t* px = &v[54 + y * row + x * 3];
      const uint32_t noise = seed >> 30;
      px[0] = uint8_t(x / 2 + y + noise);        // blue
      px[1] = uint8_t(x + y / 3 + noise);        // green
      px[2] = uint8_t(200 - x / 3 + y / 2 + noise);  // red
    }
  }
  return v;
}

// A PCM WAVE file: two tones per channel with a little noise.
inline std::vector<uint8_t> makeWave(uint32_t channels, uint32_t bits, uint32_t frames) {
  const uint32_t frame = channels * bits / 8;
  std::vector<uint8_t> v(44 + size_t(frame) * frames, 0);
  std::memcpy(&v[0], "RIFF", 4);
  putLe(v, 4, uint32_t(v.size() - 8), 4);
  std::memcpy(&v[8], "WAVEfmt ", 8);
  putLe(v, 16, 16, 4);
  putLe(v, 20, 1, 2);
  putLe(v, 22, channels, 2);
  putLe(v, 24, 44100, 4);
  putLe(v, 28, 44100 * frame, 4);
  putLe(v, 32, frame, 2);
  putLe(v, 34, bits, 2);
  std::memcpy(&v[36], "data", 4);
  putLe(v, 40, frame * frames, 4);
  uint32_t seed = 11;
  for (uint32_t f = 0; f < frames; f++) {
    for (uint32_t c = 0; c < channels; c++) {
      seed = seed * 1664525u + 1013904223u;
      double s = 0.5 * std::sin(f * 0.031 * (c + 1)) + 0.3 * std::sin(f * 0.0071 + c);
      int32_t sample = int32_t(s * (bits == 8 ? 100 : 20000)) + int32_t(seed >> 29) - 4;
      if (bits == 8) sample += 128;
      putLe(v, 44 + size_t(f) * frame + c * bits / 8, uint32_t(sample), int(bits / 8));
    }
  }
  return v;
}
