// Bit vectors and the vector of bit vectors: numbering, growth on set and
// clear, counting and searching, and the byte counter.
#include "baselib/bitvector.h"
#include "baselib/bitvector2.h"
#include "baselib/threadinfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

std::int64_t counter()
{
    return threadinfo::current()->bytes.load();
}

// The bits a vector answers to test() for 0..last.
std::vector<int> set_bits(const bitvector& b, int last)
{
    std::vector<int> bits;
    for (int i = 0; i <= last; ++i)
        if (b.test(i)) bits.push_back(i);
    return bits;
}

TEST(BitVector, grows_as_bits_beyond_the_length_are_set_or_cleared)
{
    const std::int64_t base = counter();
    {
        bitvector b;
        b.create(100, 0);
        EXPECT_EQ(b.word_count(), 4);
        EXPECT_EQ(b.capacity(), 127);
        EXPECT_EQ(b.length(), 100);
        EXPECT_EQ(counter() - base, 16);
        EXPECT_TRUE(set_bits(b, 127).empty());

        EXPECT_FALSE(b.test(101));
        EXPECT_EQ(b.length(), 100); // a test never grows
        b.set(7);
        b.set(101);
        EXPECT_EQ(b.length(), 101);
        EXPECT_EQ(b.capacity(), 127); // held already
        EXPECT_EQ(counter() - base, 16);

        b.set(200);
        EXPECT_EQ(b.word_count(), 7);
        EXPECT_EQ(b.capacity(), 223);
        EXPECT_EQ(b.length(), 200);
        EXPECT_EQ(counter() - base, 28);
        EXPECT_EQ(set_bits(b, 223), (std::vector<int>{7, 101, 200})); // earlier bits kept

        b.clear(300); // clearing beyond the length grows too
        EXPECT_EQ(b.length(), 300);
        EXPECT_EQ(b.capacity(), 319);
        EXPECT_FALSE(b.test(300));
        EXPECT_EQ(set_bits(b, 319), (std::vector<int>{7, 101, 200}));
        b.clear(101);
        EXPECT_EQ(set_bits(b, 319), (std::vector<int>{7, 200}));

        b.resize(50, 0); // shorter: the storage stays, bits beyond read as clear
        EXPECT_EQ(b.capacity(), 319);
        EXPECT_FALSE(b.test(200));
        b.resize(300, 0);
        EXPECT_TRUE(b.test(200)); // and come back with the length

        b.release();
        EXPECT_FALSE(b.has_storage());
        EXPECT_EQ(b.length(), 0);
        EXPECT_EQ(b.capacity(), 0);
        EXPECT_EQ(counter(), base);
        b.set(40); // usable again after release
        EXPECT_EQ(b.capacity(), 63);
    }
    EXPECT_EQ(counter(), base); // the destructor frees the words
}

TEST(BitVector, numbers_bits_from_the_top_of_each_word)
{
    struct Row
    {
        std::vector<int> bits;
        std::uint32_t word0, word1;
    };
    const Row rows[] = {
        {{0}, 0x80000000u, 0},
        {{0, 31}, 0x80000001u, 0},
        {{32}, 0, 0x80000000u},
        {{1, 30, 63}, 0x40000002u, 0x00000001u},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.bits));
        bitvector b;
        b.create(63, 0);
        for (int i : r.bits)
            b.set(i);
        EXPECT_EQ(b.word(0), r.word0);
        EXPECT_EQ(b.word(1), r.word1);
    }
}

TEST(BitVector, a_vector_without_storage_reads_clear_and_gets_words_on_set)
{
    const std::int64_t base = counter();
    bitvector b;
    b.create(0, 0);
    EXPECT_FALSE(b.has_storage());
    EXPECT_EQ(counter(), base);
    EXPECT_FALSE(b.test(0));
    EXPECT_EQ(b.count(), 0);
    EXPECT_EQ(b.next_set(-1, -7), -7);
    b.clear_all();
    b.fill(0xFFFFFFFFu);
    bitvector other;
    other.create(64, 0);
    other.fill(0xFFFFFFFFu);
    const std::int64_t before_or = counter();
    b.or_with(other);
    EXPECT_FALSE(b.has_storage());
    EXPECT_EQ(counter(), before_or);

    b.set(0); // within the length 0, but no word to hold it yet
    EXPECT_EQ(b.word_count(), 1);
    EXPECT_EQ(b.length(), 0);
    EXPECT_TRUE(b.test(0));
    EXPECT_EQ(b.word(0), 0x80000000u);

    bitvector c;
    c.clear(5);
    EXPECT_EQ(c.length(), 5);
    EXPECT_EQ(c.word_count(), 1);
    EXPECT_EQ(c.word(0), 0u);
}

