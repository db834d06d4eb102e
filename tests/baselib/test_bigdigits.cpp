// Multiple-precision numbers: byte and radix-64 forms, size changes, modular
// power against values computed independently, the long division beneath it,
// and the errors returned for bad arguments.
#include "baselib/BigDigits/bigd.h"
#include "baselib/BigDigits/bigdigits.h"
#include "baselib/rt_exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Number = std::unique_ptr<bigd::number>;
using bigdigits::digit;

// Builds a number from hexadecimal text, most significant digit first. An odd count of digits gets
// a leading zero so that they pair up into bytes: "1f1" becomes 01 f1.
Number from_hex(const std::string& hex)
{
    std::string h = hex.size() % 2 ? "0" + hex : hex;
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < h.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    Number b = bdNew();
    bigd::from_bytes(b.get(), bytes.data(), static_cast<int>(bytes.size()));
    return b;
}

// Lower-case hexadecimal without leading zeros, "0" for zero.
std::string to_hex(const bigd::number* b)
{
    // With no buffer and size 0 nothing is written and only the count of significant bytes comes
    // back, which sizes the real call below.
    int k = bigd::to_bytes(b, nullptr, 0);
    // The extra byte keeps the vector from being empty for zero, where k is 0.
    std::vector<unsigned char> bytes(k + 1);
    bigd::to_bytes(b, bytes.data(), k);
    std::string s;
    char two[3];
    for (int i = 0; i < k; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        s += two;
    }
    // Bytes print as two digits each, so the first may bring a leading zero: 01 bd gives "01bd",
    // returned as "1bd". Zero has no bytes and leaves the text empty, which becomes "0".
    size_t nz = s.find_first_not_of('0');
    return nz == std::string::npos ? "0" : s.substr(nz);
}

// Computes x to the power e modulo m on hexadecimal text. All four numbers are made anew for each
// call, so nothing carries over from one row to the next.
std::string power_hex(const std::string& x, const std::string& e, const std::string& m)
{
    Number y = bdNew(), bx = from_hex(x), be = from_hex(e), bm = from_hex(m);
    bigd::mod_power(y.get(), bx.get(), be.get(), bm.get());
    return to_hex(y.get());
}

// The error text raised by f, or "" when it returns.
template <class F> std::string error_of(F f)
{
    try {
        f();
    } catch (const rt_exception& ex) {
        // The code is checked here for every caller, so they need to compare only the text.
        EXPECT_EQ(ex.code, rt_exception::error);
        return ex.errmsg;
    }
    return "";
}

TEST(BigDigits, NewNumberIsZeroWithOneDigit)
{
    Number b = bdNew();
    // used counts the significant digits and is 0 for zero; allocated counts the room, which is at
    // least one digit even then.
    EXPECT_EQ(b->used, 0);
    EXPECT_EQ(b->allocated, 1);
    EXPECT_EQ(bigd::to_bytes(b.get(), nullptr, 0), 0);
}

