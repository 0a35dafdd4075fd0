/*
 * Checks the sniffer with a table of inputs and the types they must give, with markup as the main
 * concern, and then pins the exact edge of the 512-byte window.
 */
#include "base/mime_sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace tolv::base {
namespace {

using namespace std::string_literals;

TEST(SniffContentType, NeverAPageType) {
  struct Case {
    std::string bytes;
    std::string type;
  };
  // Entries with a NUL inside carry the `s` suffix, which keeps the full length; a plain literal
  // would end at the first NUL.
  const Case cases[] = {
      // Markup of every kind is only text.
      {"<!DOCTYPE html><script>alert(1)</script>", "text/plain"},
      {"  \n<html><body onload=x()>", "text/plain"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"><script/></svg>", "text/plain"},
      {"<?xml version=\"1.0\"?><svg/>", "text/plain"},
      {"\xEF\xBB\xBF<html>"s, "text/plain"},
      // Markup behind a binary byte is no known signature either.
      {"\x01<html><script>alert(1)</script>"s, "application/octet-stream"},
      {"", "text/plain"},
      {"plain words\r\n\tand tabs", "text/plain"},
      {"\xFE\xFF\x00h"s, "text/plain"},
      {"%PDF-1.7\n\x00"s, "application/pdf"},
      {"\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR"s, "image/png"},
      {"GIF89a\x01\x00\x01\x00\x00"s, "image/gif"},
      {"\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00mp42isom"s,
       "video/mp4"},
      {"PK\x03\x04\x14\x00"s, "application/zip"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"\x00\x01\x02\x03"s, "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffContentType(c.bytes), c.type) << c.bytes;
}

TEST(SniffContentType, LooksAtTheFirst512BytesOnly) {
  // The NUL is byte 513 here, just past the window, so the input still counts as text.
  std::string text(512, 'a');
  EXPECT_EQ(SniffContentType(text + "\x00"s), "text/plain");
  // One letter fewer makes the NUL byte 512, the last one examined; it is binary and fits no
  // signature.
  EXPECT_EQ(SniffContentType(std::string(511, 'a') + "\x00"s), "application/octet-stream");
}

}  // namespace
}  // namespace tolv::base
