// The host's text and path utilities.
#include "platform/host_utils.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>

#include "support/host_text.hpp"

using namespace Kelmaran;
using namespace Kelmaran::StringUtils;
using namespace Kelmaran::PathUtilities;

namespace {

// Points TMPDIR at a folder for one scope, or removes the variable when given null, and puts the
// earlier state back in the destructor. The environment belongs to the whole process, so without
// the restore a test's folder would leak into the tests that run after it.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const char* value) {
    // The old text is copied before the variable changes, because setenv and unsetenv may
    // invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    if (value != nullptr)
      setenv("TMPDIR", value, 1);
    else
      unsetenv("TMPDIR");
  }
  ~ScopedTmpDir() {
    if (old_)
      setenv("TMPDIR", old_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  // Empty means TMPDIR was unset before, which is a different state from set to an empty text, so
  // the destructor then unsets it.
  std::optional<std::string> old_;
};

}  // namespace

// A return value of 0 is expected for every case, also for those in which a surrogate had to be
// replaced: a replacement does not count as a failure.
TEST(KUTF16ToUTF8, encodesEveryPlaneAndReplacesUnpairedSurrogates) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  // U+1F3AC is stored as the pair D83C DFAC and becomes the four bytes F0 9F 8E AC, while a
  // surrogate without its partner becomes EF BF BD, the UTF-8 of U+FFFD. The reversed pair gives
  // two replacements, one for each half. The literal before "b" is split because a hex escape
  // takes in every hex digit that follows, and b is one.
  const Case cases[] = {
      {u"", ""},
      {u"title", "title"},
      {u"Caf\u00e9", "Caf\xC3\xA9"},
      {u"\u6771\u4eac", "\xE6\x9D\xB1\xE4\xBA\xAC"},
      {u"\U0001F3AC", "\xF0\x9F\x8E\xAC"},
      {std::u16string(1, char16_t(0xD83C)), "\xEF\xBF\xBD"},                             // high alone
      {std::u16string(1, char16_t(0xDFAC)), "\xEF\xBF\xBD"},                             // low alone
      {std::u16string{char16_t(0xDFAC), char16_t(0xD83C)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
      {std::u16string{u'a', char16_t(0xD83C), u'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {u"\uFFFF\u0080", "\xEF\xBF\xBF\xC2\x80"},
  };
  // The one string is shared by all cases and starts filled, so a conversion that appended to it
  // instead of replacing its content would fail at once.
  std::string out = "left over from an earlier call";
  for (const Case& c : cases) {
    EXPECT_EQ(KUTF16ToUTF8(c.in, out), 0u);
    EXPECT_EQ(out, c.out);
  }
}

namespace {

/// UTF-8 of `in` one code point at a time, the plain way, to check the fast conversion against.
std::string ReferenceUTF8(const std::u16string& in) {
  std::string out;
  // Appends one code point as one to four bytes: the first byte marks the length and holds the top
  // bits, each further byte holds six bits. U+6771 gives E0|6 = E6, 80|1D = 9D and 80|31 = B1.
  const auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char16_t u = in[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    // The bound is tested before the next unit is read, so a high surrogate at the very end falls
    // through to the replacement.
    if (high && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      // For D83C DFAC this is 0x10000 + (0x3C << 10) + 0x3AC = 0x1F3AC.
      put(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(in[i + 1]) - 0xDC00));
      // Steps over the low half, which would otherwise come round again as an unpaired surrogate.
      ++i;
    } else {
      // A surrogate that gets here has no partner and becomes U+FFFD; the other units are already
      // code points.
      put(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
  }
  return out;
}

}  // namespace

// Mostly ASCII with the other kinds of unit at every position, so that runs
// start and end at every offset of the eight-unit steps.
TEST(EncodeUTF8, agreesWithThePlainEncodingAtEveryLengthAndPosition) {
  // The fixed seed gives the same texts on every run with the same library, so a failure can be
  // repeated.
  std::mt19937 random(20261222);
  // These sit on the edges of the encoding: 0x07FF is the last code point of two bytes, 0x0800 the
  // first of three, and D800, DBFF and DC00 bound the surrogate halves.
  const char16_t others[] = {0x00E9, 0x07FF, 0x0800, 0x6771, 0xFFFF, 0xD83C, 0xDFAC, 0xD800, 0xDBFF, 0xDC00};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(others) - 1);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> ascii(1, 0x7F);
  // Takes every length up to 40, which covers each remainder of the eight-unit steps several
  // times, then goes on by 37 from 77 to 299 for longer runs.
  for (std::size_t length = 0; length < 300; length += (length < 40 ? 1 : 37)) {
    for (int round = 0; round < 6; ++round) {
      std::u16string text(length, u'a');
      for (char16_t& u : text) {
        const int k = kind(random);
        if (k == 0)
          u = others[pick(random)];
        else if (k == 1 && round % 2 == 1)
          u = 0xD83C;  // often a pair's first half; sometimes followed by its second
        else
          u = static_cast<char16_t>(ascii(random));
      }
      const std::string expected = ReferenceUTF8(text);
      // This has to hold before the buffer is used, since the buffer is sized from the reference
      // and the encoder gets no limit to stop at.
      ASSERT_EQ(UTF8Length(text.data(), text.size()), expected.size()) << "length " << length;
      // Exactly as much room as measured, so that writing past it shows under the sanitizer.
      std::unique_ptr<char[]> out(new char[expected.size() + 1]);
      // The encoder returns the end of what it wrote, and the text is taken from that pointer
      // rather than from a terminator.
      char* const end = EncodeUTF8(text.data(), text.size(), out.get());
      ASSERT_EQ(std::string(out.get(), end), expected) << "length " << length;
      std::string converted = "left over";
      KUTF16ToUTF8(text, converted);
      ASSERT_EQ(converted, expected) << "length " << length;
    }
  }
}

// Mostly ASCII with longer sequences and a stray byte at every position, so
// that runs start and end at every offset of the sixteen-byte steps.
TEST(DecodeUTF8, givesBackEveryTextAtEveryLengthAndPosition) {
  std::mt19937 random(20261224);
  // There are no lone surrogates here, because they would be encoded as U+FFFD and could not come
  // back as themselves. U+FFFD itself is a valid code point and does survive.
  const char16_t others[] = {0x00E9, 0x07FF, 0x0800, 0x6771, 0xFFFD};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(others) - 1);
  std::uniform_int_distribution<int> kind(0, 11);
  std::uniform_int_distribution<int> ascii(1, 0x7F);
  // Every length up to 48, three times the sixteen-byte step, then by 37 from 85 to 270. The
  // length counts draws, not units: a surrogate pair adds two units to the text.
  for (std::size_t length = 0; length < 300; length += (length < 48 ? 1 : 37)) {
    for (int round = 0; round < 6; ++round) {
      std::u16string text;
      std::string bytes;
      for (std::size_t i = 0; i < length; ++i) {
        const int k = kind(random);
        std::u16string unit;
        if (k == 0)
          unit = std::u16string(1, others[pick(random)]);
        else if (k == 1)
          unit = u"\U0001F3AC";
        else
          unit = std::u16string(1, static_cast<char16_t>(ascii(random)));
        // The ASCII unit drawn above for this kind is dropped in favour of the stray byte, and
        // only in odd rounds, so even rounds decode purely valid text.
        if (k == 2 && round % 2 == 1) {
          bytes += '\xFF';  // a byte that starts nothing: one replacement
          text += u'\uFFFD';
        } else {
          // Encoding piece by piece equals encoding the whole, because a surrogate pair is always
          // added as one piece.
          bytes += ReferenceUTF8(unit);
          text += unit;
        }
      }
      // One unit per byte is enough room: a four-byte sequence gives two units, shorter ones give
      // one, and an invalid byte gives one replacement.
      std::unique_ptr<char16_t[]> out(new char16_t[bytes.size() + 1]);
      const std::size_t units = Kelmaran::Host::DecodeUTF8(bytes.data(), bytes.size(), out.get());
      ASSERT_EQ(std::u16string(out.get(), units), text) << "length " << length;
    }
  }
}

// The rule is one U+FFFD per invalid byte, not one per broken sequence, and decoding picks up
// again at the next byte that can start a character.
TEST(KAsciiToUTF16, decodesUtf8AndReplacesEachInvalidByte) {
  struct Case {
    const char* in;
    std::u16string out;
  };
  const char16_t r = 0xFFFD;
  // E6 9D before x gives two replacements and keeps the x. C0 AF would be a two-byte form of the
  // slash, which fits in one byte; ED A0 80 would be D800, and F4 90 80 80 would be 0x110000, one
  // past the last code point.
  const Case cases[] = {
      {"", u""},
      {"<rdf:RDF>", u"<rdf:RDF>"},
      {"Caf\xC3\xA9", u"Caf\u00e9"},
      {"\xF0\x9F\x8E\xAC", u"\U0001F3AC"},
      {"a\xFF"
       "b",
       std::u16string{u'a', r, u'b'}},
      {"\xC3", std::u16string{r}},  // cut short at the end
      {"\xE6\x9D"
       "x",
       std::u16string{r, r, u'x'}},                      // cut short before ASCII
      {"\xC0\xAF", std::u16string{r, r}},                // overlong
      {"\xED\xA0\x80", std::u16string{r, r, r}},         // an encoded surrogate
      {"\xF4\x90\x80\x80", std::u16string{r, r, r, r}},  // past U+10FFFF
      {"\x80", std::u16string{r}},                       // stray continuation
  };
  for (const Case& c : cases) EXPECT_EQ(KAsciiToUTF16(c.in), c.out) << c.in;
}

TEST(KAsciiToUTF16, neverNeedsMoreUnitsThanTheTextHasBytes) {
  std::mt19937 random(20261222);
  // Zero is left out because the function takes a terminated text, which a zero byte would cut
  // short.
  std::uniform_int_distribution<int> byte(1, 255);
  for (int round = 0; round < 2000; ++round) {
    // Lengths 0 to 39 come up fifty times each.
    std::string text(static_cast<std::size_t>(round % 40), '\0');
    for (char& c : text) c = static_cast<char>(byte(random));
    const std::u16string out = KAsciiToUTF16(text.c_str());
    // Callers can rely on this bound to size a buffer from the byte count alone.
    ASSERT_LE(out.size(), text.size());
    // Valid UTF-8 survives the round trip.
    std::string back;
    KUTF16ToUTF8(out, back);
    // The decoded text has its invalid bytes already replaced, so encoding it and decoding it
    // again must change nothing.
    EXPECT_EQ(KAsciiToUTF16(back.c_str()), out);
  }
}

TEST(KWCopy, copiesTheWholeTextAndItsTerminatorForCountZero) {
  char16_t buffer[8];
  // The filler makes a unit that was never written visible in the comparisons below.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(KWCopy(buffer, u"abc", 0), buffer);
  // The length is given because the expected text holds a zero. The # after it shows that the copy
  // stopped right behind the terminator.
  EXPECT_EQ(std::u16string(buffer, 5), std::u16string(u"abc\0#", 5));
  // A count of 2 writes two units and no terminator: abc becomes xyc, still ended by the zero of
  // the first copy.
  KWCopy(buffer, u"xyz", 2);
  EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"xyc\0", 4));
}

