// SHA-256 against the published test vectors, and Base64.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/Base64.h"
#include "support/Sha256.h"

using namespace zarn;

namespace {

// Tests check Sha256Hex and Sha256 against known digests, including messages whose lengths sit at
// padding edges and a message of a million bytes. They also check Base64Encode and Base64Decode on
// standard vectors, on every byte value and on malformed input. The digest suite runs over
// TDigestCase rows, with test names built from message lengths.
struct TDigestCase {
  std::string Message;
  const char* Hex;
};

class Sha256Vectors : public ::testing::TestWithParam<TDigestCase> {};

TEST_P(Sha256Vectors, MatchesPublishedDigest) {
  EXPECT_EQ(Sha256Hex(GetParam().Message), GetParam().Hex);
}

INSTANTIATE_TEST_SUITE_P(
    Nist, Sha256Vectors,
    ::testing::Values(
        TDigestCase{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        TDigestCase{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        TDigestCase{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        TDigestCase{"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
                    "rsmnopqrstnopqrstu",
                    "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        TDigestCase{std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    // Named by message length, so that test names are the same in every run.
    [](const ::testing::TestParamInfo<TDigestCase>& info) {
      // The message lengths are 3, 0, 56, 112 and 1000000, all different, so no two generated
      // names collide.
      return "Bytes" + std::to_string(info.param.Message.size());
    });

TEST(Sha256, PaddingBoundaries) {
  // 55, 56 and 64 bytes put the length into the same or the next block.
  EXPECT_EQ(Sha256Hex(std::string(55, 'a')), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
  EXPECT_EQ(Sha256Hex(std::string(56, 'a')), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
  EXPECT_EQ(Sha256Hex(std::string(64, 'a')), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
  // The raw digest's first and last bytes must match the first and last hex pairs of the abc
  // vector.
  const auto raw = Sha256("abc");
  EXPECT_EQ(raw[0], 0xba);
  EXPECT_EQ(raw[31], 0xad);
}

TEST(Base64, EncodesRfcVectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}};
  // Each vector is checked in both directions, so encoder and decoder must agree on padding.
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    EXPECT_EQ(Base64Decode(encoded), std::optional<std::string>(plain)) << encoded;
  }
}

// Prefixes of 0, 37, 74 and so on up to 222 bytes cover every remainder modulo 3, and with it
// every padding case. In the last check, 0xFB 0xFF splits into the six-bit groups 62, 63 and 60,
// which are +, / and 8.
TEST(Base64, AllBytesRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const std::string part = all.substr(0, n);
    EXPECT_EQ(Base64Decode(Base64Encode(part)), std::optional<std::string>(part));
  }
  EXPECT_EQ(Base64Encode("\xFB\xFF"), "+/8=");
}

// Left-off padding is accepted. A lone leftover character, wrong or misplaced padding, blanks,
// line ends, the - and _ characters and bytes above 0x7F are all rejected. Rejection gives nullopt
// rather than partial output.
TEST(Base64, DecodeAcceptsMissingPaddingOnly) {
  EXPECT_EQ(Base64Decode("Zg"), std::optional<std::string>("f"));
  EXPECT_EQ(Base64Decode("Zm8"), std::optional<std::string>("fo"));
  const char* bad[] = {"Z",      "Zm9vY",    "Zg=",     "Zg===",   "Z===",     "Zm9v=",
                       "Zm 9v",  "Zm9v\n",   "Zm=v",    "Zm9v-_",  "Zm9v\xC3", "=Zm9"};
  for (const char* text : bad) EXPECT_EQ(Base64Decode(text), std::nullopt) << text;
}

}  // namespace
