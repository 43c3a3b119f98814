// The ZIP reader and writer: round trips, lookups by name, and archives whose declared sizes lie.
#include <gtest/gtest.h>

#include "core/zip/zip_names.hpp"
#include "core/zip/zip_reader.hpp"
#include "core/zip/zip_writer.hpp"
#include "support/workbook_fixtures.hpp"

namespace tessaro::zip {
namespace {

using namespace tessaro::testing;

TEST(ZipWriter, WritesEntriesInOrderWithTheFixedTimeStamp) {
    std::string big(100000, 'a');
    // The false stores the picture uncompressed, while the other entries are deflated. One stored
    // and one deflated copy of the same 100,000 bytes make the size comparison below meaningful.
    auto bytes = write_zip({{"a.xml", "<a/>"}, {"media/p.png", big, false}, {"dir/b.xml", big}});
    ASSERT_TRUE(bytes) << bytes.error();
    auto zip = ZipReader::open(*bytes, 10);
    ASSERT_TRUE(zip);
    ASSERT_EQ(zip->entry_count(), 3u);
    EXPECT_EQ(zip->name(0), "a.xml");
    EXPECT_EQ(zip->name(1), "media/p.png");
    EXPECT_EQ(zip->read(1, 1 << 20), big);
    EXPECT_EQ(zip->read(2, 1 << 20), big);
    // The stored entry is as long as its content; the deflated one much shorter.
    EXPECT_LT(bytes->size(), big.size() * 2);
    // Every local header carries the date 1980-01-01 and the time 00:00:00.
    EXPECT_EQ(bytes->substr(10, 4), std::string("\x00\x00\x21\x00", 4));
    // Equal content gives equal archives.
    EXPECT_EQ(*bytes, *write_zip({{"a.xml", "<a/>"}, {"media/p.png", big, false}, {"dir/b.xml", big}}));
}

TEST(ZipReader, FindsNamesExactlyFirstThenIgnoringAsciiCase) {
    // The first two names differ only in letter case, so the result shows whether an exact match
    // takes precedence over an earlier loose one.
    auto bytes = make_zip_of({{"XL/Media/Image1.PNG", "upper"}, {"xl/media/image1.png", "exact"}, {"Ünï.xml", "u"}});
    auto zip = ZipReader::open(bytes, 10);
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->find("xl/media/image1.png"), 1u);
    EXPECT_EQ(zip->find("xl/MEDIA/image1.png"), 0u);  // the first case-insensitive match in archive order
    EXPECT_EQ(zip->find("Ünï.xml"), 2u);
    EXPECT_FALSE(zip->find("ünï.xml"));  // only ASCII letters fold
    EXPECT_FALSE(zip->find("missing"));
}

TEST(ZipReader, ReadsOnlyWithinTheLimitAndOnlyContentOfTheDeclaredLength) {
    std::string content(5000, 'x');
    auto honest = deflated_entry("honest", content);
    auto shorter = deflated_entry("claims-less", content);
    // The 5,000 real bytes exceed this claim of 100 and fall short of the 6,000 claimed below.
    // Both are refused under an ample limit, so a mismatch in either direction is enough.
    shorter.declared_size = 100;
    auto longer = deflated_entry("claims-more", content);
    longer.declared_size = 6000;
    auto damaged = deflated_entry("damaged", content);
    // One flipped bit in the checksum, with the length still right, shows that the content is
    // verified too.
    damaged.crc ^= 1;
    auto bytes = make_zip({honest, shorter, longer, damaged});
    auto zip = ZipReader::open(bytes, 10);
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->read(0, 5000), content);
    EXPECT_FALSE(zip->read(0, 4999));  // over the caller's limit: not even inflated
    EXPECT_FALSE(zip->read(1, 1 << 20));
    EXPECT_FALSE(zip->read(2, 1 << 20));
    EXPECT_FALSE(zip->read(3, 1 << 20));
    // This reports what the directory claims, without checking it against the content.
    EXPECT_EQ(zip->declared_size(1), 100u);
}

TEST(ZipReader, RefusesTooManyEntriesBeforeLoadingTheDirectory) {
    std::vector<RawEntry> entries;
    for (int i = 0; i < 11; ++i) entries.push_back(stored_entry("e" + std::to_string(i), "x"));
    auto bytes = make_zip(entries);
    EXPECT_EQ(declared_entry_count(bytes), 11u);
    EXPECT_TRUE(ZipReader::open(bytes, 11));
    EXPECT_EQ(ZipReader::open(bytes, 10).error(), OpenError::TooManyEntries);
    // A record that declares 65,535 entries in a tiny archive is refused on its word.
    std::string forged = bytes;
    // The end record is 22 bytes long and holds the total entry count at offsets 10 and 11, which
    // are 12 and 11 bytes from the end. This works only while the archive has no trailing comment.
    forged[forged.size() - 12] = '\xff';
    forged[forged.size() - 11] = '\xff';
    EXPECT_EQ(ZipReader::open(forged, 4000).error(), OpenError::TooManyEntries);
}