TEST(BitVector, next_set_finds_the_lowest_set_bit_after_i_up_to_the_length)
{
    bitvector b;
    b.create(100, 0);
    b.set(40);
    b.set(70);
    b.set(120); // grows the length to 120
    b.resize(100, 0);
    struct Row
    {
        int after, expected;
    };
    const Row rows[] = {{5, 40}, {39, 40}, {40, 70}, {70, -1}, {-1, 40}, {100, -1}, {500, -1}};
    for (const Row& r : rows) {
        SCOPED_TRACE("after " + std::to_string(r.after));
        EXPECT_EQ(b.next_set(r.after, -1), r.expected); // 120 lies beyond the length
    }
    b.set(0);
    EXPECT_EQ(b.next_set(-1, -1), 0);
    EXPECT_EQ(b.next_set(0, -1), 40);
}

// count and next_set work a word at a time; a bit-by-bit model must agree on
// every pattern, length and starting point, word edges included.
TEST(BitVector, count_and_next_set_agree_with_a_bit_by_bit_model)
{
    std::mt19937 gen(1234);
    for (int trial = 0; trial < 200; ++trial) {
        const int length = static_cast<int>(gen() % 200);
        const int density = 1 + static_cast<int>(gen() % 40);
        bitvector b;
        b.create(length, 0);
        std::vector<bool> model(static_cast<size_t>(b.capacity()) + 1);
        for (int i = 0; i <= length; ++i)
            if (static_cast<int>(gen() % density) == 0) {
                b.set(i);
                model[i] = true;
            }
        SCOPED_TRACE("trial " + std::to_string(trial) + ", length " + std::to_string(length));
        int expected_count = 0;
        for (int i = 0; i <= length; ++i)
            expected_count += model[i];
        EXPECT_EQ(b.count(), expected_count);
        for (int after = -1; after <= length + 1; ++after) {
            int expected = -5;
            for (int k = after + 1; k <= length; ++k)
                if (model[k]) {
                    expected = k;
                    break;
                }
            ASSERT_EQ(b.next_set(after, -5), expected) << "after " << after;
        }
    }
}

TEST(BitVector, count_takes_whole_words_up_to_the_length)
{
    bitvector b;
    b.create(100, 0);
    b.set(70);
    b.set(90);
    b.resize(64, 0); // 90 is in word 2, as is the new length 64
    EXPECT_EQ(b.count(), 2);
    b.resize(63, 0); // word 2 is no longer counted
    EXPECT_EQ(b.count(), 0);
    b.resize(-1, 0);
    EXPECT_EQ(b.count(), 0);
    b.resize(100, 0);
    b.fill(0x0F0F0F0Fu); // every word of the storage
    EXPECT_EQ(b.count(), 4 * 16);
    EXPECT_TRUE(b.test(4));
    EXPECT_FALSE(b.test(3));
    b.clear_all();
    EXPECT_EQ(b.count(), 0);
}

TEST(BitVector, or_with_merges_the_words_up_to_this_length)
{
    bitvector a, b;
    a.create(40, 0);
    a.set(3);
    b.create(100, 0);
    b.set(10);
    b.set(63);
    b.set(64);
    a.or_with(b); // words 0 and 1 of a, whole
    EXPECT_EQ(a.length(), 40);
    EXPECT_EQ(a.word(1), 0x00000001u); // bit 63, beyond a's length
    a.resize(63, 0);
    EXPECT_EQ(set_bits(a, a.capacity()), (std::vector<int>{3, 10, 63}));

    bitvector empty;
    a.or_with(empty); // nothing when the other's length is 0
    EXPECT_EQ(a.count(), 3);

    // A shorter other adds its words and nothing beyond them.
    bitvector wide, narrow;
    wide.create(100, 0);
    narrow.create(10, 0);
    narrow.fill(0xFFFFFFFFu);
    wide.or_with(narrow);
    EXPECT_EQ(wide.count(), 32);
    EXPECT_EQ(wide.next_set(31, -1), -1);
}

// A create on a vector that holds words used to lose them.
TEST(BitVector, create_again_frees_the_words_it_held)
{
    const std::int64_t base = counter();
    bitvector b;
    b.create(100, 0);
    b.set(5);
    b.create(10, 0);
    EXPECT_EQ(counter() - base, 4);
    EXPECT_FALSE(b.test(5));
    b.release();
    EXPECT_EQ(counter(), base);
}

TEST(BitVector2, elements_keep_their_words_while_the_vector_grows)
{
    const std::int64_t base = counter();
    {
        bitvector2 v;
        v.Create(2, 0);
        EXPECT_EQ(counter() - base, 3 * static_cast<std::int64_t>(sizeof(bitvector)));
        v[1].set(5);
        v[2].set(40);
        v.Resize(10, 0);
        EXPECT_EQ(v.length(), 10);
        EXPECT_TRUE(v[1].test(5));
        EXPECT_TRUE(v[2].test(40));
        EXPECT_FALSE(v[9].has_storage());
        v[9].set(0);
        v.Resize(3, 0); // shorter: element 9 keeps its words
        EXPECT_TRUE(v[9].test(0));

        v.Release(false);
        EXPECT_EQ(counter(), base); // the element destructors free what is left
        EXPECT_EQ(v.length(), 0);

        v.Resize(1, 4);
        v[4].set(100);
        v.Release(true);
        EXPECT_EQ(counter(), base);
        v.Create(1, 0);
        v[1].set(64);
    }
    EXPECT_EQ(counter(), base);
}

} // namespace