TEST(KWLen, countsUnitsBeforeTheTerminator) {
  EXPECT_EQ(KWLen(u""), 0u);
  // Units are counted, not characters: the surrogate pair counts as two and the exclamation mark
  // as one.
  EXPECT_EQ(KWLen(u"\U0001F3AC!"), 3u);
  // The terminator at every place of the four-unit rounds, in storage that
  // ends right after it, so that reading past it shows under the sanitizer.
  for (std::size_t length = 0; length < 10; ++length) {
    std::unique_ptr<char16_t[]> text(new char16_t[length + 1]);
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char16_t>(u'a' + i);
    text[length] = 0;
    EXPECT_EQ(TextLength(text.get()), length);
    EXPECT_EQ(KWLen(text.get()), length);
  }
}

TEST(KWIsEqual, comparesAsciiCaseBlindWithFlagOneAndExactlyOtherwise) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    std::uint8_t flag;
    bool equal;
  };
  // The bracket and the brace are 0x5B and 0x7B, which differ by 0x20 just as the two cases of a
  // letter do. Folding by that bit alone, without checking for a letter, would take them as equal.
  const Case cases[] = {
      {u"stereo", u"stereo", 1, true},
      {u"Stereo", u"stereo", 1, true},
      {u"MONO", u"mono", 1, true},
      {u"Stereo", u"stereo", 0, false},
      {u"stereo", u"stereo ", 1, false},
      {u"stere", u"stereo", 1, false},
      {u"\u00c9", u"\u00e9", 1, false},
      {u"", u"", 1, true},
      {u"[", u"{", 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(KWIsEqual(c.a, c.b, c.flag) != 0, c.equal) << int(c.flag);
}

TEST(ZelGetTempFolder, takesTmpdirWhenSetAndTmpOtherwise) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/kxmpmeta-folder-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  {
    ScopedTmpDir tmp(pattern);
    EXPECT_EQ(ZelGetTempFolder(), KAsciiToUTF16(pattern));
  }
  {
    ScopedTmpDir tmp(nullptr);
    EXPECT_EQ(ZelGetTempFolder(), u"/tmp");
  }
  rmdir(pattern);
}