TEST(ZipReader, RefusesWhatIsNoArchive) {
    auto bytes = make_zip_of({{"a", "b"}});
    // Even one byte missing from the end record makes the archive unreadable. The caller gets an
    // error value for empty input and plain text as well.
    for (std::string bad : {std::string(), std::string("plain text"), bytes.substr(0, bytes.size() / 2), bytes.substr(0, bytes.size() - 1)}) {
        auto zip = ZipReader::open(bad, 10);
        ASSERT_FALSE(zip) << bad.size();
        EXPECT_EQ(zip.error(), OpenError::Unreadable);
    }
}


TEST(ZipStreamWriter, HandsOutEachEntryAsItIsAddedAndTheDirectoryAtTheEnd) {
    std::string photo = make_png(64, 64);
    // The same argument goes to write_zip at the end, since the two archives can only match byte
    // for byte under equal settings.
    ZipStreamWriter zip(1);
    ASSERT_TRUE(zip.add("张三.png", photo, false));
    // Taking the output removes it from the writer, so the caller must join the pieces in order.
    // The directory written at the end refers to positions counted from the start of the archive.
    std::string first = zip.take_output();
    // The local header and the data are out before anything else is added.
    EXPECT_EQ(first.size(), 30 + std::string("张三.png").size() + photo.size());
    // The flags are two little-endian bytes at offset 6 of the local header. The value 0x0800 is
    // bit 11, which declares the name to be UTF-8.
    EXPECT_EQ(first.substr(6, 2), std::string("\x00\x08", 2));  // names are marked UTF-8
    ASSERT_TRUE(zip.add("manifest.csv", std::string(10000, 'm')));
    EXPECT_GT(zip.pending_output(), 0u);
    ASSERT_TRUE(zip.finish());
    // After finish the directory is already written, so a further entry is refused.
    EXPECT_FALSE(zip.add("late", "x"));
    std::string bytes = first + zip.take_output();
    auto reader = ZipReader::open(bytes, 10);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->entry_count(), 2u);
    EXPECT_EQ(reader->name(0), "张三.png");
    EXPECT_EQ(reader->read(0, 1 << 20), photo);
    EXPECT_EQ(reader->read(1, 1 << 20), std::string(10000, 'm'));
    // The whole-archive writer is the same writer.
    EXPECT_EQ(bytes, *write_zip({{"张三.png", photo, false}, {"manifest.csv", std::string(10000, 'm')}}, 1));
}

TEST(ZipStreamWriter, AnArchiveOfMoreThan65535EntriesCarriesTheZip64Records) {
    ZipStreamWriter zip;
    std::string bytes;
    // The classic end record counts entries in 16 bits, up to 65,535, and 70,000 goes past that.
    // Draining the output on each turn keeps it from piling up in the writer.
    for (int i = 0; i < 70000; ++i) {
        ASSERT_TRUE(zip.add("f" + std::to_string(i), std::to_string(i), false));
        bytes += zip.take_output();
    }
    ASSERT_TRUE(zip.finish());
    bytes += zip.take_output();
    // These four bytes are the signature of the Zip64 end record, which has room for the full
    // count.
    EXPECT_NE(bytes.find("PK\x06\x06"), std::string::npos);
    EXPECT_EQ(declared_entry_count(bytes), 70000u);
    auto reader = ZipReader::open(bytes, 70000);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->entry_count(), 70000u);
    EXPECT_EQ(reader->name(69999), "f69999");
    EXPECT_EQ(reader->read(69999, 10), "69999");
}

TEST(ZipReader, ReadsAPrefixWhateverTheDeclaredSize) {
    std::string content(300000, 'p');
    auto honest = deflated_entry("honest", content);
    auto lying = deflated_entry("lying", content);
    // Unlike read, a prefix may run past the declared size: 2,000 bytes are returned below from an
    // entry that claims 10.
    lying.declared_size = 10;
    auto damaged = deflated_entry("damaged", "short content");
    damaged.crc ^= 1;
    auto bytes = make_zip({honest, lying, damaged});
    auto zip = ZipReader::open(bytes, 10);
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->read_prefix(0, 1000), content.substr(0, 1000));
    // A limit beyond the content gives the whole content, not an error.
    EXPECT_EQ(zip->read_prefix(0, 1 << 20), content);
    EXPECT_EQ(zip->read_prefix(1, 2000, 10), content.substr(0, 2000));
    EXPECT_FALSE(zip->read_prefix(2, 1000));  // read to its end, where the checksum fails
    EXPECT_EQ(zip->find_exact("lying"), 1u);
    EXPECT_FALSE(zip->find_exact("LYING"));
    // The name goes on after a zero byte, so the comparison must use the full length and not stop
    // there as for a C string.
    EXPECT_FALSE(zip->find_exact(std::string("lying\0x", 7)));
    EXPECT_TRUE(zip->can_open(0));
}

TEST(ZipNames, Utf8WhenValidElseCodePage437) {
    EXPECT_EQ(entry_name_text("photos/张三.jpg"), "photos/张三.jpg");
    // A lone 0x82 byte is not valid UTF-8, so the entire name is read as code page 437, where it
    // stands for é.
    EXPECT_EQ(entry_name_text("caf\x82.jpg"), "café.jpg");
    EXPECT_EQ(entry_name_text("\x80\x9b\xe1\xff"), "Ç¢ß\u00a0");
    EXPECT_EQ(decode_cp437("\xb0\xdb"), "░█");
}

}  // namespace
}  // namespace tessaro::zip