TEST(BigDigits, BytesConvertBigEndianWithSignificantCount)
{
    unsigned char one[16] = {};
    one[15] = 1;
    Number b = bdNew();
    bigd::from_bytes(b.get(), one, 16);
    // Sixteen bytes would fill four 32-bit digits, but leading zero bytes do not count, so just
    // one digit is in use.
    EXPECT_EQ(b->used, 1);
    EXPECT_EQ(to_hex(b.get()), "1");

    struct Row
    {
        const char* value;
        int size;
        // The result counts the significant bytes of the value, not those written. It can exceed
        // the buffer, as with 6 for a two-byte buffer, and that is how a caller notices the loss.
        int significant;
        std::vector<unsigned char> written;
    };
    const Row rows[] = {
        {"0", 3, 0, {0, 0, 0}},
        {"1", 1, 1, {1}},
        {"a1b2c3", 5, 3, {0, 0, 0xa1, 0xb2, 0xc3}},
        {"112233445566778899", 9, 9, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}},
        // Higher bytes that do not fit are dropped: 17 bytes into 16 keep the low 16.
        {"0102030405060708090a0b0c0d0e0f1011",
         16,
         17,
         {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
        {"ffeeddccbbaa", 2, 6, {0xbb, 0xaa}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        Number v = from_hex(r.value);
        // The buffer lies between two marker bytes. A write one place too early or too late would
        // change one of them.
        std::vector<unsigned char> out(r.size + 2, 0x5a);
        EXPECT_EQ(bigd::to_bytes(v.get(), out.data() + 1, r.size), r.significant);
        EXPECT_EQ(std::vector<unsigned char>(out.begin() + 1, out.end() - 1), r.written);
        EXPECT_EQ(out.front(), 0x5a); // nothing written outside the buffer
        EXPECT_EQ(out.back(), 0x5a);
    }
}

TEST(BigDigits, ResizeDropsHighDigitsAndNeverRevivesThem)
{
    Number b = from_hex("7"
                        "00000000"
                        "00000005"); // digits 5, 0, 7
    ASSERT_EQ(b->used, 3);
    // Drops the 7 and leaves the digits 5 and 0. used must fall to 1 and not 2, since it does not
    // count leading zero digits.
    bd_resize(b.get(), 2);
    EXPECT_EQ(b->used, 1); // the top kept digit is zero
    EXPECT_EQ(to_hex(b.get()), "5");
    // The room for the third digit may still be the same memory that held the 7. Growing must give
    // a zero there, or the dropped digit would return.
    bd_resize(b.get(), 3);
    EXPECT_EQ(to_hex(b.get()), "5");
    bd_resize(b.get(), 40);
    EXPECT_GE(b->allocated, 40);
    EXPECT_EQ(to_hex(b.get()), "5");
    for (int i = 1; i < 40; ++i)
        EXPECT_EQ(b->digits[i], 0u) << i;
    // Size 0 makes the value zero but keeps room for at least one digit, the same state a new
    // number has.
    bd_resize(b.get(), 0);
    EXPECT_EQ(b->used, 0);
    EXPECT_EQ(to_hex(b.get()), "0");
    EXPECT_GE(b->allocated, 1);

    // A number reused for a shorter value keeps no digits of the longer one.
    bigd::from_bytes(b.get(), reinterpret_cast<const unsigned char*>("\x01\x02"), 2);
    EXPECT_EQ(to_hex(b.get()), "102");
}

// Expected texts computed independently as base-64 numerals padded with A.
struct TextRow
{
    const char* value;
    const char* text;
};
// Used in both directions, for writing and for reading. A nonzero value of k significant bytes
// takes (4 * k + 3) / 3 characters in integer division, so one byte takes 2 and 16 bytes take 22.
const TextRow text_rows[] = {
    {"1", "AB"},
    {"ffffff", "A////"}, // 3 bytes take (4 * 3 + 3) / 3 = 5 characters
    {"ffffffffffffffffffffffffffffffff", "D/////////////////////"},
    {"100000000000000000000000000000000", "AEAAAAAAAAAAAAAAAAAAAAA"},
    {"102030405060708090a0b0c0d0e0f1011", "AECAwQFBgcICQoLDA0ODxAR"},
};

TEST(BigDigits, Base64WritesPaddedNumeral)
{
    for (const TextRow& r : text_rows) {
        SCOPED_TRACE(r.value);
        Number v = from_hex(r.value);
        char buf[64];
        // The size passed is the smallest that is accepted: the characters plus one byte for the
        // terminator.
        int n = bigd::to_base64(v.get(), buf, static_cast<int>(std::strlen(r.text)) + 1);
        EXPECT_EQ(n, static_cast<int>(std::strlen(r.text)));
        EXPECT_STREQ(buf, r.text);
    }
    // The value 1 from 16 bytes, and a 16-byte value into 32 characters.
    unsigned char one[16] = {};
    one[15] = 1;
    Number b = bdNew();
    bigd::from_bytes(b.get(), one, 16);
    char buf[32];
    // The length follows the significant bytes of the value, not the 16 it was read from, so the
    // fifteen leading zeros add no padding.
    EXPECT_EQ(bigd::to_base64(b.get(), buf, 32), 2);
    EXPECT_STREQ(buf, "AB");
    Number wide = from_hex("80112233445566778899aabbccddeeff");
    EXPECT_EQ(bigd::to_base64(wide.get(), buf, 32), 22);
    EXPECT_EQ(std::strlen(buf), 22u);

    Number zero = bdNew();
    std::memset(buf, 'x', sizeof buf);
    // Zero has no significant bytes and is written as the empty text, so a single byte for the
    // terminator is enough.
    EXPECT_EQ(bigd::to_base64(zero.get(), buf, 1), 0);
    EXPECT_EQ(buf[0], 0);
}

TEST(BigDigits, Base64RefusesShortBufferWithMessage)
{
    struct Row
    {
        const char* value;
        int size;
        const char* message;
    };
    // The message names the characters needed and then the buffer size. Equal numbers are refused
    // as well because the terminator needs a place: "AB" takes three bytes, so a size of 2 fails.
    const Row rows[] = {
        {"1", 2, "mpConvToBase64 Length Error 2 > 2\n"},
        {"ffffffffffffffffffffffffffffffff", 22, "mpConvToBase64 Length Error 22 > 22\n"},
        {"ffffff", 0, "mpConvToBase64 Length Error 5 > 0\n"},
        {"0", 0, "mpConvToBase64 Length Error 0 > 0\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        Number v = from_hex(r.value);
        char buf[32];
        std::memset(buf, 'x', sizeof buf);
        // The refusal is printed to standard output and not raised as an exception. Capturing
        // covers only the one call, so the output must equal the message exactly.
        testing::internal::CaptureStdout();
        int n = bigd::to_base64(v.get(), buf, r.size);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.message);
        EXPECT_EQ(n, 0);
        for (char c : buf)
            ASSERT_EQ(c, 'x'); // nothing written
    }
}

TEST(BigDigits, Base64ReadsTextFromItsEnd)
{
    struct Row
    {
        const char* text;
        const char* value;
        // The count of 32-bit digits in use after reading, which from_base64 also returns.
        int digits;
    };
    // Each character is worth six bits and the last is the lowest, so missing or extra leading A's
    // make no difference. "B?B" is 1 * 4096 + 0 * 64 + 1 = 0x1001. The last row has 22 characters
    // or 132 bits, four more than four digits hold, so it needs a fifth.
    const Row rows[] = {
        {"", "0", 0},
        {"A", "0", 0},
        {"AB", "1", 1},
        {"=B", "1", 1}, // characters outside the alphabet count as 0
        {"B?B", "1001", 1},
        {"B", "1", 1},
        {"//", "fff", 1},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB", "1", 1},
        {"/////////////////////w", "ffffffffffffffffffffffffffffffff0", 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Starts with a value of several digits, so any digit the reading fails to replace would
        // show up in the result.
        Number b = from_hex("123456789abcdef0123456789"); // overwritten entirely
        EXPECT_EQ(bigd::from_base64(b.get(), r.text), r.digits);
        EXPECT_EQ(to_hex(b.get()), r.value);
    }
    for (const TextRow& r : text_rows) {
        SCOPED_TRACE(r.text);
        Number b = bdNew();
        bigd::from_base64(b.get(), r.text);
        EXPECT_EQ(to_hex(b.get()), r.value);
    }
}

TEST(BigDigits, Base64RoundTripsEveryByteLength)
{
    // The fixed seed gives the same bytes in every run, so a failing length can be repeated.
    std::mt19937 rng(11);
    for (int k = 1; k <= 40; ++k) {
        SCOPED_TRACE(k);
        std::vector<unsigned char> bytes(k);
        for (auto& c : bytes)
            c = static_cast<unsigned char>(rng());
        // Sets one bit of the leading byte so that it cannot be zero, which would lower the count
        // of significant bytes below k. The bit moves with the length: 0x40 for k = 1, 0x01 for k
        // = 7, 0x80 for k = 8.
        bytes[0] |= 0x80 >> (k % 8); // k significant bytes, varied top bits
        Number a = bdNew(), b = bdNew();
        bigd::from_bytes(a.get(), bytes.data(), k);
        char text[64];
        // The longest case, k = 40, takes 163 / 3 = 54 characters and fits the 64-byte buffer with
        // its terminator.
        ASSERT_EQ(bigd::to_base64(a.get(), text, sizeof text), (4 * k + 3) / 3);
        bigd::from_base64(b.get(), text);
        std::vector<unsigned char> back(k);
        EXPECT_EQ(bigd::to_bytes(b.get(), back.data(), k), k);
        EXPECT_EQ(back, bytes);
    }
}

TEST(BigDigits, ModPowerSmallAndToyKeyRoundTrip)
{
    EXPECT_EQ(power_hex("4", "d", "1f1"), "1bd");    // 4^13 mod 497 = 445
    EXPECT_EQ(power_hex("41", "11", "ca1"), "ae6");  // 65^17 mod 3233 = 2790
    // Undoes the line before. 3233 is 61 * 53, and 17 * 2753 = 46801 = 15 * (60 * 52) + 1, so
    // raising to both exponents in turn gives the first value back.
    EXPECT_EQ(power_hex("ae6", "ac1", "ca1"), "41"); // 2790^2753 mod 3233 = 65
}

// Results computed independently with a reference implementation.
struct PowerRow
{
    const char* name;
    const char* x;
    const char* e;
    const char* m;
    const char* y;
};
// Besides ordinary sizes the rows cover the limits: even and single-digit moduli, powers of two,
// and a base above the modulus. In the last row the base is the modulus shifted up by 32 bits, an
// exact multiple, so the result is 0. Other tests use rows 1 and 2 by index, so their places
// matter.
const PowerRow power_rows[] = {
    {"128-bit odd modulus", "d66bf9d7c55a45f8d1a6e55e9b9b1325", "dd96cf7f265beda9cf0c26ef4243ed52",
     "de6a0a2edd70e34dc1d77cffb7decc0d", "7a60aa0c3e18e3b7665122bb5794a595"},
    {"base above an even modulus",
     "9823beb1e6ba3ad74de45321ad915a36b37523a53b4a3ee20463513755ac0ecd", "dd4eabbd1fcfb980",
     "9aaed09b824ca87fc2bfb637dd5bae2d26683447c10cc8af10",
     "3feabb9c6039a13fea0eeb407d0061a6f08e180593853545a1"},
    {"1024-bit operands",
     "f10e46c215b5fa5b0cdb18bd763f20134cfdfb462fd6fad8dbf82d5644ef7d9967699f071a5fd8e665a9dfdec6bae"
     "cde5baf5d8bb09f2e9ea4765890e0f94855d0d178403035c9a8c4668dc8f46a423cf9d330a5494d14cf1a4cc34636"
     "3c23403800d9f4ad53a2f2b633f5f28807f0cbd41ff135342e825ce1158d003d",
     "ea42ed19aa5bf36518677db75c80f9be67fd4c1e84d0c3f0b2e73ae0eee45145f585675fd17737815438a5b507bda"
     "21c604af42ada0aea0eaa72870bdd63d2a5d17644600e0bc896afbec9a66dbb8cb8ef65ed7826ad41ef88c279d937"
     "c990fad57dcafd3a7cfb366088155f476354b65ed08d6b422acab59248b974bf416c30",
     "8ac03649d6442260559d7e7902c89680e98c5884857ce06bf9a21be1355cca5db3c7b88e535f2002b9f7f89ec689c"
     "846b6b81ec64a66b263ab8474ccf768f221a91b4e9dcc31d7b90ff191f0fed5ce26af1ac6da2e0126319a72180d90"
     "8a3e291dd257d50f4bf777e1030fe1ca1ab21554c6c4b370faf36fb78eda4fea394aba",
     "6e26f6bb4cf5c5cfb412f23e36d43e0dc0b0655a88014d7d21a8eb78cb992ab9a953d89f17b371bb60f769694a045"
     "6abe923e45331d9201970aef13e124beaef6b3e5207af36b4d387c8ee72f95a48afcdd66e691a4630cb33ba3ea24e"
     "9db77becb0efffc4cd88c74354682c5499f60faafacafbc10f6f8087880ac4c33bde73"},
    // Regression: with exponent 1 a base above the modulus came back unreduced.
    {"exponent 1 reduces the base",
     "b9e86f4f14cc599fac75f4e45815c00d3d2d68c20053f91ed953cc89b41f339a6840473b824", "1",
     "1b2a57e606d09cf94d2e06b36", "14caa295c3c5dfaf1c30d7380"},
    {"modulus 2^32", "a5609be3c444a62e8d1eac03", "edea70df2d", "100000000", "de213753"},
    {"modulus 2^64 - 1", "deef435140ba6f09be38fcbb133945bae4114d10", "32c56309d2d31f0231",
     "ffffffffffffffff", "2c1e7ca8073ac0f"},
    {"single-digit modulus, long exponent", "8286ecec43432c6b",
     "f7a22873705bdd1259227301507a4f34f2e25394dbda118b3d0d125a162d85c62293d03e9e6024cdf6bd8eca9f374"
     "cd643e94334742de49bbbb458d39fd583eb",
     "fffffffb", "10745a81"},
    {"exponent wider than modulus", "1603c1616",
     "e96b110d30a9d411e83fb7eca2fe6160abb7e3b9a592875a2d038ccde1e498e0b0d13f8bb73",
     "12f2a44422f862cec", "10f9e14bf1b830d00"},
    {"exponent 0 gives 1", "123456789abcdef", "0", "fedcba987654321", "1"},
    {"modulus 1 gives 0", "123456789abcdef", "3", "1", "0"},
    {"base 0 gives 0", "0", "10001", "fedcba987654321", "0"},
    {"base a multiple of the modulus", "fedcba9800000000", "5", "fedcba98", "0"},
};

TEST(BigDigits, ModPowerMatchesReferenceValues)
{
    for (const PowerRow& r : power_rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(power_hex(r.x, r.e, r.m), r.y);
    }
}

TEST(BigDigits, ModPowerResultMayShareAnOperand)
{
    // This row has a base above its modulus, so the base must be reduced first, which a result
    // sharing its memory could disturb.
    const PowerRow& r = power_rows[1];
    for (int shared = 0; shared < 3; ++shared) {
        SCOPED_TRACE(shared);
        // Built again in each round, because the call overwrites whichever operand also serves as
        // the result.
        Number x = from_hex(r.x), e = from_hex(r.e), m = from_hex(r.m);
        bigd::number* y = shared == 0 ? x.get() : shared == 1 ? e.get() : m.get();
        bigd::mod_power(y, x.get(), e.get(), m.get());
        EXPECT_EQ(to_hex(y), r.y);
    }
}

TEST(BigDigits, ModPowerResizesOperandsAndKeepsTheirValues)
{
    const PowerRow& r = power_rows[2]; // 32 digits
    Number y = from_hex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
                        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
                        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
    Number x = from_hex(r.x), e = from_hex(r.e), m = from_hex(r.m);
    bigd::mod_power(y.get(), x.get(), e.get(), m.get());
    EXPECT_EQ(to_hex(y.get()), r.y);
    // The call may enlarge its operands to a common width, here 1024 / 32 = 32 digits, so x, e and
    // m cannot be constants. Their values must stay the same, which the next three checks confirm.
    for (bigd::number* b : {y.get(), x.get(), e.get(), m.get()})
        EXPECT_GE(b->allocated, 32);
    EXPECT_EQ(to_hex(x.get()), r.x);
    EXPECT_EQ(to_hex(e.get()), r.e);
    EXPECT_EQ(to_hex(m.get()), r.m);

    // With x, e and m all zero the result is 0 whatever y held.
    Number zx = bdNew(), ze = bdNew(), zm = bdNew();
    // Three zeros give 0 and raise no error, although a zero modulus is refused when base and
    // exponent are 5 and 3, as a later test shows.
    bigd::mod_power(y.get(), zx.get(), ze.get(), zm.get());
    EXPECT_EQ(y->used, 0);
    EXPECT_EQ(to_hex(y.get()), "0");
}

// A value coded the way a stored secret is: bytes to a number, raised to the
// public exponent, kept as radix-64 text; decoded with the private exponent.
TEST(BigDigits, KeyRoundTripThroughRadix64Text)
{
    const char* modulus =
        "b02fa12bcdf3ae5212880e077d6cba028f09865d603dc1919a66c2db44f2999804831ed014829c666d9d"
        "ca5c84f2d8395c0173d42a2b1d4b4c54cde16ea4b181";
    const char* private_exp =
        "8647b6e1e8f5096e39fb821dc9453dbbc782adeaaaf846788fa2346ee3ecb68c358268fc9fa66a1c7d65"
        "9281a3e2432290378db8d562d9360aac7991c2423005";
    const char* coded =
        "BS7BDqpamTbN07hqEyzgXJZOJcxhmcEe2RVvMt8v/aqj8N7EED9Dr1gybys3TfD5JUlDkcnmGPESzWUpmpy5n3";
    const char secret[] = "tolvane proxy secret";
    // Leaves out the terminator. The value has 20 bytes and the modulus 64, so it is below the
    // modulus and the decoding can return it unchanged.
    const int len = sizeof secret - 1;

    Number m = from_hex(modulus), pub = from_hex("10001"), priv = from_hex(private_exp);
    Number v = bdNew(), c = bdNew();
    bigd::from_bytes(v.get(), reinterpret_cast<const unsigned char*>(secret), len);
    bigd::mod_power(c.get(), v.get(), pub.get(), m.get());
    char text[100];
    // The modulus has 64 bytes; a result of the same length takes (4 * 64 + 3) / 3 = 86
    // characters, well within the 100 provided.
    EXPECT_EQ(bigd::to_base64(c.get(), text, sizeof text), 86);
    EXPECT_STREQ(text, coded);

    Number back = bdNew(), plain = bdNew();
    // Decoding starts from the constant text, not from c, so it checks reading independently of
    // the writing above.
    bigd::from_base64(back.get(), coded);
    bigd::mod_power(plain.get(), back.get(), priv.get(), m.get());
    // One byte longer than the value and filled with zeros: to_bytes writes no terminator within
    // len, and the string comparison below needs one.
    char out[len + 1] = {};
    EXPECT_EQ(bigd::to_bytes(plain.get(), reinterpret_cast<unsigned char*>(out), len), len);
    EXPECT_STREQ(out, secret);
}

TEST(BigDigits, BadArgumentsAreErrorsToTheCaller)
{
    // a is the result or target in several of the refused calls. The check after the loop finds it
    // still 5, so the arguments must be tested before anything is written.
    Number a = from_hex("5"), b = from_hex("3"), zero = bdNew();
    struct Row
    {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const Row rows[] = {
        {"missing operand", [&] { bigd::mod_power(a.get(), nullptr, b.get(), b.get()); },
         "BigDigits Error: bigd::mod_power: requires y && x && e && m"},
        {"missing result", [&] { bigd::mod_power(nullptr, a.get(), b.get(), b.get()); },
         "BigDigits Error: bigd::mod_power: requires y && x && e && m"},
        // Regression: a zero modulus reached a division by zero.
        {"zero modulus", [&] { bigd::mod_power(a.get(), a.get(), b.get(), zero.get()); },
         "BigDigits Error: bigdigits::mod_exp: requires a nonzero modulus"},
        {"negative size", [&] { bd_resize(a.get(), -1); },
         "BigDigits Error: bd_resize: requires b && n >= 0"},
        {"size beyond any allocation", [&] { bd_resize(a.get(), bigdigits::max_digits + 1); },
         "BigDigits Error: bd_resize: Failed to realloc memory."},
        {"bytes missing", [&] { bigd::from_bytes(a.get(), nullptr, 4); },
         "BigDigits Error: bigd::from_bytes: requires b && bytes && length >= 0"},
        {"text missing", [&] { bigd::from_base64(a.get(), nullptr); },
         "BigDigits Error: bigd::from_base64: requires b && text"},
        {"no work arrays", [&] { bigdigits::alloc(0); },
         "BigDigits Error: mpAlloc: Unable to allocate memory."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(error_of(r.call), r.message);
    }
    EXPECT_EQ(to_hex(a.get()), "5"); // a refused call leaves its numbers as they were
}

// Quotients and remainders computed independently; the first three need the
// add-back step after a trial quotient digit one too large.
TEST(BigDigits, LongDivisionGivesExactQuotientAndRemainder)
{
    // Each row satisfies u = q * v + r with r below v. When u is smaller than v, as with 1234, the
    // quotient is 0 and the remainder is u itself.
    struct Row
    {
        const char* u;
        const char* v;
        const char* q;
        const char* r;
    };
    const Row rows[] = {
        {"10000000180000001ffffffff80000001", "200000000ffffffff", "8000000080000000",
         "20000000000000001"},
        {"80000001ffffffff000000007fffffff00000002", "80000001ffffffff80000000", "ffffffffffffffff",
         "27ffffffe80000002"},
        {"80000001ffffffff0000000100000002fffffffe", "80000001fffffffffffffffe", "fffffffffffffffe",
         "700000002fffffffa"},
        {"ffffffffffffffffffffffff", "ffffffff", "10000000100000001", "0"},
        {"1234", "56789abcdef", "0", "1234"},
        {"fffffffffffffffe00000001", "ffffffffffffffff", "ffffffff", "ffffffff00000000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.u);
        Number u = from_hex(row.u), v = from_hex(row.v);
        int ul = u->used, vl = v->used;
        // divide fills ul quotient digits and vl remainder digits and needs ul + 1 + vl digits of
        // work space. The filler shows that every result digit is really written, zeros included,
        // and the extra element of q marks the end of the quotient.
        std::vector<digit> q(ul + 1, 0xdead), r(vl, 0xdead), scratch(ul + 1 + vl);
        bigdigits::divide(q.data(), r.data(), u->digits, ul, v->digits, vl, scratch.data());
        Number bq = bdNew(), br = bdNew();
        // The raw digits are copied into a number so that to_hex can print them. The resize makes
        // room first, and used is set last from the copied digits, because the quotient may have
        // leading zeros.
        bd_resize(bq.get(), ul);
        std::copy(q.begin(), q.begin() + ul, bq->digits);
        bq->used = bigdigits::significant(bq->digits, ul);
        bd_resize(br.get(), vl);
        std::copy(r.begin(), r.end(), br->digits);
        br->used = bigdigits::significant(br->digits, vl);
        EXPECT_EQ(to_hex(bq.get()), row.q);
        EXPECT_EQ(to_hex(br.get()), row.r);
        EXPECT_EQ(q[ul], 0xdeadu); // nothing written past the quotient
    }
}

// Compares u with q * v + r on digit arrays (r < v checked separately).
bool recombines(const std::vector<digit>& u, const std::vector<digit>& q,
                const std::vector<digit>& v, const std::vector<digit>& r)
{
    // A product of m and n digits needs up to m + n digits. That is at least as many as u has, so
    // the loop below reaches every digit of u.
    std::vector<digit> w(q.size() + v.size());
    bigdigits::multiply(w.data(), q.data(), static_cast<int>(q.size()), v.data(),
                        static_cast<int>(v.size()));
    std::uint64_t carry = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        // Two 32-bit digits and a carry of at most 1 add up to no more than 2^33 - 1. The 64-bit
        // sum cannot overflow and the next carry is again 0 or 1. Digits beyond the end of r or u
        // count as zero.
        std::uint64_t s = std::uint64_t{w[i]} + (i < r.size() ? r[i] : 0) + carry;
        if (static_cast<digit>(s) != (i < u.size() ? u[i] : 0)) return false;
        carry = s >> 32;
    }
    // A carry left over would mean that the sum is larger than u.
    return carry == 0;
}

// Compares from the highest digit down, and the first difference decides; equal numbers are not
// less. Both arrays need the same length, because b is read at the indexes of a.
bool less_than(const std::vector<digit>& a, const std::vector<digit>& b)
{
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

TEST(BigDigits, LongDivisionRecombinesOnRandomOperands)
{
    std::mt19937 rng(7);
    const digit patterns[] = {0, 1, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff};
    // About one digit in three comes from the patterns. Values next to 0, 2^31 and 2^32 lead to
    // carries and wrong trial digits far more often than plain random ones.
    auto pick = [&] { return rng() % 3 ? rng() : patterns[rng() % 6]; };
    for (int trial = 0; trial < 400; ++trial) {
        int vl = 1 + static_cast<int>(rng() % 6), ul = 1 + static_cast<int>(rng() % 12);
        std::vector<digit> u(ul), v(vl);
        for (auto& d : u)
            d = pick();
        for (auto& d : v)
            d = pick();
        // The divisor's top digit must not be zero, since vl says how many digits it really has.
        // The replacement, 1 to 3, leaves the high bits clear, so such divisors also exercise the
        // shifting that long division needs.
        if (v[vl - 1] == 0) v[vl - 1] = 1 + rng() % 3;
        SCOPED_TRACE(testing::Message() << "trial " << trial << " ul " << ul << " vl " << vl);
        std::vector<digit> q(ul), r(vl), scratch(ul + 1 + vl);
        bigdigits::divide(q.data(), r.data(), u.data(), ul, v.data(), vl, scratch.data());
        // Both checks are needed. A quotient of 0 with u as the remainder would recombine
        // correctly, and only r < v excludes it; together they allow exactly one answer.
        ASSERT_TRUE(less_than(r, v));
        ASSERT_TRUE(recombines(u, q, v, r));
    }
}

TEST(BigDigits, SingleDigitDivisionNeedsNormalisedDivisor)
{
    struct Row
    {
        digit u1, u0, v;
        // high is the returned part of the quotient above 32 bits. It is 1 when u1 is not below v:
        // 0x80000000:00000005 divided by 0x80000000 gives 2^32 with remainder 5, so high is 1 and
        // q is 0.
        digit high, q, r;
    };
    const Row rows[] = {
        {0, 7, 0x80000000, 0, 0, 7},
        {0x7fffffff, 0xffffffff, 0x80000000, 0, 0xffffffff, 0x7fffffff},
        {0x80000000, 0x00000005, 0x80000000, 1, 0, 5}, // quotient 2^32 overflows a digit
        {0xfffffffe, 0x00000001, 0xffffffff, 0, 0xffffffff, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.u1 << ":" << r.u0 << " / " << r.v);
        // The dividend is passed with its low digit first, the reverse of how the rows list it.
        digit u[2] = {r.u0, r.u1}, q = 0, rem = 0;
        EXPECT_EQ(spBigdigits::divide(&q, &rem, u, r.v), r.high);
        EXPECT_EQ(q, r.q);
        EXPECT_EQ(rem, r.r);
    }
    digit u[2] = {1, 0}, q, rem;
    // 0x7fffffff is the largest divisor whose top bit is clear, so this is the closest value that
    // must be refused.
    EXPECT_EQ(error_of([&] { spBigdigits::divide(&q, &rem, u, 0x7fffffff); }),
              "BigDigits Error: spBigdigits::divide: requires v & HIBITMASK");
    // Four digits are enough for a product of two by two, so the shared array is the only reason
    // for the refusal. Writing the product there would overwrite digits that are still to be read.
    digit w[4] = {3, 4};
    EXPECT_EQ(error_of([&] { bigdigits::multiply(w, w, 2, w, 2); }),
              "BigDigits Error: bigdigits::multiply: requires w != u && w != v");
}

} // namespace