TEST(ZelGetTempFolder, throwsForAFolderThatIsMissingOrNotAFolder) {
  // The first path does not exist and the second names a plain file, so both the existence and the
  // kind of the path matter.
  for (const char* bad : {"/nonexistent/kxmpmeta", "/etc/hostname"}) {
    ScopedTmpDir tmp(bad);
    EXPECT_THROW(ZelGetTempFolder(), std::runtime_error) << bad;
  }
}

TEST(ZelGetTempFileName, givesUniqueNamesInTheFolderAndCreatesNoFile) {
  char pattern[] = "/tmp/kxmpmeta-names-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const UTF16String folder = KAsciiToUTF16(pattern);
  std::set<UTF16String> names;
  for (int i = 0; i < 100; ++i) {
    // The argument carries the prefix in and the full path out, so it is set again for every name.
    UTF16String name = u"xav";
    ZelGetTempFileName(folder, name);
    EXPECT_EQ(name.rfind(folder + u"/xav", 0), 0u);
    // The tail is the process id, sixteen hex digits of a nonce and a counter.
    const std::string tail(name.begin() + static_cast<std::ptrdiff_t>(folder.size() + 4), name.end());
    // The nonce has a fixed width, but the process id and the counter do not, so the whole tail is
    // matched by a pattern and not by position.
    EXPECT_TRUE(std::regex_match(tail, std::regex(std::to_string(getpid()) + "-[0-9a-f]{16}-[0-9]+"))) << tail;
    names.insert(name);
  }
  // The set drops duplicates, so a single repeated name would make it smaller than 100.
  EXPECT_EQ(names.size(), 100u);
  EXPECT_EQ(rmdir(pattern), 0) << "no file was created";
  UTF16String name = u"xap";
  EXPECT_THROW(ZelGetTempFileName(u"", name), std::runtime_error);
}

