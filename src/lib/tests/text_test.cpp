/*
 * Checks the text helpers and the crypto encodings on short inputs with known results, mostly at
 * the edges: wide spaces, broken UTF-8, bad percent escapes.
 */
#include <gtest/gtest.h>

#include "lib/crypto.h"
#include "lib/text.h"

namespace tavlin {
namespace {

TEST(Text, trims_unicode_white_space) {
  EXPECT_EQ(text::trim("\xE3\x80\x80 x y\u00a0\t\n"), "x y");
  EXPECT_EQ(text::trim("\u200b x"), "\u200b x");  // zero-width space is not White_Space
  EXPECT_EQ(text::trim(""), "");
  EXPECT_EQ(text::trim("\u2003"), "");
}

TEST(Text, counts_and_takes_code_points) {
  // The three code points take 1, 2 and 4 bytes, so counting bytes would give 7.
  EXPECT_EQ(text::code_point_count("a\u00e9\U0001F600"), 3u);
  EXPECT_EQ(text::take_code_points("a\u00e9\U0001F600z", 3), "a\u00e9\U0001F600");
  EXPECT_TRUE(text::is_valid_utf8("ok \u00e9 \xEF\xBF\xBD"));
  EXPECT_FALSE(text::is_valid_utf8("bad \xC3"));
  EXPECT_FALSE(text::is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_EQ(text::sanitize_utf8("a\xffz"), "a\xEF\xBF\xBDz");
}

TEST(Text, percent_encodes_everything_but_unreserved) {
  EXPECT_EQ(text::percent_encode("10.1000/a b?c"), "10.1000%2Fa%20b%3Fc");
  EXPECT_EQ(text::form_encode("a b&c"), "a+b%26c");
  // An escape without two hex digits stays as it was.
  EXPECT_EQ(text::percent_decode("a%2Fb%zz"), "a/b%zz");
}

TEST(Crypto, digests_encodings_and_uuids) {
  EXPECT_EQ(crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The bits of FB FF split into 62, 63 and 60, giving "-", "_" and "8", without padding.
  EXPECT_EQ(crypto::base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(*crypto::base64_decode("aGVsbG8="), "hello");
  auto u = crypto::uuid_v7();
  ASSERT_EQ(u.size(), 36u);
  // Index 14 is the version digit: eight digits, a dash, four digits and a dash come before it.
  EXPECT_EQ(u[14], '7');
  EXPECT_LT(u, crypto::uuid_v7());
  EXPECT_EQ(crypto::uuid_v4()[14], '4');
}

}  // namespace
}  // namespace tavlin
