// Recognition by leading bytes: each format's signature, and texts that
// merely look like one staying text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "extraction/Formats.h"

namespace {

using docindex::extraction::Format;
using docindex::extraction::recognise;

// Passes the string's own length, so zero bytes inside a signature reach recognise instead of
// ending the input early.
Format of(const std::string& bytes) {
    return recognise(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(Recognition, SignaturesAndLookAlikes) {
    struct Case {
        const char* what;
        std::string bytes;
        Format expected;
    };
    // A header as POSIX defines it: name, modes, sizes in octal, the magic,
    // and the checksum over the header with its own field as spaces.
    std::string tarHead(512, '\0');
    // Overwrites exactly as many bytes as the field holds, so the header stays 512 bytes long and
    // whatever follows a shorter field remains zero.
    const auto put = [&tarHead](std::size_t at, const std::string& field) { tarHead.replace(at, field.size(), field); };
    put(0, "note.txt");
    put(100, "0000644");
    // Octal 12, a size of 10 bytes.
    put(124, "00000000012");
    put(156, "0");
    // The literal is split because "\000" would be read as one octal escape, a single zero byte.
    // Split, it gives ustar, a zero and two digits: 8 bytes.
    put(257, std::string("ustar\0" "00", 8));
    {
        unsigned sum = 0;
        for (std::size_t i = 0; i < 512; ++i) {
            // The eight checksum bytes, 148 to 155, count as spaces and add 8 * 32 = 256. The cast
            // keeps bytes above 127 from counting as negative where char is signed.
            sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(tarHead[i]);
        }
        char field[8];
        // Six octal digits are enough: 512 bytes of 255 sum to 130560, which is 377000 in octal.
        // The digits, a zero and a space fill the field's 8 bytes.
        std::snprintf(field, sizeof field, "%06o", sum);
        put(148, std::string(field, 6) + std::string("\0 ", 2));
    }
    // The word sits at offset 257 just as in a real header, and the text is longer than 512 bytes,
    // so neither position nor length gives it away. A space follows the word instead of a zero,
    // and the checksum field holds only x.
    std::string textWithUstar = std::string(257, 'x') + "ustar of the text goes on" + std::string(300, 'y');
    // Rows with zero bytes state their length, since a bare literal would stop at the first one.
    // In the xz row \xfd stands alone because a hex escape would also take the 7 after it as a
    // digit.
    const Case cases[] = {
        {"pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", Format::named("pdf")},
        {"pdf after junk", std::string(600, ' ') + "%PDF-1.4\n", Format::named("pdf")},
        {"zip", std::string("PK\x03\x04\x14\x00", 6), Format::named("zip")},
        {"empty zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'), Format::named("zip")},
        {"7z", std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8), Format::named("7z")},
        {"tar", tarHead, Format::named("tar")},
        {"text with ustar at 257", textWithUstar, Format::Plain},
        {"cpio", "070701000000", Format::named("tar")},
        {"gzip", std::string("\x1f\x8b\x08\x00", 4), Format::named("compressed")},
        {"xz",
         std::string("\xfd"
                     "7zXZ\x00",
                     6),
         Format::named("compressed")},
        {"html doctype", "\xef\xbb\xbf  <!DOCTYPE html>\n<html>", Format::named("html")},
        {"html after a comment", "<!-- saved -->\n<HTML lang=en>", Format::named("html")},
        {"xhtml", "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">", Format::named("html")},
        {"text about html", "<htmlish> is not a tag we know\n", Format::Plain},
        {"text mentioning <html> later", "Write <html> first.\n", Format::Plain},
        {"mail", "Received: from a by b\r\nFrom: Ada <ada@example.org>\r\nSubject: hi\r\n\r\nbody\r\n",
         Format::named("email")},
        {"mbox mail", "From ada@example.org Tue Mar  4 10:00:00 2025\nFrom: ada@example.org\nTo: b@example.org\n\nhi\n",
         Format::named("email")},
        {"mail of headers only", "Message-ID: <1@x>\nFrom: a@x\nSubject: s\n", Format::named("email")},
        {"a note headed like a memo", "To: All staff\nFrom: Management\nSubject: Holiday\n\nThe office shuts.\n",
         Format::Plain},
        {"a list headed by a date", "Date: 2024-01-01\nTo: self\n\nShopping list\n", Format::Plain},
        {"prose with a colon", "Note: this is text.\nMore text follows here.\n\n", Format::Plain},
        {"empty", "", Format::Plain},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(of(c.bytes), c.expected) << c.what;
    }
}

}  // namespace