TEST(ZelGetTempFileName, givesAForkedChildNamesOfItsOwn) {
  const UTF16String folder = u"/tmp";
  UTF16String before = u"xaa";
  // A name taken before the fork makes the generator set up whatever state it keeps, so the child
  // starts with a copy of it. Without this call the two processes could differ merely by starting
  // fresh.
  ZelGetTempFileName(folder, before);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UTF16String name = u"xaa";
    ZelGetTempFileName(folder, name);
    std::string narrow;
    KUTF16ToUTF8(name, narrow);
    const ssize_t written = write(pipeEnds[1], narrow.data(), narrow.size());
    // _exit leaves without running the exit handlers or flushing the output buffers copied from
    // the parent, and keeps the child from going on with the remaining tests.
    _exit(written == static_cast<ssize_t>(narrow.size()) ? 0 : 1);
  }
  // With the parent's own write end closed, the read below returns 0 if the child dies without
  // writing, instead of waiting for ever.
  close(pipeEnds[1]);
  UTF16String parent = u"xaa";
  ZelGetTempFileName(folder, parent);
  char buffer[512];
  const ssize_t length = read(pipeEnds[0], buffer, sizeof buffer);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_GT(length, 0);
  std::string parentName;
  KUTF16ToUTF8(parent, parentName);
  EXPECT_NE(std::string(buffer, static_cast<std::size_t>(length)), parentName);
  // The process id starts at offset 8, right behind "/tmp/xaa", and is the parent's own.
  EXPECT_EQ(parentName.find(std::to_string(getpid())), std::string("/tmp/xaa").size());
}
