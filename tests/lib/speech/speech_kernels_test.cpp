/*
 * Checks multipart form encoding byte by byte and the loudness of little-endian 16-bit PCM frames.
 */
#include <gtest/gtest.h>

#include "lib/speech/speech.hpp"

namespace {

TEST(Multipart, LaysOutPartsAndClosingDelimiter) {
  std::string body = qo::speech::EncodeMultipart({{"model", "whisper-1"}}, {"file", "audio.wav", "audio/wav", "RIFF"}, "b0");
  EXPECT_EQ(body,
            "--b0\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n"
            "--b0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
            "Content-Type: audio/wav\r\n\r\nRIFF\r\n--b0--\r\n");
}

TEST(Multipart, RefusesLineBreaksInHeaders) {
  // A carriage return or a line feed is refused on its own as well as in a pair, whether it sits
  // in the content type, the file name or a field name.
  EXPECT_THROW(qo::speech::EncodeMultipart({}, {"file", "a.wav", "audio/wav\r\nX-Evil: 1", ""}, "b"),
               qo::speech::HeaderInjection);
  EXPECT_THROW(qo::speech::EncodeMultipart({}, {"file", "a\n.wav", "audio/wav", ""}, "b"), qo::speech::HeaderInjection);
  EXPECT_THROW(qo::speech::EncodeMultipart({{"x\ry", "1"}}, {"file", "a.wav", "audio/wav", ""}, "b"),
               qo::speech::HeaderInjection);
}

TEST(FrameRms, MatchesClosedForms) {
  // Each sample is 0x0148, or 328, and 328 / 32768 is exactly 0.010009765625.
  const std::uint8_t s328[] = {0x48, 0x01, 0x48, 0x01, 0x48, 0x01, 0x48, 0x01};
  EXPECT_EQ(qo::speech::FrameRms(s328, sizeof s328), 0.010009765625);
  // Three samples of -32768 give full scale, 1.0. The odd seventh byte is ignored, and a single
  // byte holds no sample, so it gives 0.0.
  const std::uint8_t min3[] = {0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x7f};
  EXPECT_EQ(qo::speech::FrameRms(min3, sizeof min3), 1.0);
  EXPECT_EQ(qo::speech::FrameRms(min3, 1), 0.0);
}

}  // namespace
